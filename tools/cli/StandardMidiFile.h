#pragma once

// Standard MIDI files (type 0 and 1) read into timed channel events for
// render --midi. Plain C++ on bytes, so that it is tested and fuzzed alone:
// the file is outside input and nothing in it may read past its end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tes::cli::smf
{
struct TimedEvent
{
    double seconds = 0.0;
    std::vector<std::uint8_t> bytes; // one complete channel message
};

struct Song
{
    int format = 0, tracks = 0;
    int ticksPerQuarter = 0;   // 0 for SMPTE time
    double ticksPerSecond = 0; // SMPTE time only
    int tempoChanges = 0;
    std::size_t skipped = 0;   // SysEx and meta events other than tempo and end of track
    double lengthSeconds = 0;  // the latest event or end of track
    std::vector<TimedEvent> events; // in time order; equal times keep file order
};

// Longer songs are refused: a few bytes of delta time can claim days.
inline constexpr double kLongestSong = 6.0 * 3600.0;

// Parses a whole file; false with the reason in error when it is not a
// type 0 or 1 standard MIDI file or is damaged.
bool parse (const std::uint8_t* data, std::size_t size, Song& out, std::string& error);
} // namespace tes::cli::smf
