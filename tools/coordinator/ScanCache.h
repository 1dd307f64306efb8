#pragma once

// What earlier scans found, per plugin file, so that a re-scan describes only
// files whose stamp (size, modification time) changed. Failures are kept too:
// a plugin that crashed its worker is not run again until it changes.
//
// The file is JSON: {"format": "tessivar-sbx scan cache", "version": 1,
// "entries": [{"file", "size", "mtimeNs", "status", "reason", "crashReport",
// "exit", "scannedAt", "descriptions": [xml, ...]}, ...]}. It is replaced
// whole (a temporary file renamed over it), so a reader never sees half of it.

#include "coordinator/PluginFileFinder.h"
#include "coordinator/PluginScanner.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

namespace tes::coord
{
struct ScanCacheEntry
{
    FileStamp stamp;
    ScanStatus status = ScanStatus::described;
    juce::String reason, crashReport, exit;
    juce::String scannedAt; // ISO 8601
    std::vector<juce::String> descriptionXmls;
};

class ScanCache
{
public:
    // $XDG_CACHE_HOME/Tessivar/sbx-scan-cache.json, or
    // ~/.cache/Tessivar/sbx-scan-cache.json without XDG_CACHE_HOME.
    static juce::File defaultLocation();

    // A missing file gives an empty cache (true); an unreadable or foreign
    // one an empty cache too, with the reason in error (false).
    bool load (const juce::File& file, juce::String& error);
    // Writes the whole cache; false with the reason in error.
    bool save (const juce::File& file, juce::String& error) const;

    // The entry when its stamp matches the file's stamp now.
    std::optional<ScanCacheEntry> lookup (const juce::File& plugin, const FileStamp& now) const;
    void put (const juce::File& plugin, ScanCacheEntry entry);
    // Drops entries whose file no longer exists.
    int forgetMissing();

    std::size_t size() const noexcept { return entries.size(); }

private:
    std::map<juce::String, ScanCacheEntry> entries; // by full path
};
} // namespace tes::coord
