#include "protocol/Encoders.h"

#include "protocol/Seal.h"

namespace tes::sbx
{
juce::MemoryBlock encodePrepareResult (bool ok, int latencySamples, int totalIns, int totalOuts)
{
    juce::MemoryOutputStream out (1 + 1 + 12);
    out.writeByte ((char) toByte (MsgType::PrepareResult));
    out.writeByte (ok ? 1 : 0);
    out.writeInt (ok ? latencySamples : 0);
    out.writeInt (ok ? totalIns : 0);
    out.writeInt (ok ? totalOuts : 0);
    return out.getMemoryBlock();
}

void writeMidiEvent (juce::MemoryOutputStream& out, int samplePosition, const juce::uint8* data, int size)
{
    out.writeInt (samplePosition);
    out.writeInt (size);
    out.write (data, (size_t) size);
}

juce::MemoryBlock encodeProcessResult (const juce::AudioBuffer<float>& buffer, unsigned int seq,
                                       int processMicros, const juce::MidiBuffer& midi)
{
    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();
    const auto audioBytes = (size_t) channels * (size_t) samples * sizeof (float);

    juce::MemoryBlock block (1 + 16 + audioBytes + 4 + (size_t) midi.data.size() + (size_t) midi.getNumEvents() * 8, false);
    {
        // Writes into the presized block; the stream trims it to the bytes written.
        juce::MemoryOutputStream out (block, false);

        out.writeByte ((char) toByte (MsgType::ProcessResult));
        out.writeInt ((int) seq);
        out.writeInt (processMicros);
        out.writeInt (channels);
        out.writeInt (samples);

        // Little-endian host: the float bit patterns go out as they are.
        for (int ch = 0; ch < channels; ++ch)
            out.write (buffer.getReadPointer (ch), (size_t) samples * sizeof (float));

        out.writeInt (midi.getNumEvents());
        for (const auto meta : midi)
            writeMidiEvent (out, meta.samplePosition, meta.data, meta.numBytes);
    }
    return block;
}

juce::MemoryBlock sealedMessage (MsgType type, const std::function<void (juce::MemoryOutputStream&)>& writer)
{
    juce::MemoryOutputStream out;
    out.writeByte ((char) toByte (type));
    if (writer)
        writer (out);
    appendLongSeal (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock encodeStateMessage (MsgType type, const juce::MemoryBlock& state)
{
    return sealedMessage (type, [&state] (juce::MemoryOutputStream& out)
    {
        out.preallocate (state.getSize() + 32);
        out.writeInt ((int) state.getSize());
        out.write (state.getData(), state.getSize());
    });
}

juce::MemoryBlock encodeParamGesture (int index, bool begin, float value, int parameterCount)
{
    juce::MemoryOutputStream out (1 + 13);
    out.writeByte ((char) toByte (MsgType::ParamGesture));
    out.writeInt (index);
    out.writeByte (begin ? 1 : 0);
    out.writeFloat (value);
    out.writeInt (parameterCount);
    return out.getMemoryBlock();
}
} // namespace tes::sbx
