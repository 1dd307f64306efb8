/*
 * Starts a program that may die, drains its output and turns what it leaves behind into values
 * that tests can compare. Every process goes through runProcess, whose RunResult keeps the raw
 * wait status; stackwalk and dumpListing run Breakpad's tools through it and parse their standard
 * output. elfBuildId and breakpadModuleId work from the file on disk instead, so the module ids in
 * a dump can be checked against an independent source. A failed start or unexpected output shows
 * as default values such as false, -1 or an empty string, so callers check those first.
 */
#pragma once

// Helpers of the crash tests: running a process that is meant to die and
// collecting its output, and reading minidumps with Breakpad's own tools.

#include "support/PrivateHome.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tes::crashtest
{
namespace fs = std::filesystem;
using tes::e2e::PrivateHome;

// Binary, because ELF files are read this way too. A file that cannot be opened gives an empty
// string.
inline std::string readFile (const fs::path& p)
{
    std::ifstream in (p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Blank lines inside the text are kept, which parseReport relies on to find the ends of its
// sections. A final newline adds no empty line.
inline std::vector<std::string> splitLines (const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in (text);
    while (std::getline (in, line))
        lines.push_back (line);
    return lines;
}

struct RunResult
{
    bool started = false;
    bool timedOut = false;
    // The raw value from waitpid, to be read through the functions below. Its default of 0 decodes
    // as a normal exit with code 0, so check started first.
    int status = 0;
    std::string out;
    std::string err;

    bool exited() const { return WIFEXITED (status); }
    int exitCode() const { return WIFEXITED (status) ? WEXITSTATUS (status) : -1; }
    int termSignal() const { return WIFSIGNALED (status) ? WTERMSIG (status) : 0; }

    // Values of "key=value" lines the probe printed, in order.
    std::vector<std::string> values (const std::string& key) const
    {
        std::vector<std::string> v;
        for (const auto& l : splitLines (out))
            if (l.rfind (key + "=", 0) == 0)
                v.push_back (l.substr (key.size() + 1));
        return v;
    }
};

// Runs `argv` with exactly the environment `env` (plus PATH), collecting its
// output; a process still alive after `timeout` is killed and reported so.
inline RunResult runProcess (const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                             std::chrono::milliseconds timeout = std::chrono::seconds (60))
{
    RunResult r;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the pipe descriptors out of the child; only the copies made as 1 and 2
    // survive, since dup2 clears the flag on them.
    if (pipe2 (outPipe, O_CLOEXEC) != 0 || pipe2 (errPipe, O_CLOEXEC) != 0)
        return r;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, errPipe[1], 2);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> envText;
    if (env.find ("PATH") == env.end())
        envText.push_back ("PATH=/usr/local/bin:/usr/bin:/bin");
    for (const auto& [k, v] : env)
        envText.push_back (k + "=" + v);
    // These arrays point into the strings of envText and argvCopy, so neither vector may change
    // until the spawn is done.
    std::vector<char*> envp, args;
    for (auto& e : envText)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& a : argvCopy)
        args.push_back (a.data());
    args.push_back (nullptr);

    pid_t pid = 0;
    // Does not search PATH, so args[0] has to be a usable path.
    const int rc = posix_spawn (&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    // The parent must give up its write ends, or the reads would never see end of file and each
    // run would last until the timeout.
    close (outPipe[1]);
    close (errPipe[1]);
    if (rc != 0)
    {
        close (outPipe[0]);
        close (errPipe[0]);
        return r;
    }
    r.started = true;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Both pipes are watched together: reading one to its end first could block a child that has
    // filled the other.
    pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    int open = 2;
    while (open > 0)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            // The output collected so far is kept, and the killed process is still reaped below.
            r.timedOut = true;
            kill (pid, SIGKILL);
            break;
        }
        // Waits at most a second at a time. After an error such as an interrupted call the loop
        // starts again, and the deadline check still bounds it.
        if (poll (fds, 2, (int) std::min<long long> (left.count(), 1000)) < 0)
            continue;
        for (int i = 0; i < 2; ++i)
        {
            // A hang-up counts as readable, because only the read that returns 0 closes the pipe.
            // poll ignores an entry whose descriptor is -1.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buf[4096];
            const ssize_t n = read (fds[i].fd, buf, sizeof (buf));
            if (n > 0)
                (i == 0 ? r.out : r.err).append (buf, (size_t) n);
            else
            {
                close (fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close (f.fd);
    while (waitpid (pid, &r.status, 0) < 0 && errno == EINTR) {}
    return r;
}

// The GNU build id of an ELF file, as lower-case hex; empty when it has none.
inline std::string elfBuildId (const fs::path& file)
{
    const std::string data = readFile (file);
    if (data.size() < sizeof (Elf64_Ehdr) || data.compare (0, 4, "\177ELF") != 0)
        return {};
    Elf64_Ehdr eh;
    std::memcpy (&eh, data.data(), sizeof (eh));
    for (int i = 0; i < eh.e_phnum; ++i)
    {
        Elf64_Phdr ph;
        const size_t at = eh.e_phoff + (size_t) i * eh.e_phentsize;
        if (at + sizeof (ph) > data.size())
            return {};
        std::memcpy (&ph, data.data() + at, sizeof (ph));
        if (ph.p_type != PT_NOTE)
            continue;
        size_t off = ph.p_offset;
        // Cut to the file's size, so a header that claims more cannot lead the loop past the data.
        const size_t end = std::min<size_t> (ph.p_offset + ph.p_filesz, data.size());
        while (off + sizeof (Elf64_Nhdr) <= end)
        {
            Elf64_Nhdr nh;
            std::memcpy (&nh, data.data() + off, sizeof (nh));
            const size_t name = off + sizeof (nh);
            // Names and descriptors are padded to four bytes: a length of 5 takes up 8, a length
            // of 4 stays 4.
            const size_t desc = name + ((nh.n_namesz + 3) & ~3u);
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && data.compare (name, 3, "GNU") == 0
                && desc + nh.n_descsz <= end)
            {
                std::string hex;
                char two[3];
                for (size_t k = 0; k < nh.n_descsz; ++k)
                {
                    // Two digits per byte keep leading zeros, so 0x0a gives "0a". The cast
                    // prevents sign extension of bytes from 0x80 up.
                    std::snprintf (two, sizeof (two), "%02x", (unsigned char) data[desc + k]);
                    hex += two;
                }
                return hex;
            }
            off = desc + ((nh.n_descsz + 3) & ~3u);
        }
    }
    return {};
}

// Breakpad's module id for a build id: its first 16 bytes as a GUID (the first
// three groups byte-swapped), upper case, then the age 0.
inline std::string breakpadModuleId (const std::string& buildIdHex)
{
    // 16 bytes are 32 hex digits; a longer id, such as the usual 20 bytes, loses its end.
    if (buildIdHex.size() < 32)
        return {};
    auto byte = [&] (int i) { return buildIdHex.substr ((size_t) i * 2, 2); };
    std::string id;
    // An id starting "0123456789abcdef" comes out starting "67452301AB89EFCD".
    for (int i : { 3, 2, 1, 0, 5, 4, 7, 6 })
        id += byte (i);
    for (int i = 8; i < 16; ++i)
        id += byte (i);
    for (auto& c : id)
        c = (char) std::toupper ((unsigned char) c);
    return id + "0";
}

inline std::vector<std::string> splitFields (const std::string& line, char sep = '|')
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in (line);
    while (std::getline (in, field, sep))
        fields.push_back (field);
    // getline gives no field after a final separator, so "a|b|" would have two fields; this adds
    // the empty third and keeps the field counts right.
    if (! line.empty() && line.back() == sep)
        fields.push_back ({});
    return fields;
}

// What `minidump_stackwalk -m` says about a dump.
struct Stackwalk
{
    RunResult run;
    std::string crashReason;    // e.g. "SIGSEGV /SEGV_MAPERR"
    std::string crashAddress;   // e.g. "0x0"
    int crashThread = -1;
    std::map<int, std::vector<std::vector<std::string>>> frames; // thread index -> frame fields
    std::vector<std::vector<std::string>> modules;               // Module|name|version|debug file|id|base|end|main
};

inline Stackwalk stackwalk (const std::string& tool, const fs::path& dump)
{
    Stackwalk s;
    s.run = runProcess ({ tool, "-m", dump.string() }, {});
    // The first field tells the lines apart: "Crash", "Module", or a thread number for a frame.
    // Fields are stored with that first one included, so a module's name is at index 1. Frames
    // keep the order of the output, so front() is the top frame.
    for (const auto& line : splitLines (s.run.out))
    {
        const auto f = splitFields (line);
        if (f.empty())
            continue;
        if (f[0] == "Crash" && f.size() >= 4)
        {
            s.crashReason = f[1];
            s.crashAddress = f[2];
            s.crashThread = std::atoi (f[3].c_str());
        }
        else if (f[0] == "Module")
            s.modules.push_back (f);
        else if (! f[0].empty() && std::all_of (f[0].begin(), f[0].end(), ::isdigit) && f.size() > 2)
            s.frames[std::atoi (f[0].c_str())].push_back (f);
    }
    return s;
}

// What `minidump_dump` says: thread ids, the exception's thread, module ids.
struct DumpListing
{
    RunResult run;
    int threadCount = -1;
    std::vector<long> threadIds;
    long exceptionThreadId = -1;
};

// Base 0 lets the prefix decide: "0x1f" and "31" both give 31.
inline long hexOrDec (const std::string& s)
{
    return std::strtol (s.c_str(), nullptr, 0);
}

inline DumpListing dumpListing (const std::string& tool, const fs::path& dump)
{
    DumpListing d;
    d.run = runProcess ({ tool, dump.string() }, {});
    const std::regex count (R"(^\s*thread_count\s*=\s*(\d+))");
    const std::regex threadId (R"(^\s*thread_id\s*=\s*(0x[0-9a-fA-F]+|\d+))");
    // thread_id is printed for listed threads and for the exception alike, so the section that was
    // entered last decides where the number goes.
    bool inException = false;
    for (const auto& line : splitLines (d.run.out))
    {
        std::smatch m;
        // Tested before the plain "MD" prefix, which would match this heading too and end the
        // section at once.
        if (line.rfind ("MDException", 0) == 0)
            inException = true;
        else if (line.rfind ("MD", 0) == 0)
            inException = false;
        if (std::regex_search (line, m, count))
            d.threadCount = std::atoi (m[1].str().c_str());
        else if (std::regex_search (line, m, threadId))
        {
            if (inException)
                d.exceptionThreadId = hexOrDec (m[1].str());
            else
                d.threadIds.push_back (hexOrDec (m[1].str()));
        }
    }
    return d;
}
} // namespace tes::crashtest
