/*
 * Builds messages in memory and checks their bytes, the seals that guard them and the reader that
 * takes them apart. The long seal tests append or encode a 12-byte trailer and ask checkLongSeal
 * how long the message before it is, with 0 meaning refused. The short seal tests tell
 * checkShortSeal where the seal starts and get a yes or no. The encoder tests compare whole byte
 * lists or read fields back through MessageReader, which moves forward with each read, so the
 * expectations must stay in wire order.
 */
#include "protocol/ToCoordinator.h"
#include "protocol/MessageReader.h"
#include "protocol/Seal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace tes::sbx;

namespace
{
std::vector<std::uint8_t> bytesOf (const juce::MemoryBlock& b)
{
    auto* p = static_cast<const std::uint8_t*> (b.getData());
    return { p, p + b.getSize() };
}

void putI32 (std::vector<std::uint8_t>& v, std::int32_t x)
{
    // Lowest byte first: 2 becomes 02 00 00 00. The cast to unsigned makes the shift work on the
    // plain bit pattern for negative values too.
    for (int i = 0; i < 4; ++i)
        v.push_back ((std::uint8_t) ((std::uint32_t) x >> (8 * i)));
}

void putU64 (std::vector<std::uint8_t>& v, std::uint64_t x)
{
    for (int i = 0; i < 8; ++i)
        v.push_back ((std::uint8_t) (x >> (8 * i)));
}
} // namespace

TEST (SealHash, WorkedExamples)
{
    struct Case { const char* text; std::uint64_t hash; };
    const Case cases[] = {
        { "", 0x14650fb0739d0383ull },
        { "abc", 0xe16801510db89efdull },
        { "abcdefgh", 0xb67bb717c5405306ull },
        { "abcdefghi", 0x548b8c642c4dc59dull },
    };

    for (auto& c : cases)
        EXPECT_EQ (sealHash (c.text, std::strlen (c.text)), c.hash) << '"' << c.text << '"';
}

TEST (LongSeal, SealedMessageRoundTrip)
{
    juce::MemoryBlock state ("\x01\x02\x03\x04\x05", 5);
    auto msg = encodeStateMessage (MsgType::State, state);
    auto v = bytesOf (msg);

    // One type byte, four bytes that are zero for an empty state, the five state bytes and the
    // 12-byte trailer make 22, so the check below must return 10.
    ASSERT_EQ (v.size(), 1u + 4u + 5u + 12u);
    EXPECT_EQ (v[0], toByte (MsgType::State));
    EXPECT_EQ (checkLongSeal (v.data(), v.size()), v.size() - 12);

    // Any lost byte or flipped bit breaks the seal.
    EXPECT_EQ (checkLongSeal (v.data(), v.size() - 1), 0u);
    // Byte 3 lies between the type and the state, so this shows that the seal covers the header as
    // well as the payload.
    v[3] ^= 0x40;
    EXPECT_EQ (checkLongSeal (v.data(), v.size()), 0u);
}

TEST (LongSeal, TwelveBytesOrFewerNeverMatch)
{
    // A trailer alone (hash of nothing) is still refused: there is no message.
    std::vector<std::uint8_t> v;
    // Magic (4 bytes) and hash (8 bytes) are both correct for an empty message, so only the length
    // can be the reason for the refusal.
    putI32 (v, kSealMagic);
    putU64 (v, sealHash (nullptr, 0));
    ASSERT_EQ (v.size(), 12u);
    EXPECT_EQ (checkLongSeal (v.data(), v.size()), 0u);
    EXPECT_EQ (checkLongSeal (v.data(), 5), 0u);
    EXPECT_EQ (checkLongSeal (nullptr, 0), 0u);
}

TEST (LongSeal, EmptyStateStillSealed)
{
    auto v = bytesOf (encodeStateMessage (MsgType::State, {}));
    ASSERT_EQ (v.size(), 1u + 4u + 12u);
    // The OR is zero only if all four bytes are zero.
    EXPECT_EQ (v[1] | v[2] | v[3] | v[4], 0);
    // The shortest sealed state message still yields 5, which cannot be confused with the 0 that
    // means refused.
    EXPECT_EQ (checkLongSeal (v.data(), v.size()), 5u);
}

TEST (ShortSeal, LoadPluginTable)
{
    // LoadPlugin "p" then a short seal of the given version over the bytes before it.
    auto build = [] (std::int32_t version, bool goodHash)
    {
        std::vector<std::uint8_t> v { toByte (MsgType::LoadPlugin), 'p', 0 };
        // The hash has to be taken before the seal is appended, because it covers just the three
        // message bytes.
        auto h = sealHash (v.data(), v.size());
        putI32 (v, kSealMagic);
        putI32 (v, version);
        // Only the low 32 bits of the hash are stored. XOR with 1 flips the lowest bit, the
        // smallest possible mismatch.
        putI32 (v, (std::int32_t) (std::uint32_t) ((h & 0xffffffffu) ^ (goodHash ? 0u : 1u)));
        return v;
    };

    struct Case { std::int32_t version; bool goodHash; bool expected; };
    // Version 1 is refused even with a matching hash, 2 and 3 are accepted, and an accepted
    // version does not make up for a wrong hash.
    const Case cases[] = { { 1, true, false }, { 2, true, true }, { 3, true, true }, { 2, false, false } };

    for (auto& c : cases)
    {
        auto v = build (c.version, c.goodHash);
        EXPECT_EQ (checkShortSeal (v.data(), v.size(), 3), c.expected) << "version " << c.version;
    }

    auto noSeal = build (2, true);
    // The full buffer is 3 + 12 = 15 bytes. Here the data ends where the seal would start, and in
    // the next check the seal lacks its last byte.
    EXPECT_FALSE (checkShortSeal (noSeal.data(), 3, 3));
    EXPECT_FALSE (checkShortSeal (noSeal.data(), noSeal.size() - 1, 3));
}

TEST (MessageReader, ReadsPastTheEndAsZeroAndEmpty)
{
    const std::uint8_t v[] = { 7, 0x01, 0x02 };
    MessageReader in (v, sizeof v);
    EXPECT_EQ (in.readU8(), 7);
    // The two bytes left are used up without giving a partial value such as 0x0201, so the reads
    // that follow find nothing.
    EXPECT_EQ (in.readI32(), 0); // only 2 of 4 bytes there
    EXPECT_EQ (in.remaining(), 0u);
    EXPECT_EQ (in.readF64(), 0.0);
    EXPECT_TRUE (in.readString().isEmpty());
    EXPECT_EQ (in.readU8(), 0);
}

TEST (MessageReader, StringWithoutTerminatorEndsAtMessageEnd)
{
    const char v[] = { 'a', 'b', 0, 'c', 'd' };
    MessageReader in (v, sizeof v);
    // The 0 byte is consumed with the first string. If it were left in place, the next read would
    // return an empty string instead of "cd".
    EXPECT_EQ (in.readString(), "ab");
    EXPECT_EQ (in.readString(), "cd");
    EXPECT_EQ (in.remaining(), 0u);
}

TEST (Encoders, ProcessResultLayout)
{
    juce::AudioBuffer<float> audio (2, 3);
    // Channel 0 holds 0, 1, 2 and channel 1 holds 10, 11, 12, so interleaved or swapped channels
    // would show up in the read-back.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 3; ++i)
            audio.setSample (ch, i, (float) (ch * 10 + i));
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 2);

    auto v = bytesOf (encodeProcessResult (audio, 0xdeadbeefu, 17, midi));
    MessageReader in (v.data(), v.size());
    EXPECT_EQ (in.readU8(), toByte (MsgType::ProcessResult));
    EXPECT_EQ (in.readU32(), 0xdeadbeefu);
    EXPECT_EQ (in.readI32(), 17);
    EXPECT_EQ (in.readI32(), 2);
    EXPECT_EQ (in.readI32(), 3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (in.readF32(), (float) (ch * 10 + i));
    // One MIDI event, at sample 2, three bytes long, followed by its raw bytes; 0x90 is note-on
    // for channel 1.
    EXPECT_EQ (in.readI32(), 1);
    EXPECT_EQ (in.readI32(), 2);
    EXPECT_EQ (in.readI32(), 3);
    EXPECT_EQ (in.readU8(), 0x90);
    EXPECT_EQ (in.readU8(), 60);
    EXPECT_EQ (in.readU8(), 100);
    EXPECT_EQ (in.remaining(), 0u);
}

TEST (Encoders, SmallResults)
{
    auto prep = bytesOf (encodePrepareResult (true, 64, 2, 6));
    EXPECT_EQ (prep, (std::vector<std::uint8_t> { 131, 1, 64, 0, 0, 0, 2, 0, 0, 0, 6, 0, 0, 0 }));

    // A failed prepare keeps the 14-byte length but sends zeros in place of the 64, 2 and 6 passed
    // in.
    auto failed = bytesOf (encodePrepareResult (false, 64, 2, 6));
    EXPECT_EQ (failed, (std::vector<std::uint8_t> { 131, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));

    auto gesture = bytesOf (encodeParamGesture (3, false, -1.0f, 9));
    MessageReader in (gesture.data(), gesture.size());
    EXPECT_EQ (in.readU8(), toByte (MsgType::ParamGesture));
    EXPECT_EQ (in.readI32(), 3);
    EXPECT_EQ (in.readU8(), 0);
    EXPECT_EQ (in.readF32(), -1.0f);
    EXPECT_EQ (in.readI32(), 9);
    EXPECT_EQ (in.remaining(), 0u);
}

TEST (Encoders, LogWrittenInPlaceMatchesTheEncoder)
{
    for (const std::string text : { std::string(), std::string ("heartbeat: 1000 blocks"), std::string (240, 'x') })
    {
        // writeLog gets no capacity, so the caller must provide the room: here the text plus two
        // bytes. The 0x55 filling exposes a byte that was counted but not written.
        std::vector<char> out (text.size() + 2, '\x55');
        const auto size = writeLog (out.data(), text.data(), text.size());
        const auto encoded = encodeLog (juce::String (text));
        ASSERT_EQ (size, encoded.getSize());
        EXPECT_EQ (std::memcmp (out.data(), encoded.getData(), size), 0) << text;
    }
}
