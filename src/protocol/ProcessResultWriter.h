#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <vector>

namespace tes::sbx
{
// Where a ProcessBlock's samples begin: after the type byte, seq, channel
// count and sample count.
inline constexpr std::size_t kProcessBlockSamplesOffset = 13;
inline constexpr std::size_t kProcessResultHeadSize = 17;

// ProcessResult, byte for byte as encodeProcessResult builds it, written into
// a buffer the caller keeps from block to block: it grows only when a reply is
// larger than any before it, and never shrinks. Returns the message's size
// (the first that many bytes of `out`).
std::size_t writeProcessResult (std::vector<char>& out, const juce::AudioBuffer<float>& buffer, unsigned int seq,
                                int processMicros, const juce::MidiBuffer& midi);
// The same for the first numChannels channels of an array of channel pointers.
std::size_t writeProcessResult (std::vector<char>& out, const float* const* channels, int numChannels, int numSamples,
                                unsigned int seq, int processMicros, const juce::MidiBuffer& midi);

// The parts of a ProcessResult around its samples, for a reply gathered from
// where the samples lie: the bytes before them, and the MIDI count and
// records after them (written into `out`, grown as writeProcessResult's;
// returns their size).
void writeProcessResultHead (char (&head)[kProcessResultHeadSize], unsigned int seq, int processMicros, int numChannels,
                             int numSamples);
std::size_t writeProcessResultMidi (std::vector<char>& out, const juce::MidiBuffer& midi);
} // namespace tes::sbx
