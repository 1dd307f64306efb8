/*
 * Builds outgoing messages as memory blocks: a type byte first, then fields in a fixed order,
 * which juce::MemoryOutputStream writes as little-endian. State messages go through sealedMessage,
 * which runs the caller's writer before it adds the seal, so a writer must not append one itself.
 * encodeProcessResult works without a stream: it measures its content first, then fills a block of
 * that size through a moving pointer.
 */
#include "protocol/Encoders.h"

#include "protocol/Seal.h"

#include <cstring>

namespace tes::sbx
{
juce::MemoryBlock encodePrepareResult (bool ok, int latencySamples, int totalIns, int totalOuts)
{
    juce::MemoryOutputStream out (1 + 1 + 12);
    out.writeByte ((char) toByte (MsgType::PrepareResult));
    out.writeByte (ok ? 1 : 0);
    // A failed result keeps the same 14 bytes as a good one, with zeros for the three numbers.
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
    const auto channelBytes = (size_t) samples * sizeof (float);

    // The event count goes out before the records and the block is sized exactly, so the MIDI is
    // walked once to measure and again to write. Two channels of 512 samples and one 3-byte event
    // need 1 + 16 + 4096 + 4 + 11 = 4128 bytes.
    int events = 0;
    size_t midiBytes = 0;
    for (const auto meta : midi)
    {
        ++events;
        midiBytes += 8 + (size_t) meta.numBytes;
    }

    // Written in place into a block of exactly the right size. This runs for
    // every block: a MemoryOutputStream would allocate its newline text, grow
    // the block on the last write (copying the audio) and trim it again.
    juce::MemoryBlock block (1 + 16 + (size_t) channels * channelBytes + 4 + midiBytes, false);
    auto* p = static_cast<char*> (block.getData());
    auto put = [&p] (const void* source, size_t n)
    {
        // memcpy must not get a null pointer even for zero bytes.
        if (n > 0)
            std::memcpy (p, source, n);
        p += n;
    };
    auto putInt = [&put] (int value)
    {
        const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
        put (&le, 4);
    };

    *p++ = (char) toByte (MsgType::ProcessResult);
    putInt ((int) seq);
    putInt (processMicros);
    putInt (channels);
    putInt (samples);

    // Little-endian host: the float bit patterns go out as they are.
    for (int ch = 0; ch < channels; ++ch)
        put (buffer.getReadPointer (ch), channelBytes);

    putInt (events);
    for (const auto meta : midi)
    {
        putInt (meta.samplePosition);
        putInt (meta.numBytes);
        put (meta.data, (size_t) meta.numBytes);
    }

    // Holds only if the measuring pass and the writing pass agree byte for byte.
    jassert (p == static_cast<char*> (block.getData()) + block.getSize());
    return block;
}

juce::MemoryBlock sealedMessage (MsgType type, const std::function<void (juce::MemoryOutputStream&)>& writer)
{
    juce::MemoryOutputStream out;
    out.writeByte ((char) toByte (type));
    // Calling an empty std::function throws; without a writer the message is just type and seal.
    if (writer)
        writer (out);
    appendLongSeal (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock encodeStateMessage (MsgType type, const juce::MemoryBlock& state)
{
    return sealedMessage (type, [&state] (juce::MemoryOutputStream& out)
    {
        // Reserving room first spares the stream repeated growth and copying while a large state
        // is written.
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
