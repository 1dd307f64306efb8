#pragma once

#include "protocol/MsgType.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>

namespace tes::sbx
{
juce::MemoryBlock encodePrepareResult (bool ok, int latencySamples, int totalIns, int totalOuts);

juce::MemoryBlock encodeProcessResult (const juce::AudioBuffer<float>& buffer, unsigned int seq,
                                       int processMicros, const juce::MidiBuffer& midi);

// Type byte, then the writer's body, then a long seal over everything before it.
juce::MemoryBlock sealedMessage (MsgType type, const std::function<void (juce::MemoryOutputStream&)>& writer);

// State or StateChanged: i32 size, the bytes, a long seal.
juce::MemoryBlock encodeStateMessage (MsgType type, const juce::MemoryBlock& state);

juce::MemoryBlock encodeParamGesture (int index, bool begin, float value, int parameterCount);

// Writes one MIDI event record: i32 position, i32 size, the bytes.
void writeMidiEvent (juce::MemoryOutputStream& out, int samplePosition, const juce::uint8* data, int size);
} // namespace tes::sbx
