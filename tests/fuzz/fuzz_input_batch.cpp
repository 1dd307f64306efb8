// InjectInput's input batch from outside bytes: never more than the cap of
// events, never a read outside the blob, and what parses writes back to a
// blob that parses to the same batch.
#include "protocol/InputBatch.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream in (data, size, false);
    collab::InputBatch batch;
    if (! collab::InputBatch::fromBlob (in, batch))
        return 0;
    if (batch.events.size() > (std::size_t) collab::InputBatch::maxEvents
        || (std::size_t) in.getPosition() > size)
        __builtin_trap();

    juce::MemoryInputStream again (batch.toBlob(), true);
    collab::InputBatch back;
    if (! collab::InputBatch::fromBlob (again, back) || back.events.size() != batch.events.size()
        || back.firstText != batch.firstText || back.number != batch.number)
        __builtin_trap();
    return 0;
}
