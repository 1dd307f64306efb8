#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace tes::sbx
{
// Reads the little-endian fields of one message. Reading past the end is not
// an error: missing numbers read 0, missing texts read empty.
class MessageReader
{
public:
    MessageReader (const void* data, std::size_t size) noexcept
        : p (static_cast<const std::uint8_t*> (data)), n (size) {}

    std::size_t position() const noexcept { return pos; }
    std::size_t size() const noexcept { return n; }
    std::size_t remaining() const noexcept { return n - pos; }
    const std::uint8_t* data() const noexcept { return p; }
    const std::uint8_t* current() const noexcept { return p + pos; }

    std::uint8_t readU8() noexcept;
    bool readBool() noexcept { return readU8() != 0; }
    std::int32_t readI32() noexcept { return (std::int32_t) readU32(); }
    std::uint32_t readU32() noexcept;
    std::uint64_t readU64() noexcept;
    float readF32() noexcept;
    double readF64() noexcept;
    // UTF-8 up to the next 0 byte (or the end), which is consumed.
    juce::String readString();

    // Consumes count bytes when all of them are present; false (and nothing
    // consumed) otherwise.
    bool skip (std::size_t count) noexcept;
    void limitTo (std::size_t newSize) noexcept { if (newSize < n) n = newSize; if (pos > n) pos = n; }

private:
    const std::uint8_t* p;
    std::size_t n;
    std::size_t pos = 0;
};
} // namespace tes::sbx
