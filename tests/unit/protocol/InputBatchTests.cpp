/*
 * Builds input batches as raw bytes and checks that InputBatch::fromBlob accepts or refuses them
 * by count and length, and that toBlob's bytes read back to the same fields. rawBatch makes the
 * blobs with chosen counts, and parses runs a blob through a sized memory stream. UnsizedStream
 * hides the length, so the same parser can be seen running past the end of its data.
 */
#include "protocol/InputBatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using collab::InputBatch;
using collab::InputEvent;

namespace
{
// Three empty texts, number 7, then the count and `eventBytes` bytes of events.
juce::MemoryBlock rawBatch (std::int32_t count, std::size_t eventBytes)
{
    // The header takes 11 bytes: one terminating zero for each empty text and four for each of the
    // two integers.
    juce::MemoryOutputStream out;
    out.writeString ({});
    out.writeString ({});
    out.writeString ({});
    out.writeInt (7);
    out.writeInt (count);
    for (std::size_t i = 0; i < eventBytes; ++i)
        out.writeByte ((char) (i & 0x7f));
    return out.getMemoryBlock();
}

// Copies the batch out even when parsing fails, so a caller should look at its fields only after a
// true result.
bool parses (const juce::MemoryBlock& blob, InputBatch* result = nullptr)
{
    juce::MemoryInputStream in (blob, false);
    InputBatch batch;
    const bool ok = InputBatch::fromBlob (in, batch);
    if (result != nullptr)
        *result = batch;
    return ok;
}

// A stream that cannot say how long it is.
class UnsizedStream : public juce::InputStream
{
public:
    // Keeps its own copy of the bytes, because the test passes a temporary block that is gone
    // before the first read.
    explicit UnsizedStream (const juce::MemoryBlock& b) : inner (b, true) {}
    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return inner.isExhausted(); }
    int read (void* dest, int n) override { return inner.read (dest, n); }
    juce::int64 getPosition() override { return inner.getPosition(); }
    bool setPosition (juce::int64 p) override { return inner.setPosition (p); }

private:
    juce::MemoryInputStream inner;
};
} // namespace

TEST (InputBatch, CountAndLengthBounds)
{
    struct Case { const char* what; std::int32_t count; std::size_t eventBytes; bool ok; };
    // An event takes 23 bytes, so ten need 230: 229 is refused and 230 passes. Spare bytes after
    // the last event do not matter, but a count above 256 fails even with all its bytes there.
    const Case cases[] = {
        { "no events", 0, 0, true },
        { "the most events", 256, 256 * 23, true },
        { "one event too many, bytes enough", 257, 257 * 23, false },
        { "a negative count", -1, 64, false },
        { "the lowest count", INT32_MIN, 64, false },
        { "ten events, one byte short", 10, 229, false },
        { "ten events, exactly enough", 10, 230, true },
        { "bytes after the last event", 1, 23 + 5, true },
        { "a count but no events", 1, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InputBatch b;
        EXPECT_EQ (parses (rawBatch (c.count, c.eventBytes), &b), c.ok);
        if (c.ok)
        {
            EXPECT_EQ (b.events.size(), (std::size_t) c.count);
            EXPECT_EQ (b.number, 7);
        }
    }
}

TEST (InputBatch, EventsAreReadFieldByFieldUnpadded)
{
    InputBatch b;
    b.firstText = "ana";
    b.secondText = juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9");
    b.thirdText = {};
    b.number = -3;
    b.events.push_back ({ { 1, 2, 255 }, { 0.5f, -1.25f, 1.0e6f }, { -1, 0x01020304 } });
    b.events.push_back ({ { 9, 0, 0 }, { 0.0f, 3.0f, -0.0f }, { INT32_MIN, INT32_MAX } });
    const auto blob = b.toBlob();

    // 4 + 6 + 1 text bytes, number and count, 23 bytes per event.
    ASSERT_EQ (blob.getSize(), 11u + 8u + 2u * 23u);
    // Skips 11 text bytes and 8 for number and count, to land on the first event.
    const auto* p = static_cast<const std::uint8_t*> (blob.getData()) + 19;
    EXPECT_EQ (p[0], 1);
    EXPECT_EQ (p[2], 255);
    float f;
    // Three bytes and one float come before the second float. Fields lie unaligned, so they are
    // copied out with memcpy and not read through a cast pointer.
    std::memcpy (&f, p + 3 + 4, 4);
    EXPECT_EQ (f, -1.25f);
    std::int32_t second;
    std::memcpy (&second, p + 3 + 12 + 4, 4);
    EXPECT_EQ (second, 0x01020304);

    InputBatch back;
    ASSERT_TRUE (parses (blob, &back));
    EXPECT_EQ (back.firstText, b.firstText);
    EXPECT_EQ (back.secondText, b.secondText);
    EXPECT_EQ (back.thirdText, b.thirdText);
    EXPECT_EQ (back.number, -3);
    EXPECT_EQ (back.events, b.events);
}

TEST (InputBatch, ParsingStopsAtTheLastEvent)
{
    InputBatch b;
    b.events.resize (2);
    auto blob = b.toBlob();
    blob.append ("tail", 4);
    juce::MemoryInputStream in (blob, false);
    InputBatch back;
    ASSERT_TRUE (InputBatch::fromBlob (in, back));
    EXPECT_EQ (in.getNumBytesRemaining(), 4);
}

TEST (InputBatch, AStreamOfUnknownLengthReadsMissingFieldsAsZero)
{
    // Only the length check needs the stream's length; the rest reads 0 past the end.
    UnsizedStream in (rawBatch (2, 3));
    InputBatch b;
    ASSERT_TRUE (InputBatch::fromBlob (in, b));
    ASSERT_EQ (b.events.size(), 2u);
    EXPECT_EQ (b.events[0].bytes, (std::array<std::uint8_t, 3> { 0, 1, 2 }));
    EXPECT_EQ (b.events[1], InputEvent {});
}

TEST (InputBatch, TextsAreRepairedAndAnEmptyBlobIsAnEmptyBatch)
{
    // The first text ends in a lead byte without its continuation, the second starts with a byte
    // UTF-8 does not allow. Then come an empty third text and eight zero bytes for number and
    // count.
    const char bad[] = { 'a', (char) 0xc3, 0, (char) 0xff, 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    InputBatch b;
    ASSERT_TRUE (parses (juce::MemoryBlock (bad, sizeof bad), &b));
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (b.firstText.toRawUTF8(), (int) std::strlen (b.firstText.toRawUTF8())));
    EXPECT_TRUE (b.firstText.startsWith ("a"));
    EXPECT_TRUE (b.secondText.endsWith ("b"));

    // Everything missing reads as empty and zero: no events, a valid batch.
    EXPECT_TRUE (parses (juce::MemoryBlock()));
}
