#pragma once

#include "themes/ThemeManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class TypingModeChip;

// A picture of themes: every colour token as a swatch with its name and hex
// value, grouped by family, then the worker's own title-bar chips in their
// faces and its preset menu, drawn by the same code as in the editor.
namespace tes::themes::preview
{
inline constexpr int kMargin = 20;
inline constexpr int kColumns = 8;
inline constexpr int kCellWidth = 150;
inline constexpr int kSwatchWidth = 142;
inline constexpr int kSwatchHeight = 26;
inline constexpr int kCellHeight = 58; // swatch, name, hex value
inline constexpr int kThemeHeaderHeight = 36;
inline constexpr int kFamilyHeaderHeight = 18;
inline constexpr int kPillsHeight = 280; // the chip band and the preset menu
inline constexpr int kPillsBand = 40;
inline constexpr int kCheckerSize = 8;
inline const juce::Colour kCheckerLight { 0xffffffff }, kCheckerDark { 0xffc8c8c8 };

// The family a token is grouped under: its name up to the first capital.
juce::String familyOf (const juce::String& tokenName);

// Where token `tokenIndex` (registry order) of the `section`-th theme lies.
juce::Rectangle<int> swatchBounds (int section, int tokenIndex);
int sectionHeight();
juce::Rectangle<int> imageBounds (int sections);

// The chips of the preview's row, made as the worker makes its own, each in
// the face it is shown with; where chip `index` lies in a section.
std::vector<std::unique_ptr<TypingModeChip>> sampleChips();
int chipCount();
juce::Rectangle<int> chipBounds (int section, int index);
// The preset menu shown: the worker's menu for two presets of the user's
// (the first one shown) and three programs.
juce::PopupMenu sampleMenu();
// "#rrggbb", or "#aarrggbb" when not opaque, as the colour files write them.
juce::String hexOf (juce::Colour c);

// Draws one section per manager, each with its own current theme, fonts and
// menu look.
juce::Image render (const std::vector<const ThemeManager*>& managers);
} // namespace tes::themes::preview
