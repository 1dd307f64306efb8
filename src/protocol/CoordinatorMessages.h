#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace tes::sbx
{
constexpr int kMaxBlockChannels = 1024;
constexpr int kMaxMidiEventBytes = 8192;

struct LoadPluginRequest
{
    juce::String path;
    juce::String descriptionXml;
    bool hasDescription = false;
    bool coordinatorSeals = false;
};

// The whole LoadPlugin message, type byte included.
LoadPluginRequest decodeLoadPlugin (const void* data, std::size_t size);

struct BlockHeader
{
    std::uint32_t seq = 0;
    int numChannels = 0;
    int numSamples = 0;
};

// Reads a ProcessBlock (type byte included) into audio and midi. The audio
// buffer is left empty when the header is out of range or the samples are
// not all there; MIDI reading stops at the first bad or cut-short event.
// The buffers are resized as needed; nothing is allocated beyond the bytes
// the message really holds.
BlockHeader decodeProcessBlock (const void* data, std::size_t size,
                                juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi);
struct SetStateCheck
{
    bool accepted = false;
    std::size_t offset = 0; // where the state bytes begin
    std::size_t size = 0;
    juce::String reason;    // why it was refused
};

// The SetState gate: seal (while the coordinator seals) and size bounds.
SetStateCheck checkSetState (const void* data, std::size_t size, bool coordinatorSeals);
} // namespace tes::sbx
