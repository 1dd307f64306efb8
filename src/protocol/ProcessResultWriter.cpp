/*
 * Serialises one processed audio block and its MIDI into a reusable byte buffer. The whole-message
 * form measures the message, grows the buffer if needed, then copies head, channels and MIDI in
 * that order, each step advancing one write pointer. The head and MIDI parts can also be written
 * separately, using the same helpers, so both routes give the same layout.
 */
#include "protocol/ProcessResultWriter.h"

#include "protocol/MsgType.h"

#include <cstring>

namespace tes::sbx
{
namespace
{
char* putInt (char* p, int value)
{
    // Integers go out little-endian on any host; memcpy also lets p be unaligned, as it is right
    // after the type byte.
    const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
    std::memcpy (p, &le, 4);
    return p + 4;
}

std::size_t midiSize (const juce::MidiBuffer& midi)
{
    // Must count exactly what putMidi writes, since the buffer is sized from it: 4 bytes for the
    // count, then 8 plus the data per event. One 3-byte event gives 15.
    std::size_t bytes = 4;
    for (const auto meta : midi)
        bytes += 8 + (std::size_t) meta.numBytes;
    return bytes;
}

char* putMidi (char* p, const juce::MidiBuffer& midi)
{
    // The count's slot is skipped now and filled after the loop, so one pass over the events is
    // enough.
    auto* countAt = p;
    p += 4;
    int events = 0;
    for (const auto meta : midi)
    {
        ++events;
        p = putInt (p, meta.samplePosition);
        p = putInt (p, meta.numBytes);
        std::memcpy (p, meta.data, (std::size_t) meta.numBytes);
        p += meta.numBytes;
    }
    putInt (countAt, events);
    return p;
}
} // namespace

void writeProcessResultHead (char (&head)[kProcessResultHeadSize], unsigned int seq, int processMicros, int numChannels,
                             int numSamples)
{
    head[0] = (char) toByte (MsgType::ProcessResult);
    auto* p = putInt (head + 1, (int) seq);
    p = putInt (p, processMicros);
    p = putInt (p, numChannels);
    putInt (p, numSamples);
}

std::size_t writeProcessResultMidi (std::vector<char>& out, const juce::MidiBuffer& midi)
{
    const auto size = midiSize (midi);
    // The buffer may stay larger than this message, so the returned size, not out.size(), marks
    // its end.
    if (out.size() < size)
        out.resize (size);
    putMidi (out.data(), midi);
    return size;
}

std::size_t writeProcessResult (std::vector<char>& out, const juce::AudioBuffer<float>& buffer, unsigned int seq,
                                int processMicros, const juce::MidiBuffer& midi)
{
    return writeProcessResult (out, buffer.getArrayOfReadPointers(), buffer.getNumChannels(), buffer.getNumSamples(), seq,
                               processMicros, midi);
}

std::size_t writeProcessResult (std::vector<char>& out, const float* const* channelData, int channels, int samples,
                                unsigned int seq, int processMicros, const juce::MidiBuffer& midi)
{
    const auto channelBytes = (std::size_t) samples * sizeof (float);
    // For 2 channels of 512 samples and no MIDI this is 17 + 4096 + 4 = 4117 bytes.
    const auto size = kProcessResultHeadSize + (std::size_t) channels * channelBytes + midiSize (midi);
    if (out.size() < size)
        out.resize (size);

    char head[kProcessResultHeadSize];
    writeProcessResultHead (head, seq, processMicros, channels, samples);
    auto* p = out.data();
    std::memcpy (p, head, sizeof head);
    p += sizeof head;

    // Little-endian host: the float bit patterns go out as they are.
    for (int ch = 0; ch < channels && channelBytes > 0; ++ch, p += channelBytes)
        std::memcpy (p, channelData[ch], channelBytes);

    p = putMidi (p, midi);
    jassert (p == out.data() + size);
    return size;
}
} // namespace tes::sbx
