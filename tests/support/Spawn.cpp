#include "support/Spawn.h"

#include "support/WorkerLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tes::e2e
{
pid_t spawnProcess (const SpawnOptions& o, std::string* error)
{
    std::map<std::string, std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        const std::string kv (*e);
        const auto eq = kv.find ('=');
        if (eq != std::string::npos && eq > 0)
            env[kv.substr (0, eq)] = kv.substr (eq + 1);
    }
    for (const auto& [k, v] : o.environment)
        env[k] = v;

    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env)
        envStrings.push_back (k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    auto args = o.argv;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto out = o.stdoutFile.empty() ? std::string ("/dev/null") : o.stdoutFile.string();
    const auto err = o.stderrFile.empty() ? std::string ("/dev/null") : o.stderrFile.string();
    posix_spawn_file_actions_addopen (&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);

    posix_spawnattr_t attr;
    posix_spawnattr_init (&attr);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attr, &none);
    posix_spawnattr_setsigdefault (&attr, &all);
    posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = posix_spawnp (&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attr);

    if (rc != 0)
    {
        if (error != nullptr)
            *error = "posix_spawn " + o.argv[0] + ": " + std::strerror (rc);
        return -1;
    }
    return pid;
}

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
    o.stderrFile = pattern;
    const auto pid = spawnProcess (o);
    bool ok = false;
    if (pid > 0)
    {
        auto st = waitForChild (pid, timeoutMs);
        if (! st)
        {
            ::kill (pid, SIGKILL);
            waitForChild (pid, 5000);
        }
        ok = st && st->exitedWith (0);
    }
    if (output != nullptr)
        *output = readFileBytes (pattern);
    ::unlink (pattern);
    return ok;
}
} // namespace tes::e2e
