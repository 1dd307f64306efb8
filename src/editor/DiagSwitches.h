#pragma once

#include <juce_core/juce_core.h>

namespace tes
{
// True when "TES_DIAG_OFF" (read once, split at ",", exact tokens) names key.
bool diagOff (const juce::String& key);
} // namespace tes
