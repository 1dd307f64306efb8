/*
 * Supplies the colours a theme starts from, the table of its tokens and the shared track palette.
 * The table is generated from the same token macro that declares the members, so a new token
 * reaches the name lookup without a second list to maintain. Table, lookup index and palette are
 * each built on first use and then shared.
 */
#include "themes/ThemeColors.h"

#include <unordered_map>

ThemeColors::ThemeColors()
{
    // Tokens not assigned here start as JUCE's default transparent black until a theme builder
    // sets them.
    waveStyle1Low = juce::Colour (0xffd9453e);
    waveStyle1Mid = juce::Colour (0xff43b654);
    waveStyle1High = juce::Colour (0xff5aa8e8);
    waveStyle2Low = juce::Colour (0xff2f6df0);
    waveStyle2Mid = juce::Colour (0xffe6a53a);
    waveStyle2High = juce::Colour (0xffe8ecf2);
    dialogBand = juce::Colour (0xff8b1e2d);
    dialogBandInk = juce::Colour (0xfff2f7fa);
    dialogAccent = juce::Colour (0xffe5d3af);
    dialogAccentInk = juce::Colour (0xff141210);
}

const std::vector<ThemeTokenEntry>& themeTokenRegistry()
{
    static const std::vector<ThemeTokenEntry> registry {
#define TES_THEME_TOKEN_ENTRY(name) ThemeTokenEntry { #name, &ThemeColors::name },
        TES_THEME_TOKENS (TES_THEME_TOKEN_ENTRY)
#undef TES_THEME_TOKEN_ENTRY
    };
    return registry;
}

juce::Colour ThemeColors::* findThemeToken (juce::StringRef name)
{
    static const auto index = []
    {
        // Keys are std::string so that the lookup compares text rather than pointers; the match is
        // case-sensitive.
        std::unordered_map<std::string, juce::Colour ThemeColors::*> m;
        for (const auto& e : themeTokenRegistry())
            m.emplace (e.name, e.field);
        return m;
    }();
    const auto it = index.find (std::string (name.text.getAddress()));
    return it == index.end() ? nullptr : it->second;
}

const std::array<juce::String, 36>& defaultTrackColourPresets()
{
    static const std::array<juce::String, 36> presets {
        "fffdb4f6", "fffebcda", "ffffc2ca", "fffcc9c0", "fffdcdb3", "ffffd19d", "ffffd663", "ffe3e41b", "ffadf353",
        "ff5ffc8e", "ff1cf9c5", "ff27f1e9", "ff57e8ff", "ff94dbfd", "ffaad3fe", "ffbcccfd", "ffcdc6fc", "ffe2befe",
        "ffe76ede", "fffd67b8", "ffff7490", "ffff7f6c", "ffff8739", "ffec980c", "ffd3a813", "ffb5b513", "ff81c404",
        "ff16cc61", "ff05c69b", "ff07c0b8", "ff1fb9ce", "ff12b2e9", "ff4ba7fe", "ff7d9bff", "ffa28dfd", "ffc978fe"
    };
    return presets;
}
