#pragma once

// The log files a worker leaves in the log folder: its own log
// ("PluginHost_*.log") and the application log ("Tessivar_*.log"). Their
// names carry no pid, so they are told apart by what only this worker wrote:
// the files it holds open while it runs, and the log lines it sent home.

#include <juce_core/juce_core.h>

#include <sys/types.h>
#include <vector>

namespace tes::cli
{
// Files in folder that the running process pid holds open (its application
// log: the worker log is opened for each line).
std::vector<juce::File> openLogFiles (pid_t pid, const juce::File& folder);

// The worker log of a worker this process started (it names our pid as the
// one it watches), created between launched and answered (the launch and the
// handshake), whose lines hold, in order, the log lines the worker sent home;
// or nothing. The time window tells apart two workers of the same plugin
// whose lines may be alike.
juce::File workerLogFile (const juce::File& folder, juce::Time launched, juce::Time answered,
                          const std::vector<juce::String>& sentHome);

// Application logs created between from and to (file birth times) that no
// running process holds open and that hold only a worker's start-up lines:
// what scan workers leave, paired by time with their worker logs.
std::vector<juce::File> startupOnlyApplicationLogs (const juce::File& folder, juce::Time from, juce::Time to);

// Worker logs of this process's workers modified since startedAt.
std::vector<juce::File> ownWorkerLogs (const juce::File& folder, juce::Time startedAt);

// The birth time of a file in nanoseconds (0 where the file system keeps
// none).
long long birthNanos (const juce::File& f);

// "a, b and c" for a log line.
juce::String listFiles (const std::vector<juce::File>& files);
} // namespace tes::cli
