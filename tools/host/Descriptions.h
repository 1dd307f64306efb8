#pragma once

// Plugin descriptions as the worker sends them (juce::PluginDescription XML),
// read into the API's plain type.

#include "tessivar/types.h"

#include <string>
#include <vector>

namespace tessivar::detail
{
PluginDescription describe (const std::string& xml);
// The names a type answers to: its own (descriptive) name, then the
// description's name (a VST2 plugin's file name), trimmed, without repeats.
std::vector<std::string> typeNames (const PluginDescription& d);
} // namespace tessivar::detail
