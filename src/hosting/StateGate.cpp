/*
 * Remembers the hashes of the states noted while the gate is enabled: the set finds repeats and
 * the deque keeps arrival order, so beyond 65536 entries the oldest is dropped from both.
 */
#include "hosting/StateGate.h"

#include "protocol/Seal.h"

namespace tes::stateGate
{
detail::State& detail::state()
{
    static State s;
    return s;
}

void noteProduced (const void* data, std::size_t size)
{
    auto& gate = detail::state();
    if (size == 0 || data == nullptr || ! gate.enabled)
        return;

    const auto h = tes::sbx::sealHash (data, size);
    const std::lock_guard<std::mutex> lock (gate.mutex);

    if (! gate.hashes.insert (h).second)
        return;

    gate.order.push_back (h);
    if (gate.order.size() > detail::kCapacity)
    {
        gate.hashes.erase (gate.order.front());
        gate.order.pop_front();
    }
}
} // namespace tes::stateGate
