#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace tes::sbx
{
// Text from bytes that come from outside (the pipe, settings files). JUCE
// takes UTF-8 as it is and some of its string operations walk backwards over
// a malformed sequence past the start of the text; every malformed byte is
// replaced by U+FFFD here, so all later string work sees valid UTF-8.
juce::String utf8Text (const char* data, std::size_t size);

// A text file read with the same rule; empty when it cannot be read.
juce::String loadTextFile (const juce::File& file);
} // namespace tes::sbx
