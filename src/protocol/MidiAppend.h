#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace tes::sbx
{
// Appends one event at the end of the buffer in its own layout (int32 time,
// uint16 size, bytes), without MidiBuffer::addEvent's scan for its place: for
// events that come in time order, so that filling a buffer stays linear.
// The caller has checked the length (1 to 65535 bytes of one message).
void appendMidiInOrder (juce::MidiBuffer& to, const std::uint8_t* bytes, int length, int position);
} // namespace tes::sbx
