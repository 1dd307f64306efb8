// The crash box of a process that is not headless (the worker always is): the
// stderr line, then a dialog program on the display that the dying process
// waits for, then the end by the signal itself.

#include "e2e/crash/CrashTestSupport.h"
#include "support/Spawn.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <dirent.h>

namespace
{
using namespace tes::crashtest;

// Set by the build and passed straight to posix_spawn, which does not search PATH.
const std::string kProbe = TES_CRASH_PROBE_PATH;

// A private X server on a display number it picks itself.
struct Xvfb
{
    // Stays -1 until a server has been started, which tells the destructor that there is nothing
    // to stop.
    pid_t pid = -1;
    std::string display;

    // Failure never throws: display stays empty and the test skips itself on that.
    Xvfb()
    {
        if (access ("/usr/bin/Xvfb", X_OK) != 0)
            return;
        int fds[2];
        if (pipe (fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The server gets the write end of the pipe as descriptor 3, the number given to
        // -displayfd below, and reports its display there.
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 3);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string number = ":" + std::to_string (tes::e2e::privateDisplayNumber());
        char* argv[] = { (char*) "Xvfb", number.data(), (char*) "-displayfd", (char*) "3", (char*) "-nolisten", (char*) "tcp",
                         (char*) "-screen", (char*) "0", (char*) "800x600x24", nullptr };
        char* envp[] = { nullptr };
        const int rc = posix_spawn (&pid, "/usr/bin/Xvfb", &actions, nullptr, argv, envp);
        posix_spawn_file_actions_destroy (&actions);
        // The parent has to drop its own write end, or a server that dies early would never show
        // up as end of file on the read end.
        close (fds[1]);
        if (rc != 0)
        {
            // After a failed spawn the value of pid cannot be relied on, so it is reset before the
            // destructor tests it.
            pid = -1;
            close (fds[0]);
            return;
        }
        pollfd p { fds[0], POLLIN, 0 };
        // Drops the requested ":N" so that only reported digits are collected: the bytes 1, 2, 3
        // and a newline give ":123".
        number.clear();
        // The 10 seconds apply to each byte, not to the whole number. End of file or a read error
        // ends the loop as well.
        while (poll (&p, 1, 10000) > 0)
        {
            char c;
            if (read (fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close (fds[0]);
        if (! number.empty())
            display = ":" + number;
    }

    ~Xvfb()
    {
        // The guard matters: kill() with -1 would signal every process this user may signal. The
        // waitpid then reaps the server so that no zombie is left.
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            int status = 0;
            waitpid (pid, &status, 0);
        }
    }
};

// The child of `parent` running `exe`, or -1.
pid_t childRunning (pid_t parent, const std::string& exe)
{
    DIR* proc = opendir ("/proc");
    if (proc == nullptr)
        return -1;
    pid_t found = -1;
    while (dirent* e = readdir (proc))
    {
        // Entries that are not processes, such as "self", turn into 0 and are skipped.
        const pid_t pid = (pid_t) std::atoi (e->d_name);
        if (pid <= 0)
            continue;
        const std::string stat = readFile ("/proc/" + std::string (e->d_name) + "/stat");
        // The program name stands in parentheses and may itself hold spaces or a ")", so parsing
        // starts after the last one. "42 (a) b) S 7" leaves " S 7", which is state S and parent 7.
        const auto paren = stat.rfind (')');
        if (paren == std::string::npos)
            continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf (stat.c_str() + paren + 1, " %c %d", &state, &ppid) != 2 || ppid != parent)
            continue;
        std::error_code ec;
        // The link names the resolved program file, so exe must not be a symlink itself. A forked
        // child that has not yet called exec still links to its parent's program and does not
        // match. An unreadable link gives an empty path instead of an exception.
        if (fs::read_symlink ("/proc/" + std::string (e->d_name) + "/exe", ec) == fs::path (exe))
        {
            found = pid;
            break;
        }
    }
    closedir (proc);
    return found;
}

// Each argument ends in a null byte, so "a\0b\0" gives two entries, and an empty argument is kept
// as an empty string.
std::vector<std::string> commandLineOf (pid_t pid)
{
    const std::string raw = readFile ("/proc/" + std::to_string (pid) + "/cmdline");
    std::vector<std::string> args;
    std::string cur;
    for (char c : raw)
    {
        if (c == '\0')
        {
            args.push_back (cur);
            cur.clear();
        }
        else
            cur += c;
    }
    return args;
}
} // namespace

TEST (CrashBox, ShowsADialogOnTheDisplayAndWaitsForIt)
{
    if (access ("/usr/bin/xmessage", X_OK) != 0 || access ("/usr/bin/zenity", X_OK) == 0 || access ("/usr/bin/kdialog", X_OK) == 0)
        GTEST_SKIP() << "needs xmessage as the only dialog program";
    if (std::getenv ("TES_SANITIZED") != nullptr)
        GTEST_SKIP() << "under the sanitizers the re-raised signal ends in the sanitizer runtime, not by the default action";
    // Declared before the home and the probe, so the server is stopped last, also when the test
    // returns early.
    Xvfb x;
    if (x.display.empty())
        GTEST_SKIP() << "no Xvfb";

    PrivateHome home ("crashbox");
    const fs::path out = home.path() / "probe-stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    // A file, not a pipe, lets the test read stderr while the probe is still blocked on its
    // dialog.
    posix_spawn_file_actions_addopen (&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // This is the probe's whole environment; nothing is inherited from the test. envp points into
    // these strings, so the vector must not change before the spawn.
    std::vector<std::string> env { "HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "DISPLAY=" + x.display,
                                   "TES_PROBE_SHOW_BOX=1", "TES_NO_MINIDUMP=1" };
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    char* argv[] = { (char*) kProbe.c_str(), (char*) "null-write", nullptr };
    pid_t probe = -1;
    ASSERT_EQ (posix_spawn (&probe, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy (&actions);

    pid_t box = -1;
    // Waits at most 200 times 50 ms, about 10 seconds, for the dialog program to appear.
    for (int i = 0; i < 200 && box < 0; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        box = childRunning (probe, "/usr/bin/xmessage");
    }
    if (box < 0)
    {
        // FAIL returns from the test, so the probe has to be killed and reaped first.
        kill (probe, SIGKILL);
        waitpid (probe, nullptr, 0);
        FAIL() << "no xmessage started by the crashing process\n" << readFile (out);
    }

    const auto reports = home.logFiles ("crash_worker_", ".txt");
    ASSERT_EQ (reports.size(), 1u);
    const std::string path = reports[0].string();
    EXPECT_EQ (commandLineOf (box),
               (std::vector<std::string> { "xmessage", "-center", "-title", "Tessivar crashed",
                                           "Tessivar hit a fatal error (hard crash) and must close.\n\nA full report was saved to:\n"
                                               + path + "\n\nClick OK to exit." }));
    // Compares the whole file, so any further output fails too. The line must already be there
    // while the box is open.
    EXPECT_EQ (readFile (out), "Tessivar crashed (hard crash) - report: " + path + "\n");

    // The window is on the display.
    if (access ("/usr/bin/xdotool", X_OK) == 0)
    {
        const RunResult search = runProcess ({ "/usr/bin/xdotool", "search", "--sync", "--name", "Tessivar crashed" },
                                             { { "DISPLAY", x.display } }, std::chrono::seconds (10));
        EXPECT_FALSE (search.out.empty()) << search.err;
    }

    // Still waiting for the box.
    int status = 0;
    // With WNOHANG, 0 means the child exists and has not ended.
    EXPECT_EQ (waitpid (probe, &status, WNOHANG), 0);

    kill (box, SIGTERM); // as if OK was clicked
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    pid_t done = 0;
    // Polls so that a probe that never ends cannot block the test beyond the 20 seconds.
    while ((done = waitpid (probe, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    if (done == 0)
    {
        kill (probe, SIGKILL);
        waitpid (probe, nullptr, 0);
        FAIL() << "the process did not end after its box closed";
    }
    // Not headless and no minidump writer: the default action ends it by the signal.
    EXPECT_TRUE (WIFSIGNALED (status)) << status;
    // WTERMSIG is only meaningful after a death by signal; a normal exit is compared as 0 and
    // fails.
    EXPECT_EQ (WIFSIGNALED (status) ? WTERMSIG (status) : 0, SIGSEGV);
}

TEST (CrashBox, WithoutADisplayOnlyTheStderrLine)
{
    PrivateHome home ("crashbox");
    // The box is requested as in the test above, but the variables passed here include no DISPLAY.
    const RunResult run = runProcess ({ kProbe, "abort" },
                                      { { "HOME", home.path().string() }, { "TES_PROBE_SHOW_BOX", "1" }, { "TES_NO_MINIDUMP", "1" } },
                                      std::chrono::seconds (30));
    // A process stuck waiting for a dialog would run into the 30 second limit.
    ASSERT_FALSE (run.timedOut);
    EXPECT_EQ (run.termSignal(), SIGABRT) << run.status;
    const auto reports = home.logFiles ("crash_worker_abort_", ".txt");
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (run.err, "Tessivar crashed (abort) - report: " + reports[0].string() + "\n");
}
