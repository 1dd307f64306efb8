/*
 * Turns a byte stream into frame bodies and writes the header that precedes a body. Received bytes
 * go into one buffer, either through append or through appendSpace followed by commit, and
 * nextView cuts frames from its front. The unread bytes lie between start and end; reading only
 * moves start, and appendSpace later reclaims the consumed part.
 */
#include "protocol/Frame.h"

#include <algorithm>
#include <cstring>

namespace tes::sbx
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
    // The memcmp calls read kJuceControlSize bytes, so the length has to match first.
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
    // Shifting gives little-endian order on any host: a body size of 300 is written as 44, 1, 0,
    // 0.
    for (int i = 0; i < 4; ++i)
    {
        header[i] = (std::uint8_t) (kFrameMagic >> (8 * i));
        header[4 + i] = (std::uint8_t) (bodySize >> (8 * i));
    }
}

std::uint8_t* FrameDecoder::appendSpace (std::size_t size)
{
    if (start == end)
        start = end = 0;

    if (capacity - end < size)
    {
        const auto used = end - start;
        if (start > 0 && capacity - used >= size)
        {
            // Enough room once the consumed bytes are dropped.
            std::memmove (buffer.get(), buffer.get() + start, used);
        }
        else
        {
            // With capacity 100, 90 bytes unread and 200 asked for, the new capacity is max (200,
            // 290) = 290.
            const auto newCapacity = std::max (capacity * 2, used + size);
            auto bigger = std::make_unique_for_overwrite<std::uint8_t[]> (newCapacity);
            if (used > 0)
                std::memcpy (bigger.get(), buffer.get() + start, used);
            buffer = std::move (bigger);
            capacity = newCapacity;
        }
        start = 0;
        end = used;
    }
    return buffer.get() + end;
}

void FrameDecoder::append (const void* data, std::size_t size)
{
    if (size == 0)
        return;
    std::memcpy (appendSpace (size), data, size);
    commit (size);
}

bool FrameDecoder::next (juce::MemoryBlock& body)
{
    const std::uint8_t* b = nullptr;
    std::size_t size = 0;
    if (! nextView (b, size))
        return false;
    body.replaceAll (b, size);
    return true;
}

bool FrameDecoder::nextView (const std::uint8_t*& body, std::size_t& bodySize)
{
    for (;;)
    {
        if (end - start < kFrameHeaderSize)
            return false;

        const auto* h = buffer.get() + start;
        const auto magic = readLE32 (h);
        const auto size = readLE32 (h + 4);

        if (magic != kFrameMagic || size > kMaxFrameBody)
        {
            // Counted once, when the hunt begins: five stray bytes before a good header are one
            // desynchronisation, not five.
            if (! hunting)
                ++desyncs;
            hunting = true;
            // The next header may begin at any offset, so the search moves by a single byte.
            ++start;
            continue;
        }

        hunting = false;

        // start still points at the header, so a later call reads it again once more bytes have
        // come.
        if (end - start - kFrameHeaderSize < size)
            return false;

        const auto* b = h + kFrameHeaderSize;
        start += kFrameHeaderSize + size;

        if (size == 0)
        {
            ++zeroSize;
            continue;
        }

        body = b;
        bodySize = size;
        return true;
    }
}
} // namespace tes::sbx
