/*
 * Computes a non-cryptographic hash over message bytes and writes or checks it as a 12-byte
 * trailer. The long seal must end its message and holds the full hash; the short one sits at a
 * position the reader supplies, trades half the hash for a version, and may have bytes after it.
 * Both hash only what precedes the magic.
 */
#include "protocol/Seal.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace tes::sbx
{
namespace
{
constexpr std::uint64_t kOffset = 0x14650fb0739d0383ull;
constexpr std::uint64_t kPrime = 0x100000001b3ull;

std::uint64_t readLE64 (const std::uint8_t* p) noexcept
{
    std::uint64_t v = 0;
    // Starts at the highest byte so that p[0] ends up lowest, whatever the host's byte order or
    // the pointer's alignment.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::uint32_t readLE32 (const std::uint8_t* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}
} // namespace

std::uint64_t sealHash (const void* data, std::size_t size) noexcept
{
    auto* p = static_cast<const std::uint8_t*> (data);
    std::uint64_t h = kOffset;
    std::size_t i = 0;

    // Whole 8-byte words are mixed first and leftover bytes singly, so 12 bytes take one word step
    // and four byte steps. Empty input returns kOffset.
    for (; i + 8 <= size; i += 8)
    {
        h ^= readLE64 (p + i);
        h *= kPrime;
    }

    for (; i < size; ++i)
    {
        h ^= p[i];
        h *= kPrime;
    }

    return h;
}

void appendLongSeal (juce::MemoryOutputStream& out)
{
    // The hash is taken before the magic is written; otherwise the trailer would be part of its
    // own hash.
    const auto h = sealHash (out.getData(), out.getDataSize());
    out.writeInt (kSealMagic);
    out.writeInt64 ((juce::int64) h);
}

void appendShortSeal (juce::MemoryOutputStream& out, std::int32_t version, std::uint32_t corruptMask)
{
    const auto h = sealHash (out.getData(), out.getDataSize());
    out.writeInt (kSealMagic);
    out.writeInt (version);
    out.writeInt ((int) ((std::uint32_t) (h & 0xffffffffu) ^ corruptMask));
}

std::size_t checkLongSeal (const void* data, std::size_t size) noexcept
{
    // A message of only a seal is refused too, so 0 can stand for failure without being a real
    // length.
    if (size <= kSealSize)
        return 0;

    auto* p = static_cast<const std::uint8_t*> (data);
    const auto trailer = size - kSealSize;

    if ((std::int32_t) readLE32 (p + trailer) != kSealMagic)
        return 0;

    if (sealHash (p, trailer) != readLE64 (p + trailer + 4))
        return 0;

    return trailer;
}

ShortSeal readShortSeal (const void* data, std::size_t size, std::size_t pos) noexcept
{
    ShortSeal s;
    // Testing pos first keeps size - pos from wrapping round to a huge value.
    if (pos > size || size - pos < kSealSize)
        return s;

    auto* p = static_cast<const std::uint8_t*> (data);

    if ((std::int32_t) readLE32 (p + pos) != kSealMagic)
        return s;

    s.present = true;
    s.version = (std::int32_t) readLE32 (p + pos + 4);
    s.hashMatches = (std::uint32_t) (sealHash (p, pos) & 0xffffffffu) == readLE32 (p + pos + 8);
    return s;
}

bool checkShortSeal (const void* data, std::size_t size, std::size_t pos) noexcept
{
    const auto s = readShortSeal (data, size, pos);
    // Newer versions pass as well; only those below kSealVersion are refused.
    return s.present && s.hashMatches && s.version >= kSealVersion;
}
} // namespace tes::sbx
