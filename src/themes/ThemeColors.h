#pragma once

#include "themes/ThemeTokens.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

// One complete theme: identity, the colour tokens and the style fields the
// worker's own surfaces read.
struct ThemeColors
{
    juce::String id;
    juce::String displayName;
    juce::String fontFamily;

#define TES_THEME_TOKEN_MEMBER(name) juce::Colour name;
    TES_THEME_TOKENS (TES_THEME_TOKEN_MEMBER)
#undef TES_THEME_TOKEN_MEMBER

    std::array<juce::String, 36> trackColourPresets;

    struct Radius
    {
        float step = 2.0f, xs = 2.0f, sm = 3.0f, md = 4.0f, lg = 6.0f, widget = 6.0f;
    } radius;

    float outlineWidth = 1.0f;
    bool strongText = false;
    bool chipStyle = false;
    int skylightBars = 0;
    float chipRadius = -1.0f;
    float panelMenus = 0.0f;

    struct { float softness = 0.0f; } shadow;
    struct { float strength = 0.0f; } glow;

    ThemeColors();

    // The outline of a title-bar chip: a plain rounded rectangle, or with
    // chipStyle the uneven hand-drawn corners.
    juce::Path chipPath (juce::Rectangle<float> area, float cornerSize) const;
};

struct ThemeTokenEntry
{
    const char* name;
    juce::Colour ThemeColors::* field;
};

inline constexpr int kThemeTokenCount = 0
#define TES_THEME_TOKEN_COUNT(name) + 1
    TES_THEME_TOKENS (TES_THEME_TOKEN_COUNT)
#undef TES_THEME_TOKEN_COUNT
    ;

// Every token in registry order; built once.
const std::vector<ThemeTokenEntry>& themeTokenRegistry();

// The token of that exact name, or nullptr.
juce::Colour ThemeColors::* findThemeToken (juce::StringRef name);

// The 36 track colours every built-in theme offers, as AARRGGBB text.
const std::array<juce::String, 36>& defaultTrackColourPresets();
