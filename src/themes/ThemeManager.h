#pragma once

#include "themes/ThemeColors.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <vector>

// The process-wide theme: a built-in theme chosen, recoloured and adjusted
// from the settings folder's files, read once at construction.
class ThemeManager : public juce::ChangeBroadcaster
{
public:
    struct Entry
    {
        juce::String id;
        juce::String displayName;
        std::function<ThemeColors()> build;
    };

    using LogSink = std::function<void (const juce::String&)>;

    // The instance built from the user's settings folder, logging to the
    // application log.
    static ThemeManager& get();

    // A manager for the given settings folder (none: every default); themesFlag
    // stands for the "themes" developer flag. A non-empty forcedThemeId takes
    // that built-in theme instead of the one theme.txt names (previews).
    ThemeManager (const juce::File& settingsFolder, bool themesFlag, LogSink log, const juce::String& forcedThemeId = {});

    static juce::String appColourKey (int index);

    std::map<int, juce::Colour> appColours;
    juce::StringArray extraAppColours;
    std::map<juce::String, juce::Colour> colourOverrides;
    std::vector<Entry> themes;
    ThemeColors current;
    std::map<juce::String, float> designTokens;
    int waveStyle = 0;
    float displayGamma = 1.0f;
    int fontStyle = 1;
    float textScale = 1.0f;

    // A settings-file colour value ("#RRGGBB", "#AARRGGBB", stray characters
    // skipped); false when the line does not count.
    static bool parseColourLine (const juce::String& line, juce::String& key, juce::String& value, juce::Colour& colour);

private:
    void readAppColours (const juce::String& text);
    void readDesign (const juce::String& text);
    void recolour();
    void applyDisplayTransform (const LogSink& log);
    void applyDesignValues();
};
