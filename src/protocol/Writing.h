#pragma once

// Shared by the encoders of both directions; not part of the protocol's face.

#include "protocol/MsgType.h"

#include <juce_core/juce_core.h>

namespace tes::sbx::detail
{
inline juce::MemoryOutputStream& start (juce::MemoryOutputStream& out, MsgType type)
{
    out.writeByte ((char) toByte (type));
    return out;
}

// The type byte, then whatever body writes. initialSize is a hint only.
template <typename Fn>
juce::MemoryBlock build (MsgType type, std::size_t initialSize, Fn&& body)
{
    juce::MemoryOutputStream out (initialSize);
    start (out, type);
    body (out);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock withU8 (MsgType type, std::uint8_t v)
{
    return build (type, 2, [v] (auto& out) { out.writeByte ((char) v); });
}

inline juce::MemoryBlock withBool (MsgType type, bool v) { return withU8 (type, v ? 1 : 0); }

inline juce::MemoryBlock typeOnly (MsgType type)
{
    const char byte = (char) toByte (type);
    return juce::MemoryBlock (&byte, 1);
}

inline std::uint8_t typeOf (const void* data, std::size_t size) noexcept
{
    return size > 0 ? static_cast<const std::uint8_t*> (data)[0] : 0;
}
} // namespace tes::sbx::detail
