#pragma once

// Shared pieces of the fault-injection tests: a coordinator that runs in a
// child process of the test (so that it can die while its worker runs), this
// test process as the child subreaper that inherits the orphaned worker, and
// the test plugin under a path of the test's own.

#include "coordinator/Protocol.h"
#include "coordinator/WorkerProcess.h"
#include "support/PrivateHome.h"
#include "support/Spawn.h"
#include "support/WorkerHarness.h"
#include "support/WorkerLog.h"

#include <sys/types.h>

#include <functional>
#include <ostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tes::e2e::faults
{
using namespace tes::coord;

inline constexpr int kReplyMs = 20000;
inline constexpr const char* kLostLine = "coordinator connection lost -> quitting";
inline constexpr const char* kGoodbyeLine = "coordinator said goodbye (orderly shutdown)";

enum class Format
{
    vst3,
    vst2
};

inline const char* formatName (Format f) { return f == Format::vst3 ? "Vst3" : "Vst2"; }
inline void PrintTo (Format f, std::ostream* os) { *os << formatName (f); }
std::string fixturePath (Format f);

// The test plugin under HOME/plugins: the lifecycle lock is named after the
// path, so tests running at the same time never share one.
std::string privatePluginLink (const PrivateHome& home, Format f);

// A worker's launch options: private HOME, the test plugin's switches.
// Without a DISPLAY of the test's own, JUCE would try ":0.0", whichever X
// server that is on this machine: the worker then gets a display that
// surely does not exist and runs without one.
LaunchOptions faultLaunchOptions (const PrivateHome& home, const std::map<std::string, std::string>& env = {});
// The same DISPLAY rule as variables to add to a worker's environment.
std::map<std::string, std::string> displayIsolation();

// "parent watchdog: the DAW (pid N) is gone - exiting now (no plugin keeps this process)\n"
std::string watchdogLine (pid_t daw);
std::string teardownLine (pid_t daw);

// The log of a worker ended by its parent watchdog: the fixed first line,
// time-stamped CR LF lines and, once, the watchdog's line. That line is the
// last unless another thread was writing a line at the same moment (the
// watchdog takes no lock): then exactly one such line may follow it.
// Empty when it holds, else the fault.
std::string checkWatchdogLog (const std::string& bytes, pid_t daw);

// The lines after the first line containing mark, time stamps removed, the
// connection-loss line (which races with the watchdog) left out.
std::vector<std::string> linesAfter (const std::string& bytes, const std::string& mark, bool withoutLossLine);

// Files in the log folder whose names begin with "crash": a worker that
// ended by the crash handler leaves them.
std::vector<std::string> crashFiles (const PrivateHome& home);

// Orphans are handed to this process while it lives.
struct ChildSubreaper
{
    ChildSubreaper();
    ~ChildSubreaper();
    bool ok = false;
};

// Lines a forked coordinator sends its test (one write each).
class Reports
{
public:
    explicit Reports (int fd) : fd (fd) {}
    void say (const std::string& line) const;

private:
    int fd;
};

// A coordinator in a child process of the test. The child launches the
// worker (its own child), completes the handshake, reports
// "ready worker=<pid> pipe=<name>", runs the script, reports "script done",
// and then keeps reading the worker's messages until it is killed. It dies
// with the test process too.
//
// The child is a fork of the test: the script may use the coordinator library
// but no GoogleTest assertion; it reports what it saw instead.
class ForkedCoordinator
{
public:
    using Script = std::function<void (WorkerProcess&, const Reports&)>;

    ForkedCoordinator() = default;
    // Kills and reaps the child if it still runs and removes its FIFOs.
    ~ForkedCoordinator();

    ForkedCoordinator (const ForkedCoordinator&) = delete;
    ForkedCoordinator& operator= (const ForkedCoordinator&) = delete;

    bool start (const LaunchOptions& options, Script script, std::string* error = nullptr);

    pid_t pid() const noexcept { return child; }
    pid_t workerPid() const noexcept { return worker; }
    const std::string& pipeName() const noexcept { return pipe; }

    // Every report line so far (what has arrived is read first).
    const std::vector<std::string>& reports();
    bool hasReport (const std::string& line);
    // Waits for a report line beginning with prefix; the whole line, or nothing.
    std::optional<std::string> waitForReport (const std::string& prefix, int timeoutMs);

    // SIGKILL, then reaps it: once this returns true the worker has been
    // handed to the subreaper.
    bool kill();

    struct WorkerEnd
    {
        bool coordinatorKilled = false;
        std::optional<coord::ExitStatus> status; // nothing: it outlived the wait (it is then killed)
        long long ms = 0;                         // from the coordinator's kill to the worker's end
    };
    // Kills the coordinator and waits up to timeoutMs for its worker to end.
    WorkerEnd killAndAwaitWorker (int timeoutMs = 10000);

    void removeFifos();

private:
    void readReports (int timeoutMs);

    pid_t child = -1;
    pid_t worker = -1;
    std::string pipe;
    int readFd = -1;
    std::string partial;
    std::vector<std::string> lines;
    bool reaped = false;
};
} // namespace tes::e2e::faults
