/*
 * Turns a byte stream back into message bodies and builds the eight-byte header, magic then body
 * size, that goes before each one. Received bytes are appended in pieces of any length, and next
 * is called until it returns false, because one piece can complete several frames. Both work on
 * one buffer, where start marks the first byte not yet consumed. Bytes that form no acceptable
 * header are skipped one at a time until one fits.
 */
#include "coordinator/Frame.h"

#include <cstring>

namespace tes::coord
{
namespace
{
std::uint32_t readLE32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}
} // namespace

JuceControl juceControlOf (const void* body, std::size_t size) noexcept
{
    if (size != kJuceControlSize)
        return JuceControl::none;
    if (std::memcmp (body, kJucePingBody, kJuceControlSize) == 0)
        return JuceControl::ping;
    if (std::memcmp (body, kJuceStartBody, kJuceControlSize) == 0)
        return JuceControl::start;
    if (std::memcmp (body, kJuceKillBody, kJuceControlSize) == 0)
        return JuceControl::kill;
    return JuceControl::none;
}

void writeFrameHeader (std::uint8_t header[kFrameHeaderSize], std::uint32_t bodySize) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        // Lowest byte first, as readLE32 expects: a body size of 258 is written as 2, 1, 0, 0.
        header[i] = (std::uint8_t) (kFrameMagic >> (8 * i));
        header[4 + i] = (std::uint8_t) (bodySize >> (8 * i));
    }
}

void FrameDecoder::append (const void* data, std::size_t size)
{
    if (size == 0)
        return;
    compact();
    auto* p = static_cast<const std::uint8_t*> (data);
    buffer.insert (buffer.end(), p, p + size);
}

void FrameDecoder::compact()
{
    // Dropping consumed bytes only once they dominate keeps appends cheap.
    if (start > 0 && (start == buffer.size() || start > 65536))
    {
        buffer.erase (buffer.begin(), buffer.begin() + (std::ptrdiff_t) start);
        start = 0;
    }
}

bool FrameDecoder::next (juce::MemoryBlock& body)
{
    for (;;)
    {
        if (buffer.size() - start < kFrameHeaderSize)
            return false;

        const auto* h = buffer.data() + start;
        const auto magic = readLE32 (h);
        const auto size = readLE32 (h + 4);

        if (magic != kFrameMagic || size > kMaxFrameBody)
        {
            // A run of bad bytes counts as one desync however long it is, because hunting stays
            // set, even across calls, until a header is accepted.
            if (! hunting)
                ++desyncs;
            hunting = true;
            ++start;
            continue;
        }

        hunting = false;

        // start still points at the header, so the next call reads it again once more bytes have
        // arrived.
        if (buffer.size() - start - kFrameHeaderSize < size)
            return false;

        const auto* b = h + kFrameHeaderSize;
        start += kFrameHeaderSize + size;

        if (size == 0)
        {
            ++zeroSize;
            continue;
        }

        body.replaceAll (b, size);
        return true;
    }
}
} // namespace tes::coord
