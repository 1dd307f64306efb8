#pragma once

// Finding plugin files to scan: VST3 bundles (and single .vst3 files), VST2
// .so files and LV2 bundles, below the folders a Linux host looks in.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace tes::coord
{
// ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3, ~/.vst, /usr/lib/vst,
// /usr/local/lib/vst, ~/.lxvst, /usr/lib/lxvst, /usr/local/lib/lxvst, ~/.lv2,
// /usr/lib/lv2, /usr/local/lib/lv2, then the folders of VST3_PATH, VST_PATH
// and LV2_PATH (":"-separated), in that order, each once.
// Folders that do not exist are included; the finder skips them silently.
std::vector<juce::File> standardPluginFolders();

struct FoundPlugins
{
    std::vector<juce::File> files;   // in the order found, each at most once
    juce::StringArray problems;      // paths given that are missing or not plugins
};

// Walks each path: a .vst3 or .lv2 folder is one plugin (never entered), a .vst3 or
// .so file is one plugin, any other folder is searched recursively (symbolic
// links followed, each real folder entered once). Paths named explicitly that
// are neither are listed in problems; inside folders other files are skipped.
// Duplicates (the same real file reached twice) are dropped, the first path
// kept.
FoundPlugins findPluginFiles (const std::vector<juce::File>& paths, bool reportMissing);

// What the scan cache compares: for a file its size and modification time;
// for a bundle the total size of every file inside it and the newest
// modification time among them and the bundle's folders.
struct FileStamp
{
    std::int64_t size = -1;
    std::int64_t mtimeNs = 0;

    bool valid() const noexcept { return size >= 0; }
    bool operator== (const FileStamp&) const = default;
};

FileStamp stampOf (const juce::File& plugin);
} // namespace tes::coord
