#pragma once

// Shared pieces of the theme tests: comparing whole themes token by token and
// settings folders made of a few files.

#include "themes/ThemeManager.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tes::test
{
// The first token in which two themes differ, or empty when none does.
inline std::string firstDifference (const ThemeColors& a, const ThemeColors& b)
{
    for (const auto& e : themeTokenRegistry())
        if (a.*(e.field) != b.*(e.field))
            return std::string (e.name) + ": " + (a.*(e.field)).toDisplayString (true).toStdString() + " vs "
                   + (b.*(e.field)).toDisplayString (true).toStdString();
    return {};
}

inline int visibleTokens (const ThemeColors& t)
{
    int n = 0;
    for (const auto& e : themeTokenRegistry())
        n += (t.*(e.field)).getAlpha() != 0 ? 1 : 0;
    return n;
}

// A fresh folder of settings files, removed afterwards.
class SettingsFolder
{
public:
    explicit SettingsFolder (const std::map<std::string, std::string>& files = {})
        // A fresh name for each: test processes run side by side.
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tes-theme-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
        for (const auto& [name, text] : files)
            folder.getChildFile (name).replaceWithText (juce::String::fromUTF8 (text.c_str()), false, false, "\n");
    }
    ~SettingsFolder() { folder.deleteRecursively(); }
    SettingsFolder (const SettingsFolder&) = delete;
    SettingsFolder& operator= (const SettingsFolder&) = delete;

    const juce::File& path() const { return folder; }

private:
    juce::File folder;
};

struct LoggedManager
{
    juce::StringArray lines;
    std::unique_ptr<ThemeManager> manager;

    LoggedManager (const juce::File& folder, bool themesFlag = false, const juce::String& forced = {})
    {
        manager = std::make_unique<ThemeManager> (folder, themesFlag, [this] (const juce::String& l) { lines.add (l); }, forced);
    }
};
} // namespace tes::test
