/*
 * Keeps scan results in a map from full plugin path to entry and carries it between runs as one
 * JSON file. load replaces the map, lookup answers from it only when the stamps are equal, and put
 * and forgetMissing change it in memory until save writes it out. Nothing here locks, so calls
 * from several threads must be serialised by the caller.
 */
#include "coordinator/ScanCache.h"

#include <cstdlib>
#include <unistd.h>

namespace tes::coord
{
namespace
{
constexpr const char* kFormat = "tessivar-sbx scan cache";
constexpr int kVersion = 1;

// Takes numbers and text, since save writes the size as a number and mtimeNs as text. Anything
// else, a missing property included, gives -1, which as a size makes the stamp invalid.
std::int64_t int64Of (const juce::var& v)
{
    if (v.isInt() || v.isInt64())
        return (juce::int64) v;
    if (v.isString())
        return v.toString().getLargeIntValue();
    return -1;
}
} // namespace

juce::File ScanCache::defaultLocation()
{
    juce::File base;
    // A relative or empty XDG_CACHE_HOME counts as unset, and ~/.cache is used.
    if (const char* xdg = std::getenv ("XDG_CACHE_HOME"); xdg != nullptr && juce::File::isAbsolutePath (xdg))
        base = juce::File (juce::String (juce::CharPointer_UTF8 (xdg)));
    else
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
    return base.getChildFile ("Tessivar").getChildFile ("sbx-scan-cache.json");
}

bool ScanCache::load (const juce::File& file, juce::String& error)
{
    entries.clear();
    if (! file.exists())
        return true;

    juce::var root;
    const auto parsed = juce::JSON::parse (file.loadFileAsString(), root);
    // The format is checked before the version, so that other JSON files are reported as foreign
    // and not as a cache of another version.
    if (parsed.failed() || root.getProperty ("format", {}).toString() != kFormat)
    {
        error = "not a scan cache" + (parsed.failed() ? ": " + parsed.getErrorMessage() : juce::String());
        return false;
    }
    // Only an exact match is read; a missing version counts as 0. Raising kVersion therefore
    // discards every existing cache and leads to a full re-scan.
    if ((int) root.getProperty ("version", 0) != kVersion)
    {
        error = "a scan cache of another version (" + root.getProperty ("version", 0).toString() + ")";
        return false;
    }

    const auto* list = root.getProperty ("entries", {}).getArray();
    if (list == nullptr)
        return true;
    for (const auto& e : *list)
    {
        const auto path = e.getProperty ("file", {}).toString();
        const auto status = statusFromName (e.getProperty ("status", {}).toString());
        // A bad entry is skipped alone and the others are kept. Interrupted scans say nothing
        // about the plugin, so they must not stop it from being scanned again.
        if (! juce::File::isAbsolutePath (path) || ! status || *status == ScanStatus::interrupted)
            continue;

        ScanCacheEntry entry;
        entry.stamp.size = int64Of (e.getProperty ("size", {}));
        entry.stamp.mtimeNs = int64Of (e.getProperty ("mtimeNs", {}));
        entry.status = *status;
        entry.reason = e.getProperty ("reason", {}).toString();
        entry.crashReport = e.getProperty ("crashReport", {}).toString();
        entry.exit = e.getProperty ("exit", {}).toString();
        entry.scannedAt = e.getProperty ("scannedAt", {}).toString();
        if (const auto* d = e.getProperty ("descriptions", {}).getArray())
            for (const auto& x : *d)
                entry.descriptionXmls.push_back (x.toString());
        // An invalid stamp could never match in lookup. When a path appears twice, the later entry
        // wins.
        if (entry.stamp.valid())
            entries[path] = std::move (entry);
    }
    return true;
}

bool ScanCache::save (const juce::File& file, juce::String& error) const
{
    juce::Array<juce::var> list;
    for (const auto& [path, e] : entries)
    {
        // The var made from this pointer below takes over ownership by reference counting, so
        // there is no delete.
        auto* o = new juce::DynamicObject();
        o->setProperty ("file", path);
        // Can stay a number: a double holds whole numbers exactly up to 2^53, about 9 × 10^15
        // bytes.
        o->setProperty ("size", (juce::int64) e.stamp.size);
        // As text: a JSON reader that keeps numbers as doubles would round it.
        o->setProperty ("mtimeNs", juce::String (e.stamp.mtimeNs));
        o->setProperty ("status", statusName (e.status));
        o->setProperty ("reason", e.reason);
        o->setProperty ("crashReport", e.crashReport);
        o->setProperty ("exit", e.exit);
        o->setProperty ("scannedAt", e.scannedAt);
        juce::Array<juce::var> d;
        for (const auto& x : e.descriptionXmls)
            d.add (x);
        o->setProperty ("descriptions", d);
        list.add (juce::var (o));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("format", kFormat);
    root->setProperty ("version", kVersion);
    root->setProperty ("entries", list);
    const auto text = juce::JSON::toString (juce::var (root), false);

    if (! file.getParentDirectory().createDirectory())
    {
        error = "cannot create " + file.getParentDirectory().getFullPathName();
        return false;
    }
    // Lies next to the target, so replacing it is a rename within one folder. If a step fails, the
    // old cache stays in place and the temporary file is removed by the destructor.
    juce::TemporaryFile temp (file);
    if (! temp.getFile().replaceWithText (text, false, false, "\n"))
    {
        error = "cannot write " + temp.getFile().getFullPathName();
        return false;
    }
    if (! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot replace " + file.getFullPathName();
        return false;
    }
    return true;
}

std::optional<ScanCacheEntry> ScanCache::lookup (const juce::File& plugin, const FileStamp& now) const
{
    const auto it = entries.find (plugin.getFullPathName());
    // The stamps must be equal, not just newer or older: a plugin put back to an earlier version
    // is scanned again as well.
    if (it == entries.end() || ! now.valid() || ! (it->second.stamp == now))
        return std::nullopt;
    return it->second;
}

void ScanCache::put (const juce::File& plugin, ScanCacheEntry entry)
{
    // Replaces any entry for this path. The caller fills in the stamp; without a valid one lookup
    // does not return the entry and the next load drops it.
    entries[plugin.getFullPathName()] = std::move (entry);
}

int ScanCache::forgetMissing()
{
    int dropped = 0;
    for (auto it = entries.begin(); it != entries.end();)
    {
        // A plugin on a drive that is not mounted at the moment counts as missing too, and loses
        // its entry.
        if (juce::File (it->first).exists())
            ++it;
        else
        {
            // erase returns the next position; advancing the erased iterator instead would be
            // undefined behaviour.
            it = entries.erase (it);
            ++dropped;
        }
    }
    return dropped;
}
} // namespace tes::coord
