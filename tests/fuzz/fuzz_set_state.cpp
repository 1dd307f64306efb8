// The SetState gate, with and without a sealing coordinator, and the copy the
// worker makes of an accepted state.
#include "protocol/ToWorker.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    const bool seals = (data[0] & 1) != 0;
    std::vector<std::uint8_t> message (data, data + size);
    message[0] = 12;

    const auto check = tes::sbx::decodeSetState (message.data(), message.size(), seals);
    if (! check.accepted)
        return 0;

    if (check.state.size > tes::sbx::kLargestState || check.state.data < message.data()
        || check.state.data + check.state.size > message.data() + check.effectiveSize
        || check.effectiveSize > message.size())
        __builtin_trap();

    std::vector<std::uint8_t> state (check.state.size + 1, 0);
    if (check.state.size > 0)
        std::memcpy (state.data(), check.state.data, check.state.size);
    return 0;
}
