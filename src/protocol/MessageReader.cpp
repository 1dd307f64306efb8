/*
 * Decodes message fields one at a time from a borrowed byte range, moving pos forward as it goes.
 * The methods keep pos at or below n, so n - pos cannot wrap around. The bytes are not copied and
 * must outlive the reader.
 */
#include "protocol/MessageReader.h"

#include "protocol/Utf8.h"

#include <cstring>

namespace tes::sbx
{
std::uint8_t MessageReader::readU8() noexcept
{
    if (pos >= n)
        return 0;
    return p[pos++];
}

std::uint32_t MessageReader::readU32() noexcept
{
    if (n - pos < 4)
    {
        // Dropping the leftover bytes keeps later fields from picking them up: with 3 bytes left,
        // this returns 0 and so does a readU8 after it.
        pos = n;
        return 0;
    }
    const auto* q = p + pos;
    pos += 4;
    return (std::uint32_t) q[0] | ((std::uint32_t) q[1] << 8) | ((std::uint32_t) q[2] << 16) | ((std::uint32_t) q[3] << 24);
}

std::uint64_t MessageReader::readU64() noexcept
{
    if (n - pos < 8)
    {
        pos = n;
        return 0;
    }
    std::uint64_t v = 0;
    // Starts with the highest byte, which is stored last.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[pos + (std::size_t) i];
    pos += 8;
    return v;
}

float MessageReader::readF32() noexcept
{
    const auto bits = readU32();
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

double MessageReader::readF64() noexcept
{
    const auto bits = readU64();
    double d;
    std::memcpy (&d, &bits, sizeof d);
    return d;
}

juce::String MessageReader::readString()
{
    if (pos >= n)
        return {};

    const auto* start = p + pos;
    const auto* end = static_cast<const std::uint8_t*> (std::memchr (start, 0, n - pos));
    const auto len = end != nullptr ? (std::size_t) (end - start) : n - pos;
    // Steps over the terminator too, if there was one.
    pos += len + (end != nullptr ? 1 : 0);

    return utf8Text (reinterpret_cast<const char*> (start), len);
}

bool MessageReader::skip (std::size_t count) noexcept
{
    if (n - pos < count)
        return false;
    pos += count;
    return true;
}
} // namespace tes::sbx
