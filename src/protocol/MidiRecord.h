#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace tes::sbx
{
class MessageReader;

// The MIDI event record of ProcessBlock and ProcessResult: i32 samplePosition,
// i32 size, then size bytes.
struct MidiEvent
{
    int samplePosition = 0;
    std::vector<std::uint8_t> bytes;

    bool operator== (const MidiEvent&) const = default;
};

std::vector<MidiEvent> toMidiEvents (const juce::MidiBuffer& midi);

void writeMidiEvent (juce::MemoryOutputStream& out, int samplePosition, const void* data, int size);

// Reads one record of any non-negative size; false when its bytes are not all
// there.
bool readMidiEvent (MessageReader& in, MidiEvent& event);
} // namespace tes::sbx
