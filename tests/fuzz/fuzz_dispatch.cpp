// Every message to the worker through the dispatcher's decoding, with a
// sealing coordinator and without; every view a decoder returns must lie
// inside the message.
#include "protocol/InputBatch.h"
#include "protocol/ToWorker.h"

#include <cstddef>
#include <cstdint>

namespace
{
void inside (const std::uint8_t* p, std::size_t n, const std::uint8_t* data, std::size_t size)
{
    if (n > 0 && (p < data || p + n > data + size))
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    namespace msg = tes::sbx::msg;

    for (bool seals : { false, true })
    {
        const auto decoded = tes::sbx::decodeCoordinatorMessage (data, size, seals);

        if (const auto* block = std::get_if<msg::ProcessBlock> (&decoded))
        {
            juce::AudioBuffer<float> audio;
            juce::MidiBuffer midi;
            block->audio.copyTo (audio);
            block->midi.appendTo (midi);
            inside (block->midi.records, block->midi.size, data, size);
        }
        else if (const auto* state = std::get_if<msg::SetState> (&decoded))
        {
            if (state->accepted)
                inside (state->state.data, state->state.size, data, size);
        }
        else if (const auto* input = std::get_if<msg::InjectInput> (&decoded))
        {
            inside (input->batch.data, input->batch.size, data, size);
            if (seals == (input->seal == tes::sbx::SealVerdict::notRequired))
                __builtin_trap();
            // What the handler does with an accepted one.
            if (input->accepted())
            {
                juce::MemoryInputStream in (input->batch.data, input->batch.size, false);
                collab::InputBatch batch;
                collab::InputBatch::fromBlob (in, batch);
            }
        }
    }

    return 0;
}
