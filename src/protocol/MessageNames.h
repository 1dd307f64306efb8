#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace tes::sbx
{
// Name of a message type ("LoadPlugin", "Hello", ...), or "type <n>".
juce::String typeName (std::uint8_t type);

// One line describing a worker message, for tools and failure output.
juce::String describe (const juce::MemoryBlock& m);
} // namespace tes::sbx
