/*
 * Builds the arguments, environment, file actions and signal attributes for posix_spawn from a
 * SpawnRequest and starts the child. currentEnvironment and environmentStrings convert between the
 * process's environment and the KEY=VALUE strings a request carries, so a caller can copy the
 * table, change it and hand it on.
 */
#include "coordinator/ChildSpawn.h"

#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

extern char** environ;

namespace tes::coord
{
namespace
{
// The pointers lead into the strings themselves, which must outlive the result and stay unchanged.
// The closing null marks the end of the array for posix_spawn.
std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> out;
    out.reserve (strings.size() + 1);
    for (auto& s : strings)
        out.push_back (s.data());
    out.push_back (nullptr);
    return out;
}
} // namespace

std::map<std::string, std::string> currentEnvironment()
{
    std::map<std::string, std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        const std::string kv (*e);
        // Splits at the first '=', so "A=b=c" gives A the value "b=c"; an entry with no name or no
        // '=' is left out.
        const auto eq = kv.find ('=');
        if (eq != std::string::npos && eq > 0)
            env[kv.substr (0, eq)] = kv.substr (eq + 1);
    }
    return env;
}

std::vector<std::string> environmentStrings (const std::map<std::string, std::string>& environment)
{
    std::vector<std::string> out;
    out.reserve (environment.size());
    for (const auto& [key, value] : environment)
        out.push_back (key + "=" + value);
    return out;
}

pid_t spawnChild (const SpawnRequest& request, std::string& error)
{
    if (request.argv.empty())
    {
        error = "posix_spawn: no program";
        return -1;
    }

    // Copies, because the argument arrays need writable char pointers and the request is const.
    auto args = request.argv;
    auto envs = request.environment;
    auto argv = pointersTo (args);
    auto envp = pointersTo (envs);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto out = request.stdoutPath.empty() ? std::string ("/dev/null") : request.stdoutPath;
    const auto err = request.stderrPath.empty() ? std::string ("/dev/null") : request.stderrPath;
    posix_spawn_file_actions_addopen (&actions, 1, out.c_str(), O_WRONLY | O_CREAT | (request.truncateStdout ? O_TRUNC : O_APPEND), 0644);
    posix_spawn_file_actions_addopen (&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order added, so relative output paths are opened from the parent's
    // directory, before the child changes its own.
    if (! request.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np (&actions, request.workingDirectory.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init (&attr);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    // Mask and dispositions pass to a child by inheritance; both flags below are needed for these
    // two settings to take effect.
    posix_spawnattr_setsigmask (&attr, &none);
    posix_spawnattr_setsigdefault (&attr, &all);
    posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = request.searchPath ? posix_spawnp (&pid, argv[0], &actions, &attr, argv.data(), envp.data())
                                      : posix_spawn (&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attr);

    // posix_spawn returns the error number itself, so strerror gets rc and not errno.
    if (rc != 0)
    {
        error = "posix_spawn " + request.argv[0] + ": " + std::strerror (rc);
        return -1;
    }
    return pid;
}
} // namespace tes::coord
