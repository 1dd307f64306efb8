/*
 * Settles the process's theme in a single pass at construction. The constructor picks a built-in
 * theme, reads the small settings files into the public fields, and then changes `current` in a
 * fixed order: app colours, per-token overrides, the display transform, and last the radius,
 * shadow and glow values. Each step works on what the one before it left, so reordering them
 * changes the result. Colour steps walk the token registry, so a new token is covered without
 * edits here.
 */
#include "themes/ThemeManager.h"

#include "app/DevFlags.h"
#include "app/SettingsFile.h"
#include "diagnostics/TessivarLogger.h"
#include "themes/BuiltinThemes.h"

#include <cmath>
#include <optional>

using namespace tes::themes;

namespace
{
// An empty result means there is no file text at all, which the constructor tells apart from an
// empty design.txt; readSetting() folds both into an empty string.
std::optional<juce::String> readFile (const juce::File& folder, const char* name, std::size_t maxBytes,
                                      const ThemeManager::LogSink& log)
{
    if (folder == juce::File())
        return std::nullopt;
    return tes::settingsfile::readText (folder.getChildFile (name), maxBytes, log);
}

juce::String readSetting (const juce::File& folder, const char* name, std::size_t maxBytes, const ThemeManager::LogSink& log)
{
    return readFile (folder, name, maxBytes, log).value_or (juce::String()).trim();
}

// Text that is not a finite number reads as 0, like text that is no number
// at all: "nan" or "inf" must not pass the limits that follow.
float numberIn (const juce::String& text)
{
    const auto v = text.getFloatValue();
    return std::isfinite (v) ? v : 0.0f;
}

bool isLowerWord (const juce::String& s, int maxLength)
{
    return s.isNotEmpty() && s.length() <= maxLength && s.containsOnly ("abcdefghijklmnopqrstuvwxyz");
}

bool isHexWord (const juce::String& s, int maxLength)
{
    return s.isNotEmpty() && s.length() <= maxLength && s.containsOnly ("0123456789abcdefABCDEF");
}
} // namespace

// Built on the first call, so the settings folder and the flag are looked up then and not again.
ThemeManager& ThemeManager::get()
{
    static ThemeManager instance (tes::settingsDirectory(), tes::DevFlags::themes(),
                                  [] (const juce::String& line) { TessivarLogger::getInstance().log (line); });
    return instance;
}

juce::String ThemeManager::appColourKey (int index)
{
    static const char* const names[] = { "topbar", "accent", "background", "sidepanel", "rulernotches" };
    return index >= 0 && index < 5 ? names[index] : "";
}

// The key is the text before the first "=", the value the text after the first "#". "accent =
// #3fd2c7" gives key "accent", value "3fd2c7" and an opaque colour. A value of five characters or
// fewer is refused, and then `colour` stays untouched although `key` and `value` are already
// written.
bool ThemeManager::parseColourLine (const juce::String& line, juce::String& key, juce::String& value, juce::Colour& colour)
{
    key = line.contains ("=") ? line.upToFirstOccurrenceOf ("=", false, false).trim() : line.trim();
    value = line.contains ("#") ? line.fromFirstOccurrenceOf ("#", false, false).trim() : juce::String();
    if (key.isEmpty() || value.length() <= 5)
        return false;

    // Six digits carry no alpha, so full opacity goes in front: "3fd2c7" becomes "FF3fd2c7".
    const auto digits = value.length() == 6 ? "FF" + value : value;
    juce::uint32 argb = 0;
    // Each hex digit pushes the earlier ones up four bits; with more than eight digits the first
    // ones fall off the top and the last eight count.
    for (auto p = digits.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto d = juce::CharacterFunctions::getHexDigitValue (*p);
        if (d >= 0)
            argb = (argb << 4) | (juce::uint32) d;
    }
    colour = juce::Colour (argb);
    return true;
}

ThemeManager::ThemeManager (const juce::File& folder, bool themesFlag, LogSink log, const juce::String& forcedThemeId)
{
    themes = { { "wireframe", "Wireframe", buildWireframe },
               { "pocket-gear", "Pocket Gear", buildPocketGear },
               { "pocket-gear-hc", "Pocket Gear (high contrast)", buildPocketGearHighContrast },
               { "transit-night", "Transit Night", buildTransitNight } };
    // The fallback for an empty or unknown id, and for a theme the flag below holds back.
    current = buildPocketGear();

    const auto themeId = forcedThemeId.isNotEmpty()
                             ? forcedThemeId
                             : readSetting (folder, "theme.txt", tes::settingsfile::kSmallFileBytes, log);
    // A preview must be able to show every built-in theme, so a forced id also lifts the flag
    // check.
    if (forcedThemeId.isNotEmpty())
        themesFlag = true;
    if (themeId.isNotEmpty())
    {
        for (const auto& e : themes)
        {
            if (e.id != themeId)
                continue;
            auto chosen = e.build();
            if (chosen.skylightBars == 1 || themesFlag)
                current = std::move (chosen);
            else
                log ("[Theme] theme.txt names '" + themeId
                     + "' - a classic-bar theme (no skylight) this build does not offer; Pocket Gear instead (the \"themes\" dev flag shows it)");
            break;
        }
    }

    // An empty or absent file keeps the default from the header. Other text is limited, so "5"
    // gives 1.6 and "abc", read as 0, gives 0.7.
    if (const auto g = readSetting (folder, "display-gamma.txt", tes::settingsfile::kSmallFileBytes, log); g.isNotEmpty())
        displayGamma = juce::jlimit (0.7f, 1.6f, numberIn (g));
    if (const auto w = readSetting (folder, "wavestyle.txt", tes::settingsfile::kSmallFileBytes, log); w.isNotEmpty())
        waveStyle = juce::jlimit (0, 2, w.getIntValue());
    if (const auto f = readSetting (folder, "fontstyle.txt", tes::settingsfile::kSmallFileBytes, log); f.isNotEmpty())
        fontStyle = juce::jlimit (0, 1, f.getIntValue());

    colourOverrides.clear();
    for (const auto& line : juce::StringArray::fromLines (readSetting (folder, "colors.txt", tes::settingsfile::kListFileBytes, log)))
    {
        juce::String key, value;
        juce::Colour c;
        if (parseColourLine (line, key, value, c))
            colourOverrides[key] = c;
    }

    readAppColours (readSetting (folder, "app-colors.txt", tes::settingsfile::kListFileBytes, log));

    designTokens.clear();
    if (const auto design = readFile (folder, "design.txt", tes::settingsfile::kListFileBytes, log))
    {
        readDesign (*design);
        log ("[Design] design.txt loaded: " + juce::String ((int) designTokens.size()) + " override(s)");
    }

    // recolour() compares against fixed colours such as #3fd2c7, so it runs for this one theme id;
    // the app colours are still parsed and kept under the others.
    if (! appColours.empty() && current.id == "pocket-gear")
        recolour();

    // Placed after recolour() so that a colour named in colors.txt wins over one derived from an
    // app colour. Walking the registry passes over keys that name no token.
    for (const auto& e : themeTokenRegistry())
        if (const auto it = colourOverrides.find (e.name); it != colourOverrides.end())
            current.*(e.field) = it->second;

    // Comes after the overrides, so those colours are transformed as well.
    applyDisplayTransform (log);
    applyDesignValues();
}

void ThemeManager::readAppColours (const juce::String& text)
{
    appColours.clear();
    extraAppColours.clear();
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        juce::String key, value;
        juce::Colour c;
        if (! parseColourLine (line, key, value, c))
            continue;

        int index = -1;
        for (int i = 0; i < 5; ++i)
            if (key == appColourKey (i))
                index = i;

        // A key outside the five known ones is kept as text in the form it is written in the file.
        // Up to 16 such entries are held, and an exact repeat is dropped, while the same key with
        // another value is a new entry.
        if (index < 0)
        {
            const auto entry = key + " = #" + value;
            if (isLowerWord (key, 24) && isHexWord (value, 8) && extraAppColours.size() <= 15
                && ! extraAppColours.contains (entry))
                extraAppColours.add (entry);
            continue;
        }

        c = c.withAlpha ((juce::uint8) 0xff);
        if (index == 1) // accent: readable against the darkest surfaces
        {
            // With the WCAG ratio, 5.0 against this luminance needs a colour luminance of about
            // 0.22. Darker accents are lightened step by step, at most 24 times.
            for (int i = 0; i < 24 && contrastAgainst (c, 0.003934847f) < 5.0f; ++i)
                c = towardsWhite (c, 0.08f);
        }
        else if (index == 2) // background: kept dark
        {
            // The limit is 76.5, so a largest channel of 76 passes and 77 is pulled down to
            // brightness 0.3 with hue and saturation kept.
            if (std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) > 0.3f * 255.0f)
                c = hsb (c.getHue(), c.getSaturation(), 0.3f);
        }
        else if (index == 3) // side panel: its inks must stay readable
        {
            // Darkens until both a light ink of the given luminance and the panel's own ink reach
            // 4.5 to 1. The tones are worked out anew in each round because that ink depends on
            // the panel colour. After 60 rounds the last colour stands.
            for (int i = 0; i < 60; ++i)
            {
                const auto tones = pocketGearPanelTones (c, juce::Colour (0xff1a1d20));
                if (std::min (contrastAgainst (c, 0.82115877f), pocketGearContrast (c, tones[5])) >= 4.5f)
                    break;
                c = towardsBlack (c, 0.08f);
            }
        }
        // A later line for the same key replaces the earlier one.
        appColours[index] = c;
    }
}

void ThemeManager::readDesign (const juce::String& text)
{
    for (auto line : juce::StringArray::fromLines (text))
    {
        // Here "#" starts a remark, unlike in the colour files: "radius.md = 6 # rounder" stores
        // 6.
        line = line.upToFirstOccurrenceOf ("#", false, false).trim();
        if (line.isEmpty() || ! line.contains ("="))
            continue;
        const auto name = line.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();
        if (name.isNotEmpty() && value.isNotEmpty())
            designTokens[name] = numberIn (value);
    }
}

void ThemeManager::recolour()
{
    auto& t = current;
    if (const auto it = appColours.find (2); it != appColours.end())
    {
        // The shift is measured from #101214 and added to each dark, nearly grey token, which
        // keeps the steps between surfaces. A background of #181a1c adds 8 per channel, turning
        // #1a1d20 into #222528.
        const auto bg = it->second;
        const float dr = bg.getFloatRed() - 16.0f / 255.0f, dg = bg.getFloatGreen() - 18.0f / 255.0f,
                    db = bg.getFloatBlue() - 20.0f / 255.0f;
        for (const auto& e : themeTokenRegistry())
        {
            const auto c = t.*(e.field);
            const juce::String name (e.name);
            if (c.getAlpha() != 0xff || name.startsWith ("text") || name.startsWith ("display")
                || name.startsWith ("toolbar") || name.contains ("Ink"))
                continue;
            const int hi = std::max ({ c.getRed(), c.getGreen(), c.getBlue() });
            const int lo = std::min ({ c.getRed(), c.getGreen(), c.getBlue() });
            // Pure black is accepted separately because the saturation test below divides by the
            // largest channel.
            const bool black = hi == 0;
            if (! black && ! ((float) hi / 255.0f < 0.25f && (float) (hi - lo) / (float) hi < 0.25f))
                continue;
            t.*(e.field) = juce::Colour::fromFloatRGBA (juce::jlimit (0.0f, 1.0f, c.getFloatRed() + dr),
                                                        juce::jlimit (0.0f, 1.0f, c.getFloatGreen() + dg),
                                                        juce::jlimit (0.0f, 1.0f, c.getFloatBlue() + db), 1.0f);
        }
    }

    if (const auto it = appColours.find (1); it != appColours.end())
    {
        const auto accent = it->second;
        for (const auto& e : themeTokenRegistry())
        {
            // Compares without alpha and puts the token's own alpha back, so translucent uses of
            // the accent stay translucent.
            auto& c = t.*(e.field);
            if ((c.getARGB() & 0xffffffu) == 0x3fd2c7u)
                c = accent.withAlpha (c.getAlpha());
        }
        const juce::Colour darkInk (0xff141210);
        t.toolbarButtonActiveText = pocketGearContrast (accent, darkInk) >= pocketGearContrast (accent, juce::Colours::white)
                                        ? darkInk
                                        : juce::Colours::white;
        applyAccentShades (t, accent);
    }

    if (const auto it = appColours.find (0); it != appColours.end())
    {
        const auto top = it->second;
        // The inks are chosen for a brighter version of the bar colour, capped at full brightness,
        // while the band itself takes the colour as given. A brightness of 0.8 would become 1.17
        // and is held at 1.
        const auto ink = pocketGearBandInks (hsb (top.getHue(), top.getSaturation(), std::min (1.0f, top.getBrightness() * 1.4651163f)));
        t.toolbarBandBg = top;
        t.toolbarText = t.toolbarButtonText = ink[0];
        t.toolbarButtonBg = ink[1];
        t.toolbarTextDim = ink[3];
        t.toolbarButtonEdge = t.displayBorder = ink[4];
    }

    if (const auto it = appColours.find (3); it != appColours.end())
    {
        // Uses the theme's present page face, which the background step above may have shifted;
        // this block therefore has to follow it.
        const auto tone = pocketGearPanelTones (it->second, t.browserPageFace);
        t.browserTabSunkenFace = tone[0];
        t.browserFaceLite = tone[1];
        t.browserFaceDark = tone[2];
        t.browserWellBezelLite = tone[3];
        t.browserWellBezelDark = tone[4];
        t.browserPanelInk = tone[5];
        t.browserPanelInkDim = tone[6];
        t.browserCountInk = tone[7];
    }
}

void ThemeManager::applyDisplayTransform (const LogSink& log)
{
    const auto token = [this] (const char* name, float fallback)
    {
        const auto it = designTokens.find (name);
        return it == designTokens.end() ? fallback : it->second;
    };
    // The design token and the user's setting multiply, so 2.5 and 1.6 make 4, which is limited to
    // 3 below.
    float gamma = token ("display.gamma", 1.0f) * displayGamma;
    float lift = token ("display.lift", 0.0f);
    float sat = token ("display.sat", 1.0f);
    // Neutral values leave the colours exactly as they are, without a rounding pass or a log line.
    if (std::abs (gamma - 1.0f) < 0.0001f && lift <= 0.0f && std::abs (sat - 1.0f) < 0.0001f)
        return;

    lift = juce::jlimit (0.0f, 0.5f, lift);
    // The lower limit also keeps 1 / gamma finite when display.gamma is text that reads as 0.
    gamma = juce::jlimit (0.5f, 3.0f, gamma);
    sat = juce::jlimit (0.0f, 3.0f, sat);

    int count = 0;
    for (const auto& e : themeTokenRegistry())
    {
        auto& c = current.*(e.field);
        if (c.getAlpha() == 0)
            continue;
        // Black maps to `lift` and white stays 1. With gamma 2 and lift 0.1, 0.25 becomes 0.5 and
        // then 0.55.
        const auto curve = [&] (float v) { return std::pow (std::min (v, 1.0f), 1.0f / gamma) * (1.0f - lift) + lift; };
        const float r = curve (c.getFloatRed()), g = curve (c.getFloatGreen()), b = curve (c.getFloatBlue());
        // Saturation scales each channel's distance from this weighted grey: 0 gives grey, 1
        // changes nothing, and larger values spread the channels until the limit to 0..1 stops
        // them.
        const float y = 0.299f * r + 0.587f * g + 0.114f * b;
        const auto out = [&] (float v) { return (juce::uint8) juce::roundToInt (juce::jlimit (0.0f, 1.0f, y + (v - y) * sat) * 255.0f); };
        c = juce::Colour (out (r), out (g), out (b), c.getAlpha());
        ++count;
    }
    log ("[Theme] display transform: gamma " + juce::String (gamma, 2) + ", lift " + juce::String (lift, 3) + ", sat "
         + juce::String (sat, 2) + " over " + juce::String (count) + " tokens");
}

void ThemeManager::applyDesignValues()
{
    if (designTokens.empty())
        return;
    const std::pair<const char*, float*> fields[] = {
        { "radius.step", &current.radius.step }, { "radius.xs", &current.radius.xs },
        { "radius.sm", &current.radius.sm },     { "radius.md", &current.radius.md },
        { "radius.lg", &current.radius.lg },     { "radius.widget", &current.radius.widget },
        { "shadow.softness", &current.shadow.softness }, { "glow.strength", &current.glow.strength },
    };
    // Names absent from design.txt keep the theme's own value; those present are already finite
    // through numberIn().
    for (const auto& [name, field] : fields)
        if (const auto it = designTokens.find (name); it != designTokens.end())
            *field = it->second;
}
