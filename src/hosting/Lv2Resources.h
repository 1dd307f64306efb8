#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace tes::lv2
{
// JUCE's LV2 host writes the LV2 specifications it brings into a folder of
// its own and removes it in its destructor, which a worker that is killed or
// whose plugin crashes never runs. The folder is made in one of this worker's
// own instead ("<pid>-<start time>" under the private "lv2-resources"
// folder), and the folders of workers that are gone are removed first.
// Returns the folder to hand to JUCE, or nothing when no private folder can
// be had (JUCE then uses the temporary folder as before).
juce::File prepareResourceFolder();

// Removes every "<pid>-<start time>" folder in root whose process no longer
// runs (or is another process with that pid); returns how many.
int sweepResourceFolders (const juce::File& root);

// The start time of a process as /proc gives it (clock ticks since boot).
std::optional<std::uint64_t> processStartTime (int pid);
} // namespace tes::lv2
