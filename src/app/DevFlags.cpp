/*
 * Turns developer words from a file and an environment value into process-wide on/off flags.
 * collectWords() reads the file through settingsfile and hands its text to collectWordsFromText(),
 * which returns one cleaned list with the file's words first; apply() stores that list in the
 * shared flags, and the getters read them from there. Until apply() has run, each getter answers
 * false. describe() only formats the list and does not look at the flags.
 */
#include "app/DevFlags.h"

#include "app/SettingsFile.h"
#include "protocol/Utf8.h"

#include <cstring>

#include <atomic>

namespace tes
{
namespace
{
enum Flag
{
    fThemes, fProbes, fSnapshot, fAudioTap, fSandbox, fDeveloper, fLab, fSoftware,
    fProbeSettingsAll, fHelperWord, fNoHelperWord, fHelperSetting, fHelper, fCount
};

// Atomic so that any thread may call a getter; relaxed order is enough because no other data is
// published through a flag.
std::atomic<bool> flags[fCount] {};

bool get (Flag f) noexcept { return flags[f].load (std::memory_order_relaxed); }

struct Word { const char* word; Flag flag; };
constexpr Word words[] = {
    { "themes", fThemes }, { "probes", fProbes }, { "snapshot", fSnapshot }, { "audiotap", fAudioTap },
    { "sandbox", fSandbox }, { "developer", fDeveloper }, { "lab", fLab }, { "software", fSoftware },
    { "probe-settings-all", fProbeSettingsAll }, { "helper", fHelperWord }, { "nohelper", fNoHelperWord },
};
} // namespace

bool DevFlags::themes() noexcept { return get (fThemes); }
bool DevFlags::probes() noexcept { return get (fProbes); }
bool DevFlags::snapshot() noexcept { return get (fSnapshot); }
bool DevFlags::audioTap() noexcept { return get (fAudioTap); }
bool DevFlags::sandbox() noexcept { return get (fSandbox); }
bool DevFlags::developer() noexcept { return get (fDeveloper); }
bool DevFlags::lab() noexcept { return get (fLab); }
bool DevFlags::software() noexcept { return get (fSoftware); }
bool DevFlags::probeSettingsAll() noexcept { return get (fProbeSettingsAll); }
bool DevFlags::helperWord() noexcept { return get (fHelperWord); }
bool DevFlags::noHelperWord() noexcept { return get (fNoHelperWord); }
bool DevFlags::helperSetting() noexcept { return get (fHelperSetting); }
bool DevFlags::helper() noexcept { return get (fHelper); }

juce::StringArray DevFlags::collectWords (const juce::File& flagFile, const char* envValue,
                                          const std::function<void (const juce::String&)>& onRefused)
{
    // A missing or refused file becomes empty text, so the environment words still count.
    const auto text = settingsfile::readText (flagFile, settingsfile::kFlagFileBytes, onRefused);
    return collectWordsFromText (text.value_or (juce::String()), envValue);
}

juce::StringArray DevFlags::collectWordsFromText (const juce::String& fileText, const char* envValue)
{
    juce::StringArray result;

    {
        juce::StringArray lines;
        lines.addLines (fileText);

        for (auto& line : lines)
        {
            // Each line is one entry: "Lab # try" gives "lab", a line with only a comment gives
            // nothing, and "lab probes" stays one entry that matches no flag.
            auto word = line.upToFirstOccurrenceOf ("#", false, false).trim().toLowerCase();
            if (word.isNotEmpty())
                result.add (word);
        }
    }

    if (envValue != nullptr && *envValue != 0)
    {
        juce::StringArray tokens;
        tokens.addTokens (tes::sbx::utf8Text (envValue, std::strlen (envValue)), ",;", "");

        // Spaces do not separate here either: "Lab, probes;;" gives "lab" and "probes", and the
        // empty tokens are dropped.
        for (auto& token : tokens)
        {
            auto word = token.trim().toLowerCase();
            if (word.isNotEmpty())
                result.add (word);
        }
    }

    return result;
}

void DevFlags::apply (const juce::StringArray& list)
{
    // Words absent from the list store false, so a second call replaces the first instead of
    // adding to it; unknown words are ignored.
    for (auto& w : words)
        flags[w.flag].store (list.contains (w.word), std::memory_order_relaxed);

    flags[fHelperSetting].store (false);
    flags[fHelper].store (get (fHelperWord) || (! get (fNoHelperWord) && get (fHelperSetting)));
}

juce::String DevFlags::describe (const juce::StringArray& list, const juce::File& flagFile)
{
    if (list.isEmpty())
        return "[DevFlags] none (all dev affordances off; " + flagFile.getFullPathName() + " or TES_DEV_FLAGS)";

    return "[DevFlags] on: " + list.joinIntoString (" ") + " (" + flagFile.getFullPathName() + " or TES_DEV_FLAGS)";
}

juce::File settingsDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tessivar");
}
} // namespace tes
