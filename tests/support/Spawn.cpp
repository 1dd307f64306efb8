/*
 * Starts helper programs for the end-to-end tests, waits for them with a time limit, and uses both
 * to bring up a private X server and a window manager. Launches go through spawnProcess and exits
 * are collected by waitForChild, which polls without blocking. A pid whose exit has been collected
 * must not be waited for or killed again, since the system may give it to another process.
 */
#include "support/Spawn.h"

#include "support/WorkerLog.h"

#include "coordinator/ChildSpawn.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unistd.h>

namespace tes::e2e
{
pid_t spawnProcess (const SpawnOptions& o, std::string* error)
{
    auto env = coord::currentEnvironment();
    // Given entries replace inherited ones of the same name; the rest of the environment stays.
    for (const auto& [k, v] : o.environment)
        env[k] = v;

    coord::SpawnRequest request;
    request.argv = o.argv;
    request.environment = coord::environmentStrings (env);
    request.stdoutPath = o.stdoutFile.string();
    request.stderrPath = o.stderrFile.string();
    request.truncateStdout = true;
    request.searchPath = true;

    std::string why;
    const auto pid = coord::spawnChild (request, why);
    if (pid < 0 && error != nullptr)
        *error = why;
    return pid;
}

// Even a timeout of 0 makes one waitpid call, so startPrivateXServer can use it to ask whether the
// server has ended. An empty result means still running, or not waitable, as for a pid already
// reaped.
std::optional<coord::ExitStatus> waitForChild (pid_t pid, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        int status = 0;
        const auto r = ::waitpid (pid, &status, WNOHANG);
        if (r == pid)
        {
            coord::ExitStatus s;
            s.signalled = WIFSIGNALED (status);
            s.value = s.signalled ? WTERMSIG (status) : WEXITSTATUS (status);
            return s;
        }
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

bool runsSuccessfully (const std::vector<std::string>& argv, int timeoutMs, std::string* output)
{
    char pattern[] = "/tmp/tes-e2e-probe-XXXXXX";
    const int fd = ::mkstemp (pattern);
    if (fd < 0)
        return false;
    ::close (fd);

    SpawnOptions o;
    o.argv = argv;
    o.stdoutFile = pattern;
    // Both streams share the file, so output also carries error messages.
    o.stderrFile = pattern;
    const auto pid = spawnProcess (o);
    bool ok = false;
    if (pid > 0)
    {
        auto st = waitForChild (pid, timeoutMs);
        if (! st)
        {
            ::kill (pid, SIGKILL);
            // The killed child must still be reaped or it stays a zombie; st remains empty, so ok
            // becomes false.
            waitForChild (pid, 5000);
        }
        ok = st && st->exitedWith (0);
    }
    if (output != nullptr)
        *output = readFileBytes (pattern);
    ::unlink (pattern);
    return ok;
}
int privateDisplayNumber()
{
    const int first = 200 + (int) (getpid() % 700);
    for (int i = 0; i < 700; ++i)
    {
        // Wraps inside 200 to 899: pid 1650 gives first = 450, and the search runs 450 to 899,
        // then 200 to 449.
        const int n = 200 + (first - 200 + i) % 700;
        const std::string lock = "/tmp/.X" + std::to_string (n) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string (n);
        if (access (lock.c_str(), F_OK) != 0 && access (socket.c_str(), F_OK) != 0)
            return n;
    }
    return 999;
}
std::string startPrivateXServer (const std::filesystem::path& numberFile, int firstNumber, pid_t& xvfb)
{
    xvfb = -1;
    bool found = false;
    for (int attempt = 0; attempt < 5 && ! found; ++attempt)
    {
        if (xvfb > 0)
        {
            ::kill (xvfb, SIGKILL);
            waitForChild (xvfb, 5000);
        }
        const int number = firstNumber + attempt * 37;
        // exec gives Xvfb the shell's pid, so a kill through xvfb reaches the server itself.
        // Descriptor 3, opened on numberFile, is where -displayfd writes the number and a newline.
        xvfb = spawnProcess ({ { "/bin/sh", "-c",
                                 "exec Xvfb :" + std::to_string (number) + " -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>'"
                                     + numberFile.string() + "'" } });
        for (int waited = 0; waited < 10000 && ! found; waited += 100)
        {
            // The newline comes last, so a half-written number is not taken.
            waitForFileContaining (numberFile, "\n", 100, &found);
            if (! found && waitForChild (xvfb, 0))
            {
                xvfb = -1; // gone: the number was taken
                break;
            }
        }
    }
    if (! found)
        return {};
    return ":" + juce::String (readFileBytes (numberFile)).trim().toStdString();
}

pid_t startWindowManager (const std::string& display, const std::filesystem::path& home)
{
    const pid_t wm = spawnProcess ({ { "/usr/bin/openbox" }, { { "DISPLAY", display }, { "HOME", home.string() } } });
    // xprop succeeds without the property too: wait for the window manager's mark itself.
    for (int i = 0; i < 200; ++i)
    {
        std::string mark;
        runsSuccessfully ({ "/usr/bin/xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK" }, 5000, &mark);
        if (mark.find ("window id #") != std::string::npos)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return wm;
}
} // namespace tes::e2e
