// The worker's reused-buffer ProcessResult writers against the protocol's own
// encoder, byte for byte: the whole reply in one buffer, and the reply
// gathered from its head, its samples where they lie and its MIDI tail.

#include "protocol/ProcessResultWriter.h"
#include "protocol/ToCoordinator.h"
#include "protocol/ToWorker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>

using namespace tes::sbx;

namespace
{
struct Case
{
    const char* name;
    int channels, samples, events;
};

const Case kCases[] = {
    { "empty buffer, no MIDI", 0, 0, 0 },
    { "mono single sample", 1, 1, 0 },
    { "stereo block with MIDI", 2, 64, 3 },
    { "wide block", 40, 17, 1 },
    { "large block", 8, 4096, 0 },
};

// Fills each sample from its channel and index, so swapped channels or shifted samples change the
// bytes: channel 1, sample 2 holds 1002 * 0.25 - 3 = 247.5.
juce::AudioBuffer<float> audioFor (const Case& c)
{
    juce::AudioBuffer<float> b (c.channels, c.samples);
    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < c.samples; ++i)
            b.setSample (ch, i, (float) (ch * 1000 + i) * 0.25f - 3.0f);
    return b;
}

// With three events the notes lie at 0, 5 and 10. The sysex is added last at 9, so the buffer
// sorts it in before the last note and the writers meet a longer message between short ones.
juce::MidiBuffer midiFor (const Case& c)
{
    juce::MidiBuffer m;
    for (int i = 0; i < c.events; ++i)
        m.addEvent (juce::MidiMessage::noteOn (1 + i, 60 + i, (juce::uint8) (100 - i)), i * 5);
    if (c.events > 2)
    {
        const juce::uint8 sysex[] = { 0xf0, 0x7e, 0x01, 0x02, 0xf7 };
        m.addEvent (sysex, (int) sizeof sysex, 9);
    }
    return m;
}

std::vector<char> bytesOf (const juce::MemoryBlock& m)
{
    const auto* p = static_cast<const char*> (m.getData());
    return { p, p + m.getSize() };
}
} // namespace

TEST (ProcessResultWriter, WritesWhatTheEncoderWritesWholeAndGathered)
{
    for (const auto& c : kCases)
    {
        SCOPED_TRACE (c.name);
        const auto audio = audioFor (c);
        const auto midi = midiFor (c);
        // The sequence number has its top bit set, so a signed or narrowed write would show.
        const auto expected = bytesOf (encodeProcessResult (audio, 0xfedcba98u, 1234, midi));

        std::vector<char> whole;
        const auto size = writeProcessResult (whole, audio, 0xfedcba98u, 1234, midi);
        ASSERT_EQ (size, expected.size());
        // The vector may be longer than the reply, so only the returned size counts as its
        // content.
        EXPECT_EQ (std::vector<char> (whole.begin(), whole.begin() + (std::ptrdiff_t) size), expected);

        char head[kProcessResultHeadSize];
        writeProcessResultHead (head, 0xfedcba98u, 1234, c.channels, c.samples);
        std::vector<char> tail;
        const auto tailSize = writeProcessResultMidi (tail, midi);
        std::vector<char> gathered (head, head + sizeof head);
        // Samples follow the head channel after channel, not interleaved, as raw floats: 2
        // channels of 64 make 512 bytes.
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto* p = reinterpret_cast<const char*> (audio.getReadPointer (ch));
            gathered.insert (gathered.end(), p, p + (std::size_t) c.samples * sizeof (float));
        }
        gathered.insert (gathered.end(), tail.begin(), tail.begin() + (std::ptrdiff_t) tailSize);
        EXPECT_EQ (gathered, expected);
    }
}

TEST (ProcessResultWriter, TheBufferGrowsForALargerReplyAndIsReusedForASmallerOne)
{
    std::vector<char> buffer;
    const Case large { "large", 8, 4096, 0 }, small { "small", 2, 64, 3 };

    const auto largeSize = writeProcessResult (buffer, audioFor (large), 1, 0, midiFor (large));
    // Address and size are taken before the second write, to show that the smaller reply reuses
    // the storage. The size is the vector's size(), which the first write sets to exactly the
    // reply's length.
    const auto* storage = buffer.data();
    const auto capacity = buffer.size();
    EXPECT_EQ (capacity, largeSize);

    const auto smallSize = writeProcessResult (buffer, audioFor (small), 2, 0, midiFor (small));
    EXPECT_EQ (buffer.data(), storage) << "no new storage for a smaller reply";
    EXPECT_EQ (buffer.size(), capacity) << "never shrinks";
    const auto expected = bytesOf (encodeProcessResult (audioFor (small), 2, 0, midiFor (small)));
    ASSERT_EQ (smallSize, expected.size());
    // Bytes past smallSize are left from the larger reply, so the comparison stops there.
    EXPECT_EQ (std::memcmp (buffer.data(), expected.data(), smallSize), 0);
}

TEST (ProcessResultWriter, ProcessBlockSamplesBeginAtTheOffsetTheConnectionAligns)
{
    juce::AudioBuffer<float> audio (3, 5);
    audio.clear();
    audio.setSample (0, 0, 1.5f);
    const auto block = encodeProcessBlock (7, audio);
    // The decoded samples point into the block instead of being copied, so the block must outlive
    // them, and the distance between the two pointers is the offset of the samples in the message.
    const auto decoded = decodeCoordinatorMessage (block.getData(), block.getSize(), false);
    const auto* m = std::get_if<msg::ProcessBlock> (&decoded);
    ASSERT_NE (m, nullptr);
    EXPECT_EQ (m->audio.samples - static_cast<const std::uint8_t*> (block.getData()), (std::ptrdiff_t) kProcessBlockSamplesOffset);
}
