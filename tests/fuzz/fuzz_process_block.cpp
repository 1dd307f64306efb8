// The ProcessBlock reader alone, with the type byte forced so every input
// reaches it.
#include "protocol/CoordinatorMessages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> message (size + 1);
    message[0] = 4;
    std::copy (data, data + size, message.begin() + 1);

    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    const auto header = tes::sbx::decodeProcessBlock (message.data(), message.size(), audio, midi);

    if (audio.getNumChannels() != 0 && (audio.getNumChannels() != header.numChannels || audio.getNumSamples() != header.numSamples))
        __builtin_trap();

    for (const auto meta : midi)
        if (meta.numBytes < 1 || meta.numBytes > tes::sbx::kMaxMidiEventBytes || meta.samplePosition < 0)
            __builtin_trap();

    return 0;
}
