#pragma once

// JUCE's framing on the worker pipe: u32 magic, u32 body size (little-endian),
// then the body. A few 8-byte bodies are JUCE's own control messages and never
// reach the protocol layer.

#include "protocol/WireConstants.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tes::sbx
{
enum class JuceControl
{
    none,
    start,
    ping,
    kill
};

// Which JUCE control message a body is (JUCE compares exactly 8 bytes).
JuceControl juceControlOf (const void* body, std::size_t size) noexcept;

void writeFrameHeader (std::uint8_t header[kFrameHeaderSize], std::uint32_t bodySize) noexcept;

// Cuts a byte stream into frame bodies. A header without the magic counts as
// one desynchronisation; the decoder then hunts for the next magic so that a
// damaged stream is reported, not silently misread.
class FrameDecoder
{
public:
    void append (const void* data, std::size_t size);
    // Room for up to size more bytes, to read into directly; commit says how
    // many were written there.
    std::uint8_t* appendSpace (std::size_t size);
    void commit (std::size_t used) noexcept { end += used; }

    // Moves the next complete body into `body`; false when none is complete.
    // Zero-size frames are consumed and counted but never returned (JUCE never
    // delivers them either).
    bool next (juce::MemoryBlock& body);
    // The same without a copy: body points into the decoder's buffer and stays
    // valid until the next append, appendSpace or next call.
    bool nextView (const std::uint8_t*& body, std::size_t& size);

    std::size_t desyncCount() const noexcept { return desyncs; }
    std::size_t zeroSizeFrames() const noexcept { return zeroSize; }
    std::size_t bufferedBytes() const noexcept { return end - start; }

private:
    // Not a std::vector: growing it would zero the space a read then fills.
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t capacity = 0;
    std::size_t start = 0, end = 0;
    std::size_t desyncs = 0;
    std::size_t zeroSize = 0;
    bool hunting = false;
};
} // namespace tes::sbx
