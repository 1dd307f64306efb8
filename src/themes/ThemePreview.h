#pragma once

#include "themes/ThemeManager.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

// A picture of themes: every colour token as a named swatch grouped by
// family, then chip faces and a preset menu drawn with the pill look.
namespace tes::themes::preview
{
inline constexpr int kMargin = 20;
inline constexpr int kColumns = 8;
inline constexpr int kCellWidth = 150;
inline constexpr int kSwatchWidth = 142;
inline constexpr int kSwatchHeight = 26;
inline constexpr int kCellHeight = 44;
inline constexpr int kThemeHeaderHeight = 36;
inline constexpr int kFamilyHeaderHeight = 18;
inline constexpr int kPillsHeight = 150;
inline constexpr int kCheckerSize = 8;
inline const juce::Colour kCheckerLight { 0xffffffff }, kCheckerDark { 0xffc8c8c8 };

// The family a token is grouped under: its name up to the first capital.
juce::String familyOf (const juce::String& tokenName);

// Where token `tokenIndex` (registry order) of the `section`-th theme lies.
juce::Rectangle<int> swatchBounds (int section, int tokenIndex);
int sectionHeight();
juce::Rectangle<int> imageBounds (int sections);

// Draws one section per manager, each with its own current theme, fonts and
// menu look.
juce::Image render (const std::vector<const ThemeManager*>& managers);
} // namespace tes::themes::preview
