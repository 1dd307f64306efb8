#pragma once

#include <juce_core/juce_core.h>

#include <functional>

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
    // A flag file that is no regular file, or too large, is refused with a
    // line through onRefused.
    static juce::StringArray collectWords (const juce::File& flagFile, const char* envValue,
                                           const std::function<void (const juce::String&)>& onRefused = {});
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
