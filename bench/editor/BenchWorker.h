#pragma once

// The start-up the editor benchmarks share: which plugin a command line
// names, a private home, one worker launched there with the test plugin's
// editor size, the plugin loaded and prepared, and the worker's answer to an
// editor command.

#include "coordinator/WorkerProcess.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tes::bench
{
// "vst3" and "vst2" name the test plugin; anything else is a plugin file's path.
std::string pluginNamed (const std::string& which);

// A fresh directory under /tmp whose name starts with `prefix`.
std::optional<std::filesystem::path> makeHome (const std::string& prefix);

// Launches the worker (TES_BENCH_WORKER names another binary) in `home` and
// waits for its handshake.
bool startWorker (coord::WorkerProcess& w, const std::filesystem::path& home);

// Loads `plugin` and prepares it for `block` samples in stereo at 48 kHz;
// the plugin's name, or nothing when it did not load.
std::optional<juce::String> loadAndPrepare (coord::WorkerProcess& w, const std::string& plugin, int block);

// Waits for EditorState and tells whether it says the editor is `open`.
bool editorAnswered (coord::WorkerProcess& w, bool open);

// Says goodbye to the worker and removes `home` unless TES_KEEP_BENCH_HOME is set.
void finish (coord::WorkerProcess& w, const std::filesystem::path& home);
} // namespace tes::bench
