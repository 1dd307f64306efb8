#pragma once

// Sorts the worker's Log lines of a soak run into the kinds a long session may
// produce; anything else is unexpected.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace tes::soak
{
struct BlockShape
{
    int channels = 2;
    int samples = 64;
    double sampleRate = 48000.0;
    double otherSampleRate = 44100.0; // prepares alternate between the two
};

class LogAudit
{
public:
    explicit LogAudit (BlockShape shape);

    void add (const juce::String& line);

    std::uint64_t heartbeats() const noexcept { return heartbeatCount; }
    // Heartbeat lines whose block number is not 1 modulo 500 or whose shape is not the blocks'.
    const std::vector<juce::String>& badHeartbeats() const noexcept { return badBeats; }
    std::uint64_t prepareLines() const noexcept { return prepareCount; }
    std::uint64_t preparedLines() const noexcept { return preparedCount; }
    // Blocks that the prepared lines say passed dry.
    std::uint64_t dryReported() const noexcept { return drySum; }
    // Restore, done and refusal lines, in order.
    const std::vector<juce::String>& stateLines() const noexcept { return state; }
    const std::vector<juce::String>& unknownLines() const noexcept { return unknown; }
    std::uint64_t mutedChanges() const noexcept { return mutedSum; }
    const std::vector<juce::String>& unexpected() const noexcept { return others; }

private:
    BlockShape shape;
    juce::String prepareTexts[2], preparedLine;

    std::uint64_t heartbeatCount = 0, prepareCount = 0, preparedCount = 0, drySum = 0, mutedSum = 0;
    std::vector<juce::String> badBeats, state, unknown, others;
};
} // namespace tes::soak
