#pragma once

#include "hosting/LockFile.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <set>
#include <string>

namespace tes::sbx
{
// Serialises the load, scan and unload of one plugin across every process of
// the DAW, for as long as the object lives (60 s wait at most). The lock
// files live in this user's own lock folder (lifecycleLockFolder).
class PluginLoadLock
{
public:
    explicit PluginLoadLock (const juce::String& pluginKey);
    ~PluginLoadLock();

    // One worker-log line, or empty when there is nothing to say.
    juce::String report (const char* label) const;

    bool isAcquired() const noexcept { return acquired; }
    bool isOptedOut() const noexcept { return optedOut; }
    double waitedMs() const noexcept { return waited; }

    static juce::String lockNameFor (const juce::String& pluginKey);
    // The key as the opt-out list stores it (bundle path for VST3 keys,
    // shell file for VST2 keys), not yet lower-cased.
    static juce::String normaliseKey (const juce::String& pluginKey);
    // Counted "nolock" entries of the overrides text, lower-cased.
    static std::set<std::string> parseOverrides (const juce::String& text);

private:
    LockFile lock;
    bool acquired = false;
    bool optedOut = false;
    double waited = 0.0;

    JUCE_DECLARE_NON_COPYABLE (PluginLoadLock)
};

struct LifecycleLockOptOuts
{
    std::mutex mutex;
    std::set<std::string> plugins;
    bool loaded = false;
};

// Read from the settings folder's overrides file on first use, once per process.
LifecycleLockOptOuts& lifecycleLockOptOuts();
} // namespace tes::sbx
