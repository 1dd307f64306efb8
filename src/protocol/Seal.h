#pragma once

#include "protocol/WireConstants.h"

#include <cstddef>
#include <cstdint>

namespace juce { class MemoryOutputStream; }

namespace tes::sbx
{

// Word-wise FNV-1a variant; detects truncation and misplacement, carries no key.
std::uint64_t sealHash (const void* data, std::size_t size) noexcept;

// Appends magic + 64-bit hash of everything written so far.
void appendLongSeal (juce::MemoryOutputStream& out);
// Appends magic + version + low 32 bits of the hash of everything written so far.
// corruptMask flips bits of the hash, for tests of the check.
void appendShortSeal (juce::MemoryOutputStream& out, std::int32_t version = kSealVersion, std::uint32_t corruptMask = 0);

// Effective size of a message that must end in a long seal: size - 12 when the
// trailer matches, else 0.
std::size_t checkLongSeal (const void* data, std::size_t size) noexcept;

// Short seal check at read position pos of a message of the given size:
// true exactly when 12+ bytes follow, the magic, hash and a version >= 2 match.
bool checkShortSeal (const void* data, std::size_t size, std::size_t pos) noexcept;

// The parts of a short seal at pos: present when 12+ bytes with the magic follow.
struct ShortSeal
{
    bool present = false;
    std::int32_t version = 0;
    bool hashMatches = false;
};
ShortSeal readShortSeal (const void* data, std::size_t size, std::size_t pos) noexcept;
} // namespace tes::sbx
