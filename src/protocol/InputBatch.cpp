/*
 * Reads and writes an input batch in one field order: three zero-terminated texts, a number, an
 * event count, then the events. Events go field by field, so struct padding never reaches the
 * wire. A change to the layout has to be made in fromBlob, toBlob and eventWireSize together.
 */
#include "protocol/InputBatch.h"

#include "protocol/Utf8.h"

namespace collab
{
namespace
{
// juce::InputStream::readString takes the bytes as UTF-8 unchecked; these come
// from outside, so they get the same repair as every other text of the pipe.
juce::String readText (juce::InputStream& in)
{
    juce::MemoryOutputStream bytes;
    char c = 0;
    while (in.read (&c, 1) == 1 && c != 0)
        bytes.writeByte (c);
    return tes::sbx::utf8Text (static_cast<const char*> (bytes.getData()), bytes.getDataSize());
}
} // namespace

bool InputBatch::fromBlob (juce::InputStream& in, InputBatch& batch)
{
    batch.firstText = readText (in);
    batch.secondText = readText (in);
    batch.thirdText = readText (in);
    batch.number = in.readInt();

    // As unsigned, a count of -1 becomes 4294967295 and fails the same test as one that is too
    // large.
    const auto count = (std::uint32_t) in.readInt();
    if (count > (std::uint32_t) maxEvents)
        return false;
    // A negative total length means the stream cannot tell, so the test is skipped; 256 events
    // need 5888 bytes.
    if (in.getTotalLength() >= 0 && in.getNumBytesRemaining() < (juce::int64) count * eventWireSize)
        return false;

    // When a check above fails, the texts and the number are already overwritten, while the events
    // still hold their former content.
    batch.events.clear();
    batch.events.reserve (count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        InputEvent e;
        for (auto& b : e.bytes)
            b = (std::uint8_t) in.readByte();
        for (auto& f : e.floats)
            f = in.readFloat();
        for (auto& n : e.ints)
            n = in.readInt();
        batch.events.push_back (e);
    }
    return true;
}

void InputBatch::toBlob (juce::OutputStream& out) const
{
    out.writeString (firstText);
    out.writeString (secondText);
    out.writeString (thirdText);
    out.writeInt (number);
    out.writeInt ((int) events.size());
    for (const auto& e : events)
    {
        for (auto b : e.bytes)
            out.writeByte ((char) b);
        for (auto f : e.floats)
            out.writeFloat (f);
        for (auto n : e.ints)
            out.writeInt (n);
    }
}

juce::MemoryBlock InputBatch::toBlob() const
{
    juce::MemoryOutputStream out;
    toBlob (out);
    return out.getMemoryBlock();
}
} // namespace collab
