#pragma once

// Starting and reaping helper processes that are not workers (a fake DAW,
// unshare with a reaper, ...).

#include "coordinator/WorkerProcess.h"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tes::e2e
{
struct SpawnOptions
{
    std::vector<std::string> argv;                 // argv[0] is the program path
    std::map<std::string, std::string> environment; // on top of the inherited one
    std::filesystem::path stdoutFile;               // /dev/null when empty
    std::filesystem::path stderrFile;
};

// The child's pid, or -1 with error set.
pid_t spawnProcess (const SpawnOptions& options, std::string* error = nullptr);

// Reaps the child once it ends; nothing when it still runs after timeoutMs.
std::optional<coord::ExitStatus> waitForChild (pid_t pid, int timeoutMs);

// A display number for a private X server: never :0 and the low numbers,
// where Xlib and JUCE go when DISPLAY is unset (a server a test starts
// there would be reached by workers meant to have no display), nor the
// numbers scripts/with-display.sh takes. Spread by pid so that tests
// starting servers at once seldom meet.
int privateDisplayNumber();

// Whether the program can be run at all ("unshare --pid ..." needs privileges).
bool runsSuccessfully (const std::vector<std::string>& argv, int timeoutMs, std::string* output = nullptr);
} // namespace tes::e2e
