#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// LV2 plugins are named by URI, but they live in bundle folders: the worker
// takes either, and keys locks, crash context and logs by the bundle folder.
// These read only the bundles' Turtle manifests (through lilv), never a
// plugin binary.
namespace tes::lv2
{
// A folder whose name ends in ".lv2".
bool isBundleFolder (const juce::String& path);

// Text that starts with a URI scheme ("http:", "urn:", ...), as an LV2
// plugin's URI does.
bool looksLikeUri (const juce::String& text);

// lilv's Turtle reader recurses once per nested "[" or "(": a deep enough
// file overflows the stack. Real plugins nest a few levels.
inline constexpr int kMaxTurtleDepth = 200;

// lilv keeps every triple of what it reads in memory, and a string as long
// as it runs: a file larger than this is refused before lilv reads it. The
// largest real files are well under 1 MiB (LSP's multiband processors, about
// 430 KiB).
inline constexpr juce::int64 kMaxTurtleBytes = 16 * 1024 * 1024;

// Why JUCE's LV2 host must not restore this state ("" when it may): its
// states are Turtle text, read by the same recursive reader.
juce::String stateProblem (const void* data, std::size_t size);

// Why lilv must not read this bundle's manifest ("<file> nests deeper than
// 200 levels", "<file> is larger than 16 MiB", "<file> is not a regular
// file"), or empty.
juce::String damagedManifest (const juce::String& bundleFolder);

// The same for the files that describe these plugins of the bundle (what
// lilv reads to describe or make them). Also refused: a manifest that names
// a Turtle file or a binary outside its bundle ("<manifest> points outside
// its bundle: <file>"), and any file it names that is too large.
juce::String damagedPluginData (const juce::String& bundleFolder, const juce::StringArray& uris);

// The same for the manifest of every bundle in these folders (what lilv
// reads when it loads a whole folder).
juce::String damagedManifestIn (const juce::StringArray& folders);

// The plugin URIs the bundle's manifest declares, sorted.
juce::StringArray pluginUrisInBundle (const juce::String& bundleFolder);

// The folders LV2 plugins are looked for in: LV2_PATH's entries, then
// ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2.
juce::StringArray searchFolders();

// The bundle folder of the plugin with this URI among the search folders,
// or empty when none declares it.
juce::String bundleFolderOfUri (const juce::String& uri);
} // namespace tes::lv2
