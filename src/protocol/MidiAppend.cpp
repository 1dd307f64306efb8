/*
 * Writes an event's time and length in host byte order straight into juce::MidiBuffer's public
 * data array, then the bytes, relying on the caller for time order.
 */
#include "protocol/MidiAppend.h"

#include <cstring>

namespace tes::sbx
{
void appendMidiInOrder (juce::MidiBuffer& to, const std::uint8_t* bytes, int length, int position)
{
    const auto size = (std::uint16_t) length;
    std::uint8_t header[6];
    std::memcpy (header, &position, 4);
    std::memcpy (header + 4, &size, 2);
    to.data.addArray (static_cast<const std::uint8_t*> (header), 6);
    to.data.addArray (bytes, length);
}
} // namespace tes::sbx
