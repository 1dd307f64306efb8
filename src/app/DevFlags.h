#pragma once

#include <juce_core/juce_core.h>

namespace tes
{
// Developer switches, read once at start-up and never changed afterwards.
class DevFlags
{
public:
    static bool themes() noexcept;
    static bool probes() noexcept;
    static bool snapshot() noexcept;
    static bool audioTap() noexcept;
    static bool sandbox() noexcept;
    static bool developer() noexcept;
    static bool lab() noexcept;
    static bool software() noexcept;
    static bool probeSettingsAll() noexcept;
    static bool helperWord() noexcept;
    static bool noHelperWord() noexcept;
    static bool helperSetting() noexcept;
    static bool helper() noexcept;

    // Words from the flag file (text before "#", trimmed, lower case), then
    // from the environment value (split at "," and ";"). Duplicates are kept.
    static juce::StringArray collectWords (const juce::File& flagFile, const char* envValue);
    // The same from the flag file's text (empty when there is no file).
    static juce::StringArray collectWordsFromText (const juce::String& fileText, const char* envValue);

    // Sets every flag from the word list.
    static void apply (const juce::StringArray& words);

    // The "[DevFlags] " line for the application log.
    static juce::String describe (const juce::StringArray& words, const juce::File& flagFile);
};

// The settings folder: the user application-data folder + "Tessivar".
juce::File settingsDirectory();
} // namespace tes
