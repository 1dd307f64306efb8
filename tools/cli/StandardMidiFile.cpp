/*
 * Turns the bytes of a MIDI file into channel messages timed in seconds. parse checks the header,
 * then hands each track chunk to readTrack, which appends to two lists shared by the tracks:
 * events and tempo changes, both stamped in ticks. The lists are sorted and the ticks turned into
 * seconds only after the last track is read, since a tempo found in one track governs the events
 * of the others too. The file's bytes are read through Cursor, which refuses to go past its end.
 */
#include "cli/StandardMidiFile.h"

#include <algorithm>

namespace tes::cli::smf
{
namespace
{
// Reads forward through bytes it does not own, so they must outlive it and the pointers that take
// hands out. A take that fails moves nothing.
struct Cursor
{
    const std::uint8_t* p;
    std::size_t left;

    bool take (std::size_t n, const std::uint8_t*& where)
    {
        // Compares with what is left before p moves, so a huge length from the file cannot push
        // the pointer out of range.
        if (n > left)
            return false;
        where = p;
        p += n;
        left -= n;
        return true;
    }
    bool byte (std::uint8_t& b)
    {
        const std::uint8_t* w = nullptr;
        if (! take (1, w))
            return false;
        b = *w;
        return true;
    }
    // Big-endian, at most four bytes: 01 E0 gives 1 * 256 + 224 = 480.
    bool be (int bytes, std::uint32_t& v)
    {
        const std::uint8_t* w = nullptr;
        if (! take ((std::size_t) bytes, w))
            return false;
        v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | w[i];
        return true;
    }
    // The file format allows at most four bytes (values below 2^28).
    bool vlq (std::uint32_t& v)
    {
        v = 0;
        for (int i = 0; i < 4; ++i)
        {
            std::uint8_t b = 0;
            if (! byte (b))
                return false;
            // Seven bits per byte, the highest first; a set top bit means another byte follows. 81
            // 48 gives 1 * 128 + 72 = 200.
            v = (v << 7) | (b & 0x7Fu);
            if ((b & 0x80u) == 0)
                return true;
        }
        return false;
    }
};

struct TickEvent
{
    // Counted from the start of the track. 64 bits wide, so that adding up many 28-bit deltas does
    // not wrap.
    std::uint64_t tick;
    std::vector<std::uint8_t> bytes;
};

struct Tempo
{
    std::uint64_t tick;
    std::uint32_t microsPerQuarter;
};

// Program change (C0) and channel pressure (D0) carry one data byte, the other channel messages
// two. System messages must be dealt with before this is asked.
int dataBytesFor (std::uint8_t status)
{
    const auto kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

std::string at (const char* what, int track)
{
    return std::string (what) + " in track " + std::to_string (track + 1);
}

// Takes its cursor by value: parse has already stepped over the chunk, so stopping early here does
// not disturb where the next chunk starts. The events and tempos are appended in rising tick
// order.
bool readTrack (Cursor c, int track, std::vector<TickEvent>& events, std::vector<Tempo>& tempos, std::uint64_t& endTick,
                std::size_t& skipped, std::string& error)
{
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    while (c.left > 0)
    {
        std::uint32_t delta = 0;
        if (! c.vlq (delta))
            return (error = at ("a damaged delta time", track)), false;
        tick += delta;
        std::uint8_t status = 0;
        if (! c.byte (status))
            return (error = at ("an event cut off", track)), false;

        if (status == 0xFF)
        {
            std::uint8_t type = 0;
            std::uint32_t length = 0;
            const std::uint8_t* body = nullptr;
            if (! c.byte (type) || ! c.vlq (length) || ! c.take (length, body))
                return (error = at ("a meta event that runs past its track", track)), false;
            // Meta and SysEx events cancel running status, so a data byte right after one is an
            // error.
            running = 0;
            if (type == 0x2F)
                break; // end of track: whatever follows is not part of it
            if (type == 0x51 && length == 3)
            {
                // A 24-bit count of microseconds per quarter note: 07 A1 20 is 500000, or 120 bpm.
                // A 0 is raised to 1, as it would put all later events at the same moment.
                const auto us = ((std::uint32_t) body[0] << 16) | ((std::uint32_t) body[1] << 8) | body[2];
                tempos.push_back ({ tick, std::max<std::uint32_t> (us, 1) });
            }
            else
                ++skipped;
            continue;
        }
        if (status == 0xF0 || status == 0xF7)
        {
            std::uint32_t length = 0;
            const std::uint8_t* body = nullptr;
            if (! c.vlq (length) || ! c.take (length, body))
                return (error = at ("a SysEx event that runs past its track", track)), false;
            running = 0;
            ++skipped;
            continue;
        }
        if (status > 0xF0)
            return (error = at ("a system message (not allowed in a file)", track)), false;

        std::vector<std::uint8_t> message;
        if (status < 0x80)
        {
            if (running == 0)
                return (error = at ("a data byte without a status", track)), false;
            // Running status: the byte just read is no status but the first data byte of a message
            // that repeats the last one. After 90 3C 64, the bytes 40 64 stand for 90 40 64.
            message = { running, status };
        }
        else
        {
            running = status;
            message = { status };
        }
        while ((int) message.size() < 1 + dataBytesFor (running))
        {
            std::uint8_t b = 0;
            if (! c.byte (b))
                return (error = at ("an event cut off", track)), false;
            if (b >= 0x80)
                return (error = at ("a channel message with a status byte among its data", track)), false;
            message.push_back (b);
        }
        events.push_back ({ tick, std::move (message) });
    }
    endTick = tick;
    return true;
}
} // namespace

bool parse (const std::uint8_t* data, std::size_t size, Song& out, std::string& error)
{
    out = Song {};
    // Null data counts as an empty file and fails at the first take.
    Cursor c { data, data != nullptr ? size : 0 };
    const std::uint8_t* id = nullptr;
    std::uint32_t length = 0;
    if (! c.take (4, id) || std::string ((const char*) id, 4) != "MThd" || ! c.be (4, length) || length < 6 || length > c.left)
        return (error = "not a standard MIDI file (no MThd header)"), false;
    // The header gets its own cursor over its declared length, so one longer than six bytes is
    // stepped over whole. The three reads below cannot fail, as length is at least 6.
    Cursor header { c.p, length };
    c.p += length;
    c.left -= length;
    std::uint32_t format = 0, tracks = 0, division = 0;
    header.be (2, format);
    header.be (2, tracks);
    header.be (2, division);
    if (format == 2)
        return (error = "a type 2 MIDI file (independent sequences) cannot be played as one"), false;
    if (format > 2)
        return (error = "an unknown MIDI file type " + std::to_string (format)), false;
    if (tracks == 0)
        return (error = "the MIDI file has no tracks"), false;

    double ticksPerSecond = 0.0;
    if ((division & 0x8000u) != 0)
    {
        // In SMPTE time the high byte is the negated frame rate and the low byte the ticks per
        // frame: E7 28 is 25 frames of 40 ticks, 1000 ticks per second.
        const int fps = -(int) (std::int8_t) (division >> 8);
        const int perFrame = (int) (division & 0xFFu);
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || perFrame == 0)
            return (error = "the MIDI file's SMPTE time division is damaged"), false;
        ticksPerSecond = (fps == 29 ? 30000.0 / 1001.0 : (double) fps) * perFrame;
    }
    else if (division == 0)
        return (error = "the MIDI file's time division is 0"), false;

    std::vector<TickEvent> events;
    std::vector<Tempo> tempos;
    std::uint64_t lastTick = 0;
    int found = 0;
    // Only MTrk chunks count towards found. The loop still ends on a file full of other chunks, as
    // each pass uses up at least eight bytes.
    while ((std::uint32_t) found < tracks)
    {
        if (! c.take (4, id) || ! c.be (4, length))
            return (error = "the MIDI file ends after " + std::to_string (found) + " of its " + std::to_string (tracks)
                            + " tracks"),
                   false;
        if (length > c.left)
            return (error = "track " + std::to_string (found + 1) + " runs past the end of the file (truncated?)"), false;
        Cursor body { c.p, length };
        c.p += length;
        c.left -= length;
        if (std::string ((const char*) id, 4) != "MTrk")
            continue; // chunks of unknown kinds are skipped, as the format asks
        std::uint64_t endTick = 0;
        if (! readTrack (body, found, events, tempos, endTick, out.skipped, error))
            return false;
        lastTick = std::max (lastTick, endTick);
        ++found;
    }

    // The tracks were appended one after another, so sorting merges them. It must be stable:
    // messages on the same tick, such as a note-off before a new note-on, keep their order.
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.tick < b.tick; });
    std::stable_sort (tempos.begin(), tempos.end(), [] (const auto& a, const auto& b) { return a.tick < b.tick; });

    // Ticks to seconds through the tempo map (120 bpm until the first tempo).
    std::size_t nextTempo = 0;
    std::uint64_t baseTick = 0;
    double baseSeconds = 0.0, secondsPerTick = ticksPerSecond > 0 ? 1.0 / ticksPerSecond : 0.5 / (double) division;
    // Only moves forward through the tempos, so it must be called with ticks that never fall: the
    // sorted events first, then lastTick, which no event exceeds. With 480 ticks per quarter and a
    // tempo of 1000000 at tick 960, tick 1440 is 1.0 s at 120 bpm plus 480 / 480 * 1.0 s, so 2.0
    // s.
    auto toSeconds = [&] (std::uint64_t tick)
    {
        if (ticksPerSecond <= 0)
            for (; nextTempo < tempos.size() && tempos[nextTempo].tick <= tick; ++nextTempo)
            {
                baseSeconds += (double) (tempos[nextTempo].tick - baseTick) * secondsPerTick;
                baseTick = tempos[nextTempo].tick;
                secondsPerTick = tempos[nextTempo].microsPerQuarter / 1e6 / (double) division;
            }
        return baseSeconds + (double) (tick - baseTick) * secondsPerTick;
    };
    out.events.reserve (events.size());
    for (auto& e : events)
        out.events.push_back ({ toSeconds (e.tick), std::move (e.bytes) });
    out.lengthSeconds = toSeconds (lastTick);
    if (! out.events.empty())
        out.lengthSeconds = std::max (out.lengthSeconds, out.events.back().seconds);
    // Written as a negation so that a NaN length is refused as well.
    if (! (out.lengthSeconds <= kLongestSong))
        return (error = "the MIDI file lasts longer than 6 hours (damaged delta times?)"), false;

    out.format = (int) format;
    out.tracks = found;
    out.ticksPerQuarter = ticksPerSecond > 0 ? 0 : (int) division;
    out.ticksPerSecond = ticksPerSecond;
    out.tempoChanges = (int) tempos.size();
    return true;
}
} // namespace tes::cli::smf
