/*
 * Turns outside bytes into a JUCE string in two passes: the first measures the valid prefix, the
 * second runs only when that prefix ends at a malformed byte and builds a repaired copy. Both
 * passes step by validSequence and end the text at a zero byte or at size, whichever comes first.
 */
#include "protocol/Utf8.h"

#include <cstdint>
#include <string>

namespace tes::sbx
{
namespace
{
// Length of the well-formed sequence at p (1 to 4), or 0.
std::size_t validSequence (const std::uint8_t* p, std::size_t left) noexcept
{
    const auto b0 = p[0];
    if (b0 < 0x80)
        return 1;

    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xbf;
    // Lead bytes 0xc0 and 0xc1 are left out because they could only start overlong forms; the
    // raised lo for 0xe0 and 0xf0 shuts out the others, and hi for 0xf4 stops at U+10FFFF.
    if (b0 >= 0xc2 && b0 <= 0xdf)      len = 2;
    else if (b0 == 0xe0)               { len = 3; lo = 0xa0; }
    else if (b0 >= 0xe1 && b0 <= 0xec) len = 3;
    else if (b0 == 0xed)               { len = 3; hi = 0x9f; } // no surrogates
    else if (b0 >= 0xee && b0 <= 0xef) len = 3;
    else if (b0 == 0xf0)               { len = 4; lo = 0x90; }
    else if (b0 >= 0xf1 && b0 <= 0xf3) len = 4;
    else if (b0 == 0xf4)               { len = 4; hi = 0x8f; }
    else                               return 0;

    // The length test must come first: it keeps p[1] and the loop below inside the buffer.
    if (left < len || p[1] < lo || p[1] > hi)
        return 0;
    for (std::size_t i = 2; i < len; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 0;
    return len;
}
} // namespace

juce::String utf8Text (const char* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const auto* p = reinterpret_cast<const std::uint8_t*> (data);
    std::size_t i = 0;

    // The common case: already valid, no copy needed.
    while (i < size && p[i] != 0)
    {
        const auto n = validSequence (p + i, size - i);
        if (n == 0)
            break;
        i += n;
    }
    if (i == size || p[i] == 0)
        return juce::String::fromUTF8 (data, (int) i);

    std::string clean (data, i);
    while (i < size && p[i] != 0)
    {
        const auto n = validSequence (p + i, size - i);
        if (n == 0)
        {
            // One mark per byte, then a retry at the next: e2 82 41 gives two marks and "A".
            clean += "\xef\xbf\xbd";
            ++i;
        }
        else
        {
            clean.append (data + i, n);
            i += n;
        }
    }
    return juce::String::fromUTF8 (clean.data(), (int) clean.size());
}

juce::String loadTextFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return {};
    return utf8Text (static_cast<const char*> (bytes.getData()), bytes.getSize());
}
} // namespace tes::sbx
