// Every coordinator message through the dispatcher's decoding, with the
// checks the dispatcher runs inline (SetState gate both ways, ProcessBlock
// reader).
#include "protocol/CoordinatorMessages.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto decoded = tes::sbx::decodeCoordinatorMessage (data, size);

    if (std::holds_alternative<tes::sbx::msg::ProcessBlock> (decoded))
    {
        juce::AudioBuffer<float> audio;
        juce::MidiBuffer midi;
        tes::sbx::decodeProcessBlock (data, size, audio, midi);
    }
    else if (std::holds_alternative<tes::sbx::msg::SetState> (decoded))
    {
        for (bool seals : { false, true })
        {
            const auto check = tes::sbx::checkSetState (data, size, seals);
            if (check.accepted && (check.offset + check.size > size))
                __builtin_trap(); // an accepted state must lie inside the message
        }
    }

    return 0;
}
