#pragma once

#include <juce_core/juce_core.h>

namespace tes
{
// Text from outside (plugin names, paths, the coordinator's strings) made
// safe for one log line: CR, LF, tab and every other control character
// (C0, DEL, C1) written as an escape ("\r", "\n", "\t", "\x1b", "\u0085"), so
// that no text can end a line or forge the next one. Other text unchanged.
juce::String escapeForLog (const juce::String& text);
} // namespace tes
