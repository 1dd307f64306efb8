#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tes::resources
{
// The embedded IBM Plex Sans faces, each made once from the program's own
// data; null when the resource is missing or does not load.
juce::Typeface::Ptr plexSansRegular();
juce::Typeface::Ptr plexSansSemiBold();
} // namespace tes::resources
