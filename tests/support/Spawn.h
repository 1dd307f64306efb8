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

// Starts a private Xvfb (1280x800, no TCP) on the first number from
// firstNumber on (each try 37 further) that is free, writing its number to
// numberFile; its display name (":N"), or empty when none started. Two tests
// starting at once may pick the same number: the loser tries another.
std::string startPrivateXServer (const std::filesystem::path& numberFile, int firstNumber, pid_t& xvfb);

// Starts openbox on display and waits until it has marked the root window as
// managed; its pid.
pid_t startWindowManager (const std::string& display, const std::filesystem::path& home);

// Whether the program can be run at all ("unshare --pid ..." needs privileges).
bool runsSuccessfully (const std::vector<std::string>& argv, int timeoutMs, std::string* output = nullptr);
} // namespace tes::e2e
