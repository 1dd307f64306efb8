#pragma once

#include "themes/ThemeColors.h"

#include <array>

// The four built-in themes, each built complete and deterministically.
ThemeColors buildWireframe();
ThemeColors buildPocketGear();
ThemeColors buildPocketGearHighContrast();
ThemeColors buildTransitNight();

// WCAG 2 contrast ratio of two colours (alpha ignored), single precision.
float pocketGearContrast (juce::Colour a, juce::Colour b);
// Inks for a tool band: 0 text, 1 button face, 2 deeper face, 3 dim text, 4 edge.
std::array<juce::Colour, 5> pocketGearBandInks (juce::Colour band);
// Tones of a recoloured side panel (0..4 faces and bezels, 5..7 inks) over a page.
std::array<juce::Colour, 8> pocketGearPanelTones (juce::Colour panel, juce::Colour page);

namespace tes::themes
{
// WCAG 2 relative luminance, single precision.
float luminance (juce::Colour c);
// Contrast of a colour against a given luminance.
float contrastAgainst (juce::Colour c, float otherLuminance);
juce::Colour towardsWhite (juce::Colour c, float t);
juce::Colour towardsBlack (juce::Colour c, float t);
// Opaque HSB colour with the hue wrapped into 0..1 and s, b limited to 0..1.
juce::Colour hsb (float h, float s, float b);
// Channel-wise a + t (b - a), rounded half to even, opaque.
juce::Colour mix (juce::Colour a, juce::Colour b, float t);
// The accent-derived dark rows and slices of Pocket Gear for an accent colour.
void applyAccentShades (ThemeColors& theme, juce::Colour accent);
} // namespace tes::themes
