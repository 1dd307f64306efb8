// The ProcessBlock decoder alone, with the type byte forced so every input
// reaches it, and the copies the worker makes of its views.
#include "protocol/ToWorker.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> message (size + 1);
    message[0] = 4;
    std::copy (data, data + size, message.begin() + 1);

    const auto block = tes::sbx::decodeProcessBlock (message.data(), message.size());
    const auto* end = message.data() + message.size();

    if (block.audio.complete
        && block.audio.samples + (std::size_t) block.audio.numChannels * (std::size_t) block.audio.numSamples * 4 > end)
        __builtin_trap(); // a complete block's samples lie inside the message
    if (block.midi.records + block.midi.size > end)
        __builtin_trap();

    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    block.audio.copyTo (audio);
    block.midi.appendTo (midi);

    if (audio.getNumChannels() != 0 && (audio.getNumChannels() != block.audio.numChannels || audio.getNumSamples() != block.audio.numSamples))
        __builtin_trap();

    for (const auto meta : midi)
        if (meta.numBytes < 1 || meta.numBytes > tes::sbx::kMaxMidiEventBytes || meta.samplePosition < 0)
            __builtin_trap();

    return 0;
}
