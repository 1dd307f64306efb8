/*
 * Converts MIDI events between juce::MidiBuffer, MidiEvent copies that own their bytes, and the
 * wire record.
 */
#include "protocol/MidiRecord.h"

#include "protocol/MessageReader.h"

namespace tes::sbx
{
std::vector<MidiEvent> toMidiEvents (const juce::MidiBuffer& midi)
{
    std::vector<MidiEvent> events;
    for (const auto meta : midi)
        events.push_back ({ meta.samplePosition, std::vector<std::uint8_t> (meta.data, meta.data + meta.numBytes) });
    return events;
}

void writeMidiEvent (juce::MemoryOutputStream& out, int samplePosition, const void* data, int size)
{
    out.writeInt (samplePosition);
    out.writeInt (size);
    if (size > 0)
        out.write (data, (size_t) size);
}

bool readMidiEvent (MessageReader& in, MidiEvent& e)
{
    if (in.remaining() < 8)
        return false;
    e.samplePosition = in.readI32();
    const auto size = in.readI32();
    // The sign is tested before the cast, which would turn -1 into a huge size. On failure here
    // the two integers are already consumed, so the reader no longer stands at the start of the
    // record.
    if (size < 0 || (std::size_t) size > in.remaining())
        return false;
    e.bytes.assign (in.current(), in.current() + size);
    in.skip ((std::size_t) size);
    return true;
}
} // namespace tes::sbx
