// MIDI files given to render --midi are outside bytes: whatever their chunk
// sizes and delta times claim, reading one stays inside it and ends.
#include "cli/StandardMidiFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly size bytes, so that ASan sees any read past the end.
    std::vector<std::uint8_t> bytes (data, data + size);
    tes::cli::smf::Song song;
    std::string error;
    if (tes::cli::smf::parse (bytes.data(), bytes.size(), song, error))
        for (const auto& e : song.events)
            if (e.bytes.empty() || ! (e.seconds <= song.lengthSeconds))
                __builtin_trap();
    return 0;
}
