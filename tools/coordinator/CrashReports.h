#pragma once

// Finding the crash report a dead worker left behind.

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace tes::coord
{
// The worker's log folder for a HOME: HOME/.config/Tessivar/Logs (JUCE's
// application-data folder, which follows HOME).
juce::File workerLogFolder();

// The report of the worker with this pid, or an empty string. First the line
// "Tessivar crashed (<kind>) - report: <path>" that the crash handler writes
// to the worker's stderr (captured in workerStderr); then, when stderr was not
// captured, a report in logFolder written since startedAt whose "thread="
// line names the pid (the crashing thread was the worker's main thread).
// Only a report file that exists is returned.
juce::String findCrashReport (const juce::File& workerStderr, const juce::File& logFolder, pid_t pid,
                              juce::Time startedAt);

// The minidump beside a report ("x.txt" -> "x.dmp") when it exists, else empty.
juce::String minidumpFor (const juce::String& reportPath);
} // namespace tes::coord
