/*
 * Builds worker launch options and expected log lines for the fault tests, judges the logs workers
 * leave behind, and runs a coordinator in a forked child that a test can kill. The child launches
 * the worker, then sends text lines through a pipe; start() reads the worker's pid and pipe name
 * from the first of these, and later calls collect the rest. Call start() before killing, and have
 * a ChildSubreaper alive by then, because waiting for the worker relies on the orphan having
 * become a child of this process.
 */
#include "e2e/faults/FaultSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tes::e2e::faults
{
std::string fixturePath (Format f)
{
    return std::string (TES_FIXTURES_DIR) + (f == Format::vst3 ? "/TesTestPlugin.vst3" : "/TesTestPlugin.so");
}

std::string privatePluginLink (const PrivateHome& home, Format f)
{
    return home.linkPlugin (fixturePath (f));
}

std::map<std::string, std::string> displayIsolation()
{
    // An empty DISPLAY counts as none, just like an unset one.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        return { { "DISPLAY", ":65535" } };
    return {};
}

LaunchOptions faultLaunchOptions (const PrivateHome& home, const std::map<std::string, std::string>& env)
{
    auto o = workerLaunchOptions (home);
    // With this variable unset, the usual XDG fallback is .config under HOME, which is the private
    // one here.
    o.unsetEnvironment.add ("XDG_CONFIG_HOME");
    for (const auto& [k, v] : displayIsolation())
        o.environment[k] = v;
    // Applied last, so a caller's own DISPLAY replaces the one set above.
    for (const auto& [k, v] : env)
        o.environment[k] = v;
    return o;
}

std::string watchdogLine (pid_t daw)
{
    return "parent watchdog: the DAW (pid " + std::to_string (daw) + ") is gone - exiting now (no plugin keeps this process)\n";
}

std::string teardownLine (pid_t daw)
{
    return "connection lost without the Goodbye; the DAW (pid " + std::to_string (daw) + ") is alive - an ordinary teardown";
}

std::string checkWatchdogLog (const std::string& bytes, pid_t daw)
{
    auto last = watchdogLine (daw);
    // The needle includes its line feed, so a line cut short or ended by CR LF does not match.
    const auto at = bytes.find (last);
    if (at == std::string::npos)
        return "no watchdog line \"" + last.substr (0, last.size() - 1) + "\"";
    if (bytes.find (last, at + 1) != std::string::npos)
        return "the watchdog line is there twice";
    if (at == 0 || bytes[at - 1] != '\n')
        return "the watchdog line does not begin a line";

    // The stream is split around the watchdog's line: what follows may hold at most one line, and
    // that line must be whole and time-stamped.
    const auto rest = bytes.substr (at + last.size());
    const auto following = splitLogLines (rest);
    if (following.size() > 1)
        return "more than one line after the watchdog line";
    if (following.size() == 1 && (following[0].ending != "\r\n" || ! startsWithTimeOfDay (following[0].text)))
        return "the line after the watchdog line is not a worker log line: \"" + following[0].text + "\"";
    // With the watchdog's line cut out, the remaining text must pass as an ordinary worker log.
    return checkWorkerLogFormat (bytes.substr (0, at) + rest, false);
}

std::vector<std::string> linesAfter (const std::string& bytes, const std::string& mark, bool withoutLossLine)
{
    std::vector<std::string> after;
    bool seen = false;
    for (const auto& l : splitLogLines (bytes))
    {
        const auto text = startsWithTimeOfDay (l.text) ? l.text.substr (9) : l.text;
        if (seen && ! (withoutLossLine && text == kLostLine))
            after.push_back (text);
        // Updated after the push, so the line that first contains the mark is left out while later
        // ones containing it are kept: mark, A, B gives A, B.
        seen = seen || text.find (mark) != std::string::npos;
    }
    return after;
}

std::vector<std::string> crashFiles (const PrivateHome& home)
{
    std::vector<std::string> found;
    std::error_code ec;
    // A folder that cannot be opened gives an empty range through ec, and so no crash files.
    for (const auto& e : fs::directory_iterator (home.logDir(), ec))
        if (e.path().filename().string().rfind ("crash", 0) == 0)
            found.push_back (e.path().filename().string());
    return found;
}

ChildSubreaper::ChildSubreaper() { ok = ::prctl (PR_SET_CHILD_SUBREAPER, 1) == 0; }
ChildSubreaper::~ChildSubreaper() { ::prctl (PR_SET_CHILD_SUBREAPER, 0); }

void Reports::say (const std::string& line) const
{
    const auto text = line + "\n";
    [[maybe_unused]] const auto n = ::write (fd, text.data(), text.size());
}

// ---------------------------------------------------------------------------

namespace
{
// Leaves through _exit on each path, so the forked copy never returns into the test framework or
// runs its exit handlers.
[[noreturn]] void runChild (const LaunchOptions& options, const ForkedCoordinator::Script& script, int fd)
{
    // A test that dies takes its coordinator along, and with it the worker.
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    const Reports out (fd);
    try
    {
        WorkerProcess w;
        if (! w.launch (options))
        {
            out.say ("error launch: " + w.lastError().toStdString());
            ::_exit (3);
        }
        if (! w.handshake (15000))
        {
            out.say ("error handshake: " + w.lastError().toStdString());
            ::_exit (4);
        }
        out.say ("ready worker=" + std::to_string (w.pid()) + " pipe=" + w.pipeName().toStdString());
        script (w, out);
        out.say ("script done");
        // Receiving goes on so that the worker's messages are drained. Once the worker is gone,
        // the sleep keeps this loop from spinning until the kill.
        for (;;)
            if (! w.receive (1000) && ! w.isRunning())
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    catch (...)
    {
        out.say ("error exception in the coordinator");
    }
    ::_exit (5);
}

// For "ready worker=42 pipe=p" and key "worker", the match is at 6, the value starts at 13 and the
// space at 15 ends it: "42". A value without a space after it runs to the end of the text; a
// missing key gives an empty string.
std::string valueAfter (const std::string& text, const std::string& key)
{
    const auto at = text.find (key + "=");
    if (at == std::string::npos)
        return {};
    const auto start = at + key.size() + 1;
    const auto end = text.find (' ', start);
    return text.substr (start, end == std::string::npos ? std::string::npos : end - start);
}
} // namespace

bool ForkedCoordinator::start (const LaunchOptions& options, Script script, std::string* error)
{
    int fds[2];
    // Close-on-exec keeps the write end out of the worker. If the worker held it, the pipe would
    // not reach end of file when the coordinator dies.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        if (error != nullptr)
            *error = "pipe2 failed";
        return false;
    }

    // Nothing buffered may be written twice.
    std::cout.flush();
    std::cerr.flush();
    std::fflush (nullptr);

    const auto pid = ::fork();
    if (pid < 0)
    {
        ::close (fds[0]);
        ::close (fds[1]);
        if (error != nullptr)
            *error = "fork failed";
        return false;
    }
    if (pid == 0)
    {
        ::close (fds[0]);
        runChild (options, script, fds[1]);
    }

    ::close (fds[1]);
    // Stored before the wait below, so that the destructor still kills and reaps the child when
    // start() fails.
    child = pid;
    readFd = fds[0];
    ::fcntl (readFd, F_SETFL, O_NONBLOCK);

    // Longer than the child's 15 s handshake limit, which lets its own error report arrive before
    // this gives up.
    const auto ready = waitForReport ("ready ", 20000);
    if (! ready)
    {
        if (error != nullptr)
        {
            *error = "the coordinator did not get its worker going:";
            for (const auto& l : lines)
                *error += " " + l;
        }
        return false;
    }
    worker = std::stoi (valueAfter (*ready, "worker"));
    pipe = valueAfter (*ready, "pipe");
    return true;
}

// Waits up to timeoutMs for the first bytes, then drains the pipe without blocking. Text after the
// last line feed stays in partial until a later read completes it.
void ForkedCoordinator::readReports (int timeoutMs)
{
    if (readFd < 0)
        return;
    pollfd p { readFd, POLLIN, 0 };
    if (::poll (&p, 1, timeoutMs) <= 0)
        return;
    char buf[4096];
    for (;;)
    {
        const auto n = ::read (readFd, buf, sizeof buf);
        if (n <= 0)
        {
            // Zero means every write end is closed; readFd becomes -1, which tells waitForReport
            // that no more can come. A negative result, such as an empty pipe, just ends this
            // drain.
            if (n == 0)
            {
                ::close (readFd);
                readFd = -1;
            }
            break;
        }
        partial.append (buf, (std::size_t) n);
    }
    for (auto lf = partial.find ('\n'); lf != std::string::npos; lf = partial.find ('\n'))
    {
        lines.push_back (partial.substr (0, lf));
        partial.erase (0, lf + 1);
    }
}

const std::vector<std::string>& ForkedCoordinator::reports()
{
    readReports (0);
    return lines;
}

bool ForkedCoordinator::hasReport (const std::string& line)
{
    readReports (0);
    return std::find (lines.begin(), lines.end(), line) != lines.end();
}

// Looks through the lines already held first, so a report that came before the call is found too,
// even with a timeout of 0. Lines that arrive together with the end of file are still checked
// before the closed pipe ends the wait.
std::optional<std::string> ForkedCoordinator::waitForReport (const std::string& prefix, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    std::size_t checked = 0;
    for (;;)
    {
        for (; checked < lines.size(); ++checked)
            if (lines[checked].rfind (prefix, 0) == 0)
                return lines[checked];
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || readFd < 0)
            return std::nullopt;
        readReports ((int) std::min<long long> (left, 100));
    }
}

bool ForkedCoordinator::kill()
{
    // A second call returns false, and the signal is never sent to a pid that was already reaped
    // and may belong to another process.
    if (child <= 0 || reaped)
        return false;
    ::kill (child, SIGKILL);
    reaped = waitForChild (child, 10000).has_value();
    return reaped;
}

// Returns at once with coordinatorKilled false if the coordinator was never started or was already
// reaped, so don't call kill() first.
ForkedCoordinator::WorkerEnd ForkedCoordinator::killAndAwaitWorker (int timeoutMs)
{
    WorkerEnd end;
    const auto t0 = std::chrono::steady_clock::now();
    end.coordinatorKilled = kill();
    if (! end.coordinatorKilled)
        return end;
    end.status = waitForChild (worker, timeoutMs);
    end.ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
    // The status stays empty after this kill, which is how the caller tells a worker that outlived
    // the wait from one that ended by itself.
    if (! end.status)
    {
        ::kill (worker, SIGKILL);
        waitForChild (worker, 5000);
    }
    return end;
}

void ForkedCoordinator::removeFifos()
{
    if (pipe.empty())
        return;
    ::unlink (("/tmp/" + pipe + "_in").c_str());
    ::unlink (("/tmp/" + pipe + "_out").c_str());
}

// The child is killed before its FIFOs are unlinked, so their names are not removed under a
// running coordinator.
ForkedCoordinator::~ForkedCoordinator()
{
    if (child > 0 && ! reaped)
        kill();
    removeFifos();
    if (readFd >= 0)
        ::close (readFd);
}
} // namespace tes::e2e::faults
