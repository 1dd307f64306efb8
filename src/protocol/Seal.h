#pragma once

#include <cstddef>
#include <cstdint>

namespace juce { class MemoryOutputStream; }

namespace tes::sbx
{
constexpr std::int32_t kSealMagic = 0x4c414553; // "SEAL"
constexpr std::size_t kSealSize = 12;
constexpr std::int32_t kSealVersion = 2;

// Word-wise FNV-1a variant; detects truncation and misplacement, carries no key.
std::uint64_t sealHash (const void* data, std::size_t size) noexcept;

// Appends magic + 64-bit hash of everything written so far.
void appendLongSeal (juce::MemoryOutputStream& out);
// Appends magic + version + low 32 bits of the hash of everything written so far.
void appendShortSeal (juce::MemoryOutputStream& out, std::int32_t version = kSealVersion);

// Effective size of a message that must end in a long seal: size - 12 when the
// trailer matches, else 0.
std::size_t checkLongSeal (const void* data, std::size_t size) noexcept;

// Short seal check at read position pos of a message of the given size:
// true exactly when 12+ bytes follow, the magic, hash and a version >= 2 match.
bool checkShortSeal (const void* data, std::size_t size, std::size_t pos) noexcept;
} // namespace tes::sbx
