// The MIDI file reader of render --midi: times through the tempo map, tracks
// merged, and damaged files refused with a reason instead of read past.
#include "cli/StandardMidiFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;
using tes::cli::smf::Song;

// The lowest n bytes of v, most significant first, as MIDI files store numbers: be (480, 2) gives
// 0x01 0xE0.
Bytes be (std::uint32_t v, int n)
{
    Bytes b;
    for (int i = n - 1; i >= 0; --i)
        b.push_back ((std::uint8_t) (v >> (8 * i)));
    return b;
}

// The default of claimed means "use the real body size". Another value writes a length that does
// not fit the body, which is how the track reaching past the end of the file is built.
Bytes chunk (const char* id, const Bytes& body, std::uint32_t claimed = 0xFFFFFFFFu)
{
    Bytes b (id, id + 4);
    const auto size = be (claimed != 0xFFFFFFFFu ? claimed : (std::uint32_t) body.size(), 4);
    b.insert (b.end(), size.begin(), size.end());
    b.insert (b.end(), body.begin(), body.end());
    return b;
}

// The body is three 16-bit numbers, six bytes in all. The division is passed on raw, so a caller
// can set its top bit for SMPTE time.
Bytes header (int format, int tracks, std::uint16_t division)
{
    Bytes body = be ((std::uint32_t) format, 2);
    for (const auto& part : { be ((std::uint32_t) tracks, 2), be (division, 2) })
        body.insert (body.end(), part.begin(), part.end());
    return chunk ("MThd", body);
}

Bytes join (std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}

// Delta time 0 and the end-of-track meta event, which closes a well-formed track.
const Bytes kEnd = { 0x00, 0xFF, 0x2F, 0x00 };

// Passes the exact size along with the pointer, so the vector's end is the reader's limit.
bool parse (const Bytes& b, Song& song, std::string& error)
{
    return tes::cli::smf::parse (b.data(), b.size(), song, error);
}
} // namespace

TEST (StandardMidiFile, TypeZeroWithRunningStatusAtTheDefaultTempo)
{
    // 480 ticks a quarter at 120 bpm: a quarter is 0.5 s. The second note
    // uses running status; its note-off is a note-on of velocity 0.
    const auto file = join ({ header (0, 1, 480),
                              chunk ("MTrk", join ({ { 0x00, 0x90, 60, 100 }, { 0x83, 0x60, 60, 0 }, { 0x00, 64, 90 },
                                                     { 0x83, 0x60, 0x80, 64, 0 }, kEnd })) });
    // The delta 0x83 0x60 holds seven bits a byte: 3 * 128 + 96 = 480 ticks, one quarter. The
    // events therefore fall at 0, 0.5, 0.5 and 1 s.
    Song song;
    std::string error;
    ASSERT_TRUE (parse (file, song, error)) << error;
    ASSERT_EQ (song.events.size(), 4u);
    EXPECT_EQ (song.events[0].bytes, (Bytes { 0x90, 60, 100 }));
    EXPECT_DOUBLE_EQ (song.events[1].seconds, 0.5);
    // The file holds just 60 and 0 here. The reader has to put the running status 0x90 back, so
    // that each event is a complete message on its own.
    EXPECT_EQ (song.events[1].bytes, (Bytes { 0x90, 60, 0 }));
    EXPECT_EQ (song.events[2].bytes, (Bytes { 0x90, 64, 90 }));
    EXPECT_DOUBLE_EQ (song.events[3].seconds, 1.0);
    EXPECT_EQ (song.events[3].bytes, (Bytes { 0x80, 64, 0 }));
    EXPECT_DOUBLE_EQ (song.lengthSeconds, 1.0);
}

TEST (StandardMidiFile, TypeOneMergesTracksThroughTheTempoMap)
{
    // Track 1: 120 bpm, then 240 bpm from tick 960 (1 s). Track 2 plays at
    // ticks 480, 960 and 1440: 0.5 s, 1 s and 1.25 s. SysEx, a text event and
    // an unknown chunk are passed over.
    const auto tempoTrack = join ({ { 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20 },
                                    { 0x87, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90 }, kEnd });
    const auto notes = join ({ { 0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7 }, { 0x00, 0xFF, 0x01, 0x02, 'h', 'i' },
                               { 0x83, 0x60, 0x91, 48, 80 }, { 0x83, 0x60, 0xC1, 5 }, { 0x83, 0x60, 0x81, 48, 0 }, kEnd });
    const auto file = join ({ header (1, 2, 480), chunk ("MTrk", tempoTrack), chunk ("XFIH", { 1, 2, 3 }), chunk ("MTrk", notes) });
    // The tempos are microseconds a quarter: 0x07A120 is 500000 and 0x03D090 is 250000. The delta
    // 0x87 0x40 is 7 * 128 + 64 = 960 ticks, which puts the change two quarters in, at 1 s.
    Song song;
    std::string error;
    ASSERT_TRUE (parse (file, song, error)) << error;
    EXPECT_EQ (song.format, 1);
    // Three chunks follow the header, but the unknown one does not count as a track.
    EXPECT_EQ (song.tracks, 2);
    EXPECT_EQ (song.tempoChanges, 2);
    EXPECT_EQ (song.skipped, 2u);
    // Tempo changes shape the times but are not events themselves, so what remains is the three
    // channel messages of the second track.
    ASSERT_EQ (song.events.size(), 3u);
    EXPECT_DOUBLE_EQ (song.events[0].seconds, 0.5);
    EXPECT_DOUBLE_EQ (song.events[1].seconds, 1.0);
    EXPECT_EQ (song.events[1].bytes, (Bytes { 0xC1, 5 }));
    // The last quarter is played at the new tempo: 1 s + 0.25 s. A reader that applied a tempo
    // only to the track holding it would give 1.5 s.
    EXPECT_DOUBLE_EQ (song.events[2].seconds, 1.25);
}

TEST (StandardMidiFile, SmpteTimeIgnoresTempo)
{
    // 25 frames of 40 ticks: 1000 ticks a second whatever the tempo says.
    const auto file = join ({ header (0, 1, (std::uint16_t) ((0x100 - 25) << 8 | 40)),
                              chunk ("MTrk", join ({ { 0x00, 0xFF, 0x51, 0x03, 0x01, 0x00, 0x00 }, { 0x87, 0x68, 0x90, 60, 1 }, kEnd })) });
    // The division's high byte is 0x100 - 25 = 0xE7, which is -25 as a signed byte, and the low
    // byte is the 40 ticks a frame. The delta 0x87 0x68 is 7 * 128 + 104 = 1000 ticks, hence 1 s.
    Song song;
    std::string error;
    ASSERT_TRUE (parse (file, song, error)) << error;
    ASSERT_EQ (song.events.size(), 1u);
    EXPECT_DOUBLE_EQ (song.events[0].seconds, 1.0);
}

TEST (StandardMidiFile, RefusesWhatItCannotPlay)
{
    // A complete track, so the rows that use it can fail only on their header or on the number of
    // tracks.
    const auto track = chunk ("MTrk", join ({ { 0x00, 0x90, 60, 100 }, kEnd }));
    const struct
    {
        // what names the row in a failure message. reason is a fragment that must occur in the
        // error text, so the wording around it may change but the fragment may not.
        const char* what;
        Bytes file;
        const char* reason;
    } cases[] = {
        { "a WAV file", join ({ chunk ("RIFF", { 'W', 'A', 'V', 'E' }) }), "no MThd header" },
        { "type 2", join ({ header (2, 1, 96), track }), "type 2" },
        { "time division 0", join ({ header (0, 1, 0), track }), "time division is 0" },
        { "fewer tracks than the header says", join ({ header (1, 2, 96), track }), "ends after 1 of its 2 tracks" },
        { "a track longer than the file", join ({ header (0, 1, 96), chunk ("MTrk", { 0x00, 0x90, 60 }, 40) }), "past the end of the file" },
        { "an event cut off", join ({ header (0, 1, 96), chunk ("MTrk", { 0x00, 0x90, 60 }) }), "cut off" },
        { "a data byte first", join ({ header (0, 1, 96), chunk ("MTrk", { 0x00, 60, 100 }) }), "without a status" },
        { "a status among data", join ({ header (0, 1, 96), chunk ("MTrk", { 0x00, 0x90, 60, 0x90 }) }), "status byte among its data" },
        { "a five-byte delta", join ({ header (0, 1, 96), chunk ("MTrk", { 0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1 }) }), "delta time" },
        { "a meta event too long", join ({ header (0, 1, 96), chunk ("MTrk", { 0x00, 0xFF, 0x01, 0x20, 'x' }) }), "meta event" },
        { "a system message", join ({ header (0, 1, 96), chunk ("MTrk", { 0x00, 0xF8 }) }), "system message" },
        // 1 tick a quarter at the slowest tempo, 2^28 ticks: years of music.
        { "days of delta time", join ({ header (0, 1, 1), chunk ("MTrk", { 0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 1 }) }),
          "longer than 6 hours" },
    };
    // Two rows turn on exact lengths. The track longer than the file claims 40 bytes and holds 3.
    // The long delta has four bytes with the top bit set, so it would need a fifth, while the
    // format allows four.
    for (const auto& c : cases)
    {
        // Fresh for each row, so that a reason left by the row before cannot satisfy the search
        // below.
        Song song;
        std::string error;
        EXPECT_FALSE (parse (c.file, song, error)) << c.what;
        EXPECT_NE (error.find (c.reason), std::string::npos) << c.what << ": " << error;
    }
}

TEST (StandardMidiFile, EveryCutOfAGoodFileIsRefusedOrReadWithinIt)
{
    // Two tracks with a tempo, running status and a SysEx, so that the cuts fall inside many kinds
    // of field.
    const auto good = join ({ header (1, 2, 480), chunk ("MTrk", join ({ { 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20 }, kEnd })),
                              chunk ("MTrk", join ({ { 0x00, 0x90, 60, 100 }, { 0x60, 62, 100 }, { 0x60, 0xF0, 0x01, 0xF7 }, kEnd })) });
    // n stops short of the full size. A shorter copy lacks part of what the header or the last
    // track's length promises, so it has to be refused. The first round passes an empty vector,
    // whose data() may be null.
    for (std::size_t n = 0; n < good.size(); ++n)
    {
        // An exact-size copy, so that a sanitizer build sees any read past it.
        const Bytes cut (good.begin(), good.begin() + (std::ptrdiff_t) n);
        Song song;
        std::string error;
        EXPECT_FALSE (parse (cut, song, error)) << n << " bytes";
        // A refusal has to come with a reason, even for the empty input.
        EXPECT_FALSE (error.empty());
    }
}
