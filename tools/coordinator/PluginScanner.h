#pragma once

// Describing plugin files, each in a worker of its own (ScanPlugin), several
// workers at a time. A plugin that crashes or hangs takes down only the worker
// that describes it; the outcome says what happened and where the crash
// report is.

#include "coordinator/WorkerProcess.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace tes::coord
{
struct ScanOptions
{
    juce::File worker;
    int timeoutMs = 30000;    // per file, from the launch to the ScanResult
    juce::File scratchFolder; // each worker's stderr goes to a file here (removed afterwards)
    juce::File logFolder;     // where the worker writes crash reports (workerLogFolder())
};

enum class ScanStatus
{
    described,   // at least one plugin type
    empty,       // the worker answered: no plugin type in the file
    crashed,     // the worker ended before it answered
    timedOut,    // no answer in time: the worker was killed
    failed,      // the worker could not be started or broke the protocol
    interrupted  // cancelled while running
};

const char* statusName (ScanStatus s) noexcept; // "ok", "empty", "crashed", "timeout", "failed", "interrupted"
std::optional<ScanStatus> statusFromName (const juce::String& name);
inline bool isFailure (ScanStatus s) noexcept { return s == ScanStatus::crashed || s == ScanStatus::timedOut || s == ScanStatus::failed; }

struct ScanOutcome
{
    juce::File file;
    ScanStatus status = ScanStatus::failed;
    std::vector<juce::String> descriptionXmls; // as the worker sent them
    juce::String reason;                       // empty when described or empty
    juce::String crashReport, minidump;        // paths, when the worker left them
    juce::String shellPlugin;                  // the shell's sub-plugin being examined last
    juce::String lastLogLine;                  // the worker's last log line
    juce::String exit;                         // how the worker ended, when it ended by itself
    int pid = 0;
    double seconds = 0.0;
};

// One file in one worker. cancel, when given and set, ends the scan early
// (the worker is killed). onShellPlugin is called on this thread for every
// ScanningShellPlugin message.
ScanOutcome scanInWorker (const juce::File& plugin, const ScanOptions& options, const std::atomic<bool>* cancel = nullptr,
                          const std::function<void (const juce::String&)>& onShellPlugin = {});

struct ScanPoolCallbacks
{
    std::function<void (std::size_t index)> started;
    std::function<void (std::size_t index, const juce::String& subPlugin)> shellPlugin;
    std::function<void (std::size_t index, ScanOutcome&& outcome)> finished;
};

// Scans every file with up to `jobs` workers at once. Callbacks come from the
// pool's threads, one at a time (they are serialised here). Files not started
// when cancel is set are reported as interrupted.
void scanInParallel (const std::vector<juce::File>& files, int jobs, const ScanOptions& options,
                     const ScanPoolCallbacks& callbacks, const std::atomic<bool>* cancel = nullptr);
} // namespace tes::coord
