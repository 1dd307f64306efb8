#include "hosting/PluginLoadLock.h"

#include "app/DevFlags.h"
#include "app/SettingsFile.h"
#include "protocol/Utf8.h"

#include <chrono>

namespace tes::sbx
{
// Hashing turns a key that may be a path into a name without slashes, which LockFile would refuse.
juce::String PluginLoadLock::lockNameFor (const juce::String& pluginKey)
{
    return "TS-plugin-lifecycle-" + juce::String::toHexString ((juce::int64) pluginKey.hashCode64());
}

juce::String PluginLoadLock::normaliseKey (const juce::String& key)
{
    if (key.startsWith ("vst3:"))
    {
        auto rest = key.substring (5);
        // For "vst3:C:\P\A.vst3\Contents\x.vst3" the match is at 6, and adding the 5 characters of
        // ".vst3" leaves "C:\P\A.vst3". Without a match the rest is returned whole.
        auto j = rest.indexOfIgnoreCase (".vst3\\contents\\");
        if (j < 0)
            j = rest.indexOfIgnoreCase (".vst3/contents/");
        return j >= 1 ? rest.substring (0, j + 5) : rest;
    }

    if (key.startsWith ("vst2:"))
    {
        auto rest = key.substring (5);
        // "C:\P\S.dll|12" becomes "C:\P\S.dll".
        return rest.containsChar ('|') ? rest.upToLastOccurrenceOf ("|", false, false) : rest;
    }

    return key;
}

std::set<std::string> PluginLoadLock::parseOverrides (const juce::String& text)
{
    std::set<std::string> result;
    juce::StringArray lines;
    lines.addLines (text);

    for (auto line : lines)
    {
        line = line.trim();
        // Without a tab both parts are the whole line, so a path alone fails the "nolock" test and
        // is skipped.
        juce::String pluginPart = line, option = line;

        if (line.containsChar ('\t'))
        {
            pluginPart = line.upToLastOccurrenceOf ("\t", false, false).trim();
            option = line.fromLastOccurrenceOf ("\t", false, false).trim();
        }

        if (pluginPart.isNotEmpty() && option == "nolock")
            result.insert (pluginPart.toLowerCase().toStdString());
    }

    return result;
}

LifecycleLockOptOuts& lifecycleLockOptOuts()
{
    static LifecycleLockOptOuts optOuts;
    return optOuts;
}

PluginLoadLock::PluginLoadLock (const juce::String& pluginKey)
    : lock (lifecycleLockFolder(), lockNameFor (pluginKey))
{
    const auto normalised = normaliseKey (pluginKey).toLowerCase().toStdString();

    auto& optOuts = lifecycleLockOptOuts();
    {
        const std::lock_guard<std::mutex> guard (optOuts.mutex);
        if (! optOuts.loaded)
        {
            optOuts.plugins.clear();
            const auto file = tes::settingsDirectory().getChildFile ("plugin-sandbox-overrides.txt");
            if (const auto text = settingsfile::readText (file, settingsfile::kListFileBytes, settingsfile::appLog()))
                optOuts.plugins = parseOverrides (*text);
            optOuts.loaded = true;
        }
    }

    if (optOuts.plugins.count (normalised) > 0)
    {
        optedOut = true;
        return;
    }

    const auto t0 = std::chrono::steady_clock::now();
    acquired = lock.enter (60000);
    waited = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
}

PluginLoadLock::~PluginLoadLock()
{
    if (acquired)
        lock.exit();
}

juce::String PluginLoadLock::report (const char* label) const
{
    // Tested first, because an opted-out object has acquired false too and would otherwise be
    // reported as a timeout.
    if (optedOut)
        return {};

    if (! acquired)
        return juce::String (label) + ": plugin lifecycle lock NOT acquired after timeout - proceeding anyway";

    // Shorter waits are not worth a line: 12 ms gives an empty text, 35 ms is reported.
    if (waited >= 20.0)
        return juce::String (label) + ": waited " + juce::String (waited)
               + " ms for the plugin lifecycle lock (another process was loading or unloading this plugin)";

    return {};
}
} // namespace tes::sbx
