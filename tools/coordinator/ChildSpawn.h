#pragma once

// Starting a child process the way the coordinator starts a worker: stdin from
// /dev/null, stdout and stderr to files, default signal dispositions and
// nothing blocked, whatever the launching thread has set up.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tes::coord
{
struct SpawnRequest
{
    std::vector<std::string> argv;        // argv[0] is the program
    std::vector<std::string> environment; // KEY=VALUE: the child's whole environment
    std::string stdoutPath;               // /dev/null when empty
    std::string stderrPath;               // /dev/null when empty; always appended to
    bool truncateStdout = false;
    std::string workingDirectory;         // the parent's when empty
    bool searchPath = false;              // look argv[0] up in PATH
};

// The child's pid, or -1 with error set ("posix_spawn <program>: <reason>").
pid_t spawnChild (const SpawnRequest& request, std::string& error);

// This process's environment, as a table.
std::map<std::string, std::string> currentEnvironment();
std::vector<std::string> environmentStrings (const std::map<std::string, std::string>& environment);
} // namespace tes::coord
