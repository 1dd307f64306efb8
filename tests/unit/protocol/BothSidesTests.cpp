// The coordinator's framing and reply decoders, checked against the worker's
// encoders and seal checks so that both sides agree on every byte.

#include "protocol/Frame.h"
#include "protocol/MessageReader.h"
#include "protocol/Seal.h"
#include "protocol/ToCoordinator.h"
#include "protocol/ToWorker.h"

#include <gtest/gtest.h>

namespace tes::sbx
{
namespace
{
// Returns the header followed by the body in one vector. A null body with size 0 is allowed: p and
// p + size are then equal, nothing is appended, and the result is a bare header.
std::vector<std::uint8_t> frame (const void* body, std::size_t size)
{
    std::vector<std::uint8_t> out (kFrameHeaderSize);
    // The vector was created with room for the header, so this fills those bytes in place and the
    // body can simply be appended after them.
    writeFrameHeader (out.data(), (std::uint32_t) size);
    auto* p = static_cast<const std::uint8_t*> (body);
    out.insert (out.end(), p, p + size);
    return out;
}

std::vector<std::uint8_t> frame (const juce::MemoryBlock& m)
{
    return frame (m.getData(), m.getSize());
}
} // namespace

TEST (CoordinatorFrames, HeaderIsMagicThenSizeLittleEndian)
{
    std::uint8_t h[kFrameHeaderSize];
    writeFrameHeader (h, 0x01020304u);
    // The first four bytes are the magic. The size 0x01020304 has four different bytes, so a wrong
    // byte order cannot go unnoticed: its low byte 04 comes first.
    const std::uint8_t want[] = { 0x04, 0xaf, 0x2b, 0x71, 0x04, 0x03, 0x02, 0x01 };
    EXPECT_TRUE (std::equal (std::begin (want), std::end (want), h));
}

TEST (CoordinatorFrames, DecoderReassemblesBytewiseSkipsZeroSizeAndReportsDesync)
{
    std::vector<std::uint8_t> stream;
    const auto add = [&] (const std::vector<std::uint8_t>& f) { stream.insert (stream.end(), f.begin(), f.end()); };
    add (frame (encodePing()));
    // A header with no body. The decoder counts it in zeroSizeFrames but does not hand it out,
    // which is why four good headers in the stream yield three bodies.
    add (frame (nullptr, 0));
    add (frame (kJucePingBody, kJuceControlSize));
    // Garbage where a header should be, then a good frame.
    stream.insert (stream.end(), { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 });
    // This frame starts after 11 stray bytes, which is not a multiple of the 8-byte header. The
    // decoder has to look for the magic at any offset, not in header-sized steps.
    add (frame (encodeGetParameter (7)));

    FrameDecoder d;
    std::vector<juce::MemoryBlock> got;
    juce::MemoryBlock body;
    for (auto b : stream)
    {
        // One byte per append splits headers and bodies at each possible place. next returns false
        // until a body is complete, so draining after each byte must yield nothing early and lose
        // nothing.
        d.append (&b, 1);
        while (d.next (body))
            got.push_back (body);
    }

    ASSERT_EQ (got.size(), 3u);
    EXPECT_EQ (got[0], encodePing());
    EXPECT_EQ (juceControlOf (got[1].getData(), got[1].getSize()), JuceControl::ping);
    EXPECT_EQ (got[2], encodeGetParameter (7));
    EXPECT_EQ (d.zeroSizeFrames(), 1u);
    // The whole run of garbage counts as one loss of sync, not one per skipped byte.
    EXPECT_EQ (d.desyncCount(), 1u);
    EXPECT_EQ (d.bufferedBytes(), 0u);
}

TEST (CoordinatorMessages, LoadPluginSealTableAgreesWithTheWorkersCheck)
{
    struct Case
    {
        const char* name;
        std::optional<juce::String> xml;
        // The first value is the version to write, the second asks for a hash that does not match.
        // With nullopt no seal is requested.
        std::optional<ShortSealOptions> seal;
        bool sealed;
    };
    const Case cases[] = {
        { "path only", std::nullopt, std::nullopt, false },
        { "path and xml", juce::String ("<PLUGIN/>"), std::nullopt, false },
        { "version 2", juce::String ("<PLUGIN/>"), ShortSealOptions { 2, false }, true },
        { "version 2 without xml", std::nullopt, ShortSealOptions { 2, false }, true },
        { "version 3", juce::String(), ShortSealOptions { 3, false }, true },
        { "version 1", juce::String ("<PLUGIN/>"), ShortSealOptions { 1, false }, false },
        { "wrong hash", juce::String ("<PLUGIN/>"), ShortSealOptions { 2, true }, false },
    };

    for (const auto& c : cases)
    {
        const auto m = encodeLoadPlugin ("/x/y.so", c.xml, c.seal);
        // Read as the worker does: path, then xml if bytes remain, then the seal.
        sbx::MessageReader r (m.getData(), m.getSize());
        EXPECT_EQ (r.readU8(), 1) << c.name;
        EXPECT_EQ (r.readString(), "/x/y.so") << c.name;
        // With a seal but no xml there are still bytes left after the path, so this reads a
        // string. It comes out empty because the encoder puts an empty xml string before the seal;
        // otherwise seal bytes would be taken for xml.
        const auto xml = r.remaining() > 0 ? r.readString() : juce::String();
        EXPECT_EQ (xml, c.xml.value_or ("")) << c.name;
        // The check needs the offset where the fields end and a seal would begin, so it must
        // follow both string reads.
        EXPECT_EQ (sbx::checkShortSeal (m.getData(), m.getSize(), r.position()), c.sealed) << c.name;
    }
}

TEST (CoordinatorMessages, SealedSetStateAndInjectInputPassTheLongSealCheck)
{
    const char state[] = "some plugin state";
    const auto sealed = encodeSetState (state, sizeof state, true);
    // On success the check returns the number of bytes ahead of the seal, here 1 + 4 + 18 = 23, as
    // sizeof counts the terminating zero. Without a seal it returns 0.
    EXPECT_EQ (sbx::checkLongSeal (sealed.getData(), sealed.getSize()), 1 + 4 + sizeof state);
    const auto plain = encodeSetState (state, sizeof state, false);
    EXPECT_EQ (plain.getSize(), 1 + 4 + sizeof state);
    EXPECT_EQ (sbx::checkLongSeal (plain.getData(), plain.getSize()), 0u);

    const auto inject = encodeInjectInput (1, juce::MemoryBlock (state, sizeof state), true);
    // Two bytes come before the data in this message, so the sealed part is 2 + 18 = 20 bytes.
    EXPECT_EQ (sbx::checkLongSeal (inject.getData(), inject.getSize()), 2 + sizeof state);
}

TEST (CoordinatorMessages, ProcessResultFromTheWorkersEncoderDecodes)
{
    juce::AudioBuffer<float> audio (3, 5);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 5; ++i)
            audio.setSample (c, i, (float) (c * 10 + i) - 0.5f);
    // The samples above are all different, from -0.5 at (0, 0) to 23.5 at (2, 4), so swapped
    // channels or positions would show. Floats hold these values exactly, which allows plain
    // equality.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 2);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 4);

    // The sequence number has its top bit set, so it must survive the trip as an unsigned value.
    const auto m = sbx::encodeProcessResult (audio, 0xfffffffeu, 123, midi);
    const auto r = decodeProcessResult (m);
    ASSERT_TRUE (r);
    EXPECT_TRUE (r->wellFormed);
    EXPECT_EQ (r->seq, 0xfffffffeu);
    EXPECT_EQ (r->processMicros, 123);
    // These two are assertions because the loops below index r->audio by the original's
    // dimensions.
    ASSERT_EQ (r->audio.getNumChannels(), 3);
    ASSERT_EQ (r->audio.getNumSamples(), 5);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (r->audio.getSample (c, i), audio.getSample (c, i));
    EXPECT_EQ (r->midi, toMidiEvents (midi));

    // The coordinator's ProcessBlock carries the same samples and events.
    const auto block = encodeProcessBlock (9, audio, midi);
    EXPECT_EQ (block.getSize(), m.getSize() - 4); // no processMicros
}

TEST (CoordinatorMessages, TruncatedCountsNeverAllocateBeyondTheMessage)
{
    // A ProcessResult header claiming 1000 x 100000 samples with none present.
    juce::MemoryOutputStream out;
    out.writeByte ((char) sbx::toByte (MsgType::ProcessResult));
    out.writeInt (1);
    out.writeInt (0);
    out.writeInt (1000);
    out.writeInt (100000);
    // Believing the header would mean 100 million floats, about 400 MB. The decoder still returns
    // a value, since the type byte matches, but marks it malformed and leaves the audio empty.
    const auto r = decodeProcessResult (out.getMemoryBlock());
    ASSERT_TRUE (r);
    EXPECT_FALSE (r->wellFormed);
    EXPECT_EQ (r->audio.getNumChannels(), 0);

    juce::MemoryOutputStream list;
    list.writeByte ((char) sbx::toByte (MsgType::ParameterList));
    list.writeInt (0x7fffffff);
    list.writeString ("only one");
    const auto p = decodeParameterList (list.getMemoryBlock());
    ASSERT_TRUE (p);
    EXPECT_FALSE (p->wellFormed);
    // One complete name was present, yet a list that breaks off is dropped whole instead of being
    // returned in part.
    EXPECT_TRUE (p->names.empty());

    // An empty parameter list is the count 0 and nothing else.
    const std::uint8_t empty[] = { sbx::toByte (MsgType::ParameterList), 0, 0, 0, 0 };
    const auto e = decodeParameterList (juce::MemoryBlock (empty, sizeof empty));
    ASSERT_TRUE (e);
    EXPECT_TRUE (e->wellFormed);
    EXPECT_TRUE (e->names.empty() && e->ids.empty());
}

TEST (CoordinatorMessages, StateSealAndHelloSealAreChecked)
{
    const auto none = decodeState (sbx::encodeStateMessage (MsgType::State, {}));
    ASSERT_TRUE (none);
    EXPECT_TRUE (none->wellFormed);
    EXPECT_EQ (none->declaredSize, 0);

    auto damaged = sbx::encodeStateMessage (MsgType::StateChanged, juce::MemoryBlock ("abcdefgh", 8));
    const auto good = decodeState (damaged);
    ASSERT_TRUE (good);
    EXPECT_EQ (good->type, MsgType::StateChanged);
    EXPECT_TRUE (good->wellFormed);
    EXPECT_EQ (good->state, juce::MemoryBlock ("abcdefgh", 8));
    // Flips one bit past the type byte, once the checks on the good copy are done. The message is
    // still recognised as a state message, so the decoder returns a value whose seal fails.
    static_cast<char*> (damaged.getData())[6] ^= 1;
    EXPECT_FALSE (decodeState (damaged)->sealValid);

    juce::MemoryOutputStream hello;
    hello.writeByte ((char) sbx::toByte (MsgType::Hello));
    hello.writeInt (4242);
    hello.writeString ("p0123456789abcdef");
    // The seal covers the bytes already in the stream, so it has to be appended after the last
    // field.
    sbx::appendShortSeal (hello);
    const auto h = decodeHello (hello.getMemoryBlock());
    ASSERT_TRUE (h);
    EXPECT_EQ (h->processId, 4242);
    EXPECT_EQ (h->pipeName, "p0123456789abcdef");
    EXPECT_TRUE (h->sealValid());

    auto cut = hello.getMemoryBlock();
    cut.setSize (cut.getSize() - 1);
    // One byte short, the seal counts as absent, not as present but wrong. The Hello itself still
    // decodes; a different message type, as below, gives no value at all.
    EXPECT_FALSE (decodeHello (cut)->sealPresent);
    EXPECT_FALSE (decodeHello (encodePing()).has_value());
}
} // namespace tes::sbx
