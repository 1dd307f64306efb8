/*
 * Feeds messages built byte by byte to the worker's ProcessBlock and LoadPlugin decoders and
 * checks what comes out. A ProcessBlock test starts from a header, then appends samples, a MIDI
 * count and events, often with one part damaged or cut off. The local decode helper copies the
 * result into JUCE buffers, which the tests compare with expected values or with what JUCE itself
 * stores. The LoadPlugin test appends strings and a seal whose hash must be taken before the seal
 * is added.
 */
#include "protocol/MsgType.h"
#include "protocol/Seal.h"
#include "protocol/ToWorker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tes::sbx;

namespace
{
// A message under construction. Each method appends to v and returns the object, so a chain of
// calls reads in wire order. Tests also resize or extend v directly.
struct Bytes
{
    std::vector<std::uint8_t> v;
    Bytes& u8 (std::uint8_t x) { v.push_back (x); return *this; }
    // Writes the low byte first whatever the host's byte order: -7 becomes f9 ff ff ff. Going
    // through an unsigned type makes the shift bring in zeros.
    Bytes& i32 (std::int32_t x) { for (int i = 0; i < 4; ++i) v.push_back ((std::uint8_t) ((std::uint32_t) x >> (8 * i))); return *this; }
    // Copies the bit pattern instead of converting the value, so 0.5f is sent as 00 00 00 3f.
    Bytes& f32 (float f) { std::uint32_t b; std::memcpy (&b, &f, 4); return i32 ((std::int32_t) b); }
    // The + 1 includes the terminating zero, which marks where the string ends.
    Bytes& str (const char* s) { v.insert (v.end(), s, s + std::strlen (s) + 1); return *this; }
    Bytes& raw (std::initializer_list<std::uint8_t> b) { v.insert (v.end(), b); return *this; }
};

// What the worker's dispatcher does with a decoded block.
msg::ProcessBlock decodeProcessBlock (const void* data, std::size_t size, juce::AudioBuffer<float>& audio,
                                      juce::MidiBuffer& midi)
{
    // The qualification is needed: inside this function the plain name finds the four-argument
    // helper itself, which hides the library's decoder.
    auto m = tes::sbx::decodeProcessBlock (data, size);
    m.audio.copyTo (audio);
    // appendTo adds to what the buffer already holds, so events from an earlier block must go
    // first.
    midi.clear();
    m.midi.appendTo (midi);
    return m;
}

// Writes the 13 bytes ahead of the samples: type, sequence number, channels, samples per channel.
// The counts are not checked, so tests can pass impossible ones.
Bytes block (std::uint32_t seq, int channels, int samples)
{
    Bytes b;
    b.u8 (toByte (MsgType::ProcessBlock)).i32 ((std::int32_t) seq).i32 (channels).i32 (samples);
    return b;
}
} // namespace

TEST (ProcessBlockReader, ReadsAudioAndMidi)
{
    auto b = block (9, 2, 2);
    // Samples are stored channel after channel, not interleaved: 0.5 and -0.5 belong to channel 0,
    // 1.0 and 2.0 to channel 1.
    b.f32 (0.5f).f32 (-0.5f).f32 (1.0f).f32 (2.0f);
    b.i32 (2);
    // Each event is a position, a byte count and then that many bytes.
    b.i32 (-7).i32 (3).raw ({ 0x90, 60, 100 });  // negative position reads as 0
    b.i32 (1).i32 (3).raw ({ 0x80, 60, 0 });

    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    auto h = decodeProcessBlock (b.v.data(), b.v.size(), audio, midi);

    EXPECT_EQ (h.seq, 9u);
    ASSERT_EQ (audio.getNumChannels(), 2);
    ASSERT_EQ (audio.getNumSamples(), 2);
    EXPECT_EQ (audio.getSample (0, 1), -0.5f);
    EXPECT_EQ (audio.getSample (1, 1), 2.0f);
    ASSERT_EQ (midi.getNumEvents(), 2);
    EXPECT_EQ (midi.getFirstEventTime(), 0);
    EXPECT_EQ (midi.getLastEventTime(), 1);
}

TEST (ProcessBlockReader, BadHeadersGiveAnEmptyBufferAndStillReadMidi)
{
    struct Case { int channels; int samples; int sampleBytesPresent; };
    // Each row breaks one rule. 1025 channels come with all their bytes, so the channel limit
    // alone rejects them. 2 x 4 samples need 32 bytes and get 31. 1024 x 0x100000 samples of 4
    // bytes make 2^32, which would wrap to 0 in 32 bits and seem to need no data.
    const Case cases[] = {
        { 0, 4, 0 },          // no channels
        { 1025, 1, 1025 * 4 },// too many channels
        { 1, 0, 0 },          // no samples
        { 2, 4, 31 },         // one byte short
        { 1024, 0x100000, 0 },// count overflows 32 bits: simply too short
        { -1, 4, 0 },
    };

    for (auto& c : cases)
    {
        auto b = block (1, c.channels, c.samples);
        b.v.resize (b.v.size() + (size_t) c.sampleBytesPresent, 0);
        // After a bad header reading goes on at the MIDI count: the next i32.
        // Cases that carry sample bytes end right after them.
        if (c.sampleBytesPresent == 0)
            b.i32 (1).i32 (0).i32 (1).raw ({ 0xf8 });

        // Starts at 3 x 3 so that a decoder leaving the old buffer untouched would fail the checks
        // for zero.
        juce::AudioBuffer<float> audio (3, 3);
        juce::MidiBuffer midi;
        decodeProcessBlock (b.v.data(), b.v.size(), audio, midi);
        EXPECT_EQ (audio.getNumChannels(), 0) << c.channels << "x" << c.samples;
        EXPECT_EQ (audio.getNumSamples(), 0) << c.channels << "x" << c.samples;
        if (c.sampleBytesPresent == 0)
            EXPECT_EQ (midi.getNumEvents(), 1) << c.channels << "x" << c.samples;
    }
}

TEST (ProcessBlockReader, MidiStopsAtFirstBadEvent)
{
    struct Case { std::int32_t size; int expectedEvents; };
    const Case cases[] = { { 0, 1 }, { 8193, 1 }, { -1, 1 }, { 50, 1 } /* bytes missing */ };

    for (auto& c : cases)
    {
        auto b = block (1, 1, 1);
        b.f32 (0.0f).i32 (3);
        b.i32 (0).i32 (1).raw ({ 0xf8 });
        // The bad event sits between two good ones. Once a length cannot be believed, the start of
        // the next event is unknown, so reading stops: the first event is kept and the third is
        // not reached. For size 50, just 12 bytes follow the length.
        b.i32 (0).i32 (c.size).raw ({ 0x90, 1, 2 });
        b.i32 (0).i32 (1).raw ({ 0xfa });

        juce::AudioBuffer<float> audio;
        juce::MidiBuffer midi;
        decodeProcessBlock (b.v.data(), b.v.size(), audio, midi);
        EXPECT_EQ (midi.getNumEvents(), c.expectedEvents) << "size " << c.size;
    }

    // The largest event accepted.
    auto b = block (1, 1, 1);
    b.f32 (0.0f).i32 (1).i32 (0).i32 (8192);
    b.v.push_back (0xf0);
    // 0xf0, 8190 data bytes and 0xf7 add up to the declared 8192, one complete sysex message. The
    // 8193 case above is one past this limit.
    b.v.resize (b.v.size() + 8190, 0x11);
    b.v.push_back (0xf7);
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    decodeProcessBlock (b.v.data(), b.v.size(), audio, midi);
    EXPECT_EQ (midi.getNumEvents(), 1);
}

TEST (ProcessBlockReader, TruncatedAnywhereNeverReadsPastTheEnd)
{
    auto b = block (5, 2, 3);
    for (int i = 0; i < 6; ++i)
        b.f32 ((float) i);
    b.i32 (2).i32 (0).i32 (3).raw ({ 0x90, 1, 2 }).i32 (1).i32 (1).raw ({ 0xf8 });

    for (size_t n = 0; n <= b.v.size(); ++n)
    {
        // A copy of exactly n bytes, so a sanitizer sees any overread.
        std::vector<std::uint8_t> cut (b.v.begin(), b.v.begin() + (long) n);
        juce::AudioBuffer<float> audio;
        juce::MidiBuffer midi;
        decodeProcessBlock (cut.data(), cut.size(), audio, midi);
        const bool whole = n == b.v.size();
        // The message has 61 bytes and the last event takes 9 of them: position, length and one
        // data byte. From 52 to 60 bytes the first event is whole and is delivered although the
        // count says 2; below 52 there is none.
        EXPECT_EQ (midi.getNumEvents(), whole ? 2 : (n >= b.v.size() - 9 ? 1 : 0)) << n;
    }
}

// The decoder appends in-order events itself: what it stores must be exactly
// what MidiBuffer::addEvent stores, also for events out of order, running
// status bytes, lengths longer than the message and sysex.
TEST (ProcessBlockReader, MidiIsStoredAsMidiBufferWouldStoreIt)
{
    struct Event
    {
        int position;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Event> events = {
        { 0, { 0x90, 60, 100 } },
        { 5, { 0x90, 62, 100, 7, 7 } },     // longer than a note-on: cut to 3
        { 5, { 0x40, 1 } },                 // no status byte: dropped
        { 3, { 0x80, 60, 0 } },             // out of order
        { 9, { 0xf0, 1, 2, 0xf7, 9, 9 } },  // sysex ends at 0xf7
        { 9, { 0xff, 0x2f, 0x00 } },        // meta event
        { 12, { 0xc0, 5 } },
        { 1, { 0xb0, 7, 99 } },             // out of order again
        { 20, { 0xe0, 0, 64 } },
    };

    Bytes b = block (1, 1, 4);
    for (int i = 0; i < 4; ++i)
        b.f32 (0.0f);
    b.i32 ((std::int32_t) events.size());
    juce::MidiBuffer expected;
    for (const auto& e : events)
    {
        b.i32 (e.position).i32 ((std::int32_t) e.bytes.size());
        b.v.insert (b.v.end(), e.bytes.begin(), e.bytes.end());
        // The same bytes go straight to JUCE, which trims, drops and sorts by its own rules. The
        // expected result therefore follows the library instead of being written out by hand.
        expected.addEvent (e.bytes.data(), (int) e.bytes.size(), e.position);
    }

    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    decodeProcessBlock (b.v.data(), b.v.size(), audio, midi);
    EXPECT_EQ (midi.getNumEvents(), expected.getNumEvents());
    // Compares the raw storage, since equal event counts could hide different lengths or order.
    // The sizes must match first, or memcmp could read past the shorter buffer.
    ASSERT_EQ (midi.data.size(), expected.data.size());
    EXPECT_EQ (std::memcmp (midi.data.begin(), expected.data.begin(), (size_t) midi.data.size()), 0);
}

TEST (LoadPluginDecoder, OptionalFieldsAndSeal)
{
    Bytes pathOnly;
    pathOnly.u8 (toByte (MsgType::LoadPlugin)).str ("/p.vst3");
    // Nothing follows the path, so the decoder must report both the description and the seal as
    // absent instead of failing.
    auto r = decodeLoadPlugin (pathOnly.v.data(), pathOnly.v.size());
    EXPECT_EQ (r.path, "/p.vst3");
    EXPECT_FALSE (r.hasDescription);
    EXPECT_FALSE (r.coordinatorSeals);

    Bytes sealed;
    sealed.u8 (toByte (MsgType::LoadPlugin)).str ("/p.vst3").str ("<xml/>");
    // The hash covers type, path and xml, so it is taken before any seal byte is appended.
    const auto h = sealHash (sealed.v.data(), sealed.v.size());
    // The seal is 12 bytes: the magic, version 2 and the low 32 bits of the hash.
    sealed.i32 (kSealMagic).i32 (2).i32 ((std::int32_t) (std::uint32_t) h);
    sealed.raw ({ 1, 2, 3 }); // bytes after the seal are ignored
    r = decodeLoadPlugin (sealed.v.data(), sealed.v.size());
    EXPECT_EQ (r.descriptionXml, "<xml/>");
    EXPECT_TRUE (r.coordinatorSeals);
}
