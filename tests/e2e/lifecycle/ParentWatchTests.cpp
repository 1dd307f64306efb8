// The parent watchdog: a worker never outlives the DAW that started it.

#include "support/PrivateHome.h"
#include "support/Spawn.h"
#include "support/WorkerHarness.h"
#include "support/WorkerLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace tes::e2e
{
namespace
{
// Two tests orphan a worker at different moments and read the outcome from its exit status and
// log. In the first, a helper inside a new PID namespace runs the worker and prints its exit code,
// since the worker is no child of this process. In the second, a fake DAW starts the worker and is
// killed, and this process, acting as subreaper, inherits the worker and waits for it directly.
// Both helpers report as key=value text, which is parsed here.
pid_t parentOf (pid_t pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string all ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may hold spaces: read after the last ')'.
    const auto close = all.rfind (')');
    // A process that has gone has no stat file, so the text is empty and the result is -1.
    if (close == std::string::npos)
        return -1;
    std::istringstream rest (all.substr (close + 1));
    std::string state;
    // From "12 (my app) S 45 ..." the remainder is " S 45 ...", giving state S and parent 45.
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

// Orphans are handed to this process while it lives.
struct ChildSubreaper
{
    ChildSubreaper() { ok = ::prctl (PR_SET_CHILD_SUBREAPER, 1) == 0; }
    // The flag belongs to the whole process, so it is cleared to keep later tests from adopting
    // orphans.
    ~ChildSubreaper() { ::prctl (PR_SET_CHILD_SUBREAPER, 0); }
    bool ok = false;
};

// Takes the first "key=" and returns what follows up to a space or line end: "worker=123 pipe=p1"
// with key "worker" starts at 7, ends at 10 and gives "123". A missing key gives an empty string,
// on which std::stoi throws.
std::string valueAfter (const std::string& text, const std::string& key)
{
    const auto at = text.find (key + "=");
    if (at == std::string::npos)
        return {};
    const auto start = at + key.size() + 1;
    const auto end = text.find_first_of (" \r\n", start);
    return text.substr (start, end == std::string::npos ? std::string::npos : end - start);
}
} // namespace

TEST (WorkerParentWatch, ParentAlreadyGoneAtStartExitsSix)
{
    std::string probe;
    // Tries the same unshare flags with a harmless command first, so lacking privileges skips the
    // test instead of failing it.
    if (! runsSuccessfully ({ "unshare", "--pid", "--fork", "--mount-proc", "true" }, 15000, &probe))
        GTEST_SKIP() << "cannot make a PID namespace here (unshare --pid --fork --mount-proc needs root or "
                        "CAP_SYS_ADMIN), so no worker can be adopted by pid 1: "
                     << probe;

    PrivateHome home;
    const auto out = home.path() / "reaper-stdout.txt";
    SpawnOptions o;
    // With --fork the reaper becomes pid 1 of the new namespace, the process that orphans there
    // fall to. --mount-proc makes /proc show that namespace's pids.
    o.argv = { "unshare", "--pid", "--fork", "--mount-proc", TES_ORPHAN_REAPER_PATH, workerPath(),
               "--tes-plugin-sbx-v1:p0000000000000000" };
    o.environment["HOME"] = home.path().string();
    o.stdoutFile = out;
    o.stderrFile = home.path() / "reaper-stderr.txt";

    std::string error;
    const auto pid = spawnProcess (o, &error);
    ASSERT_GT (pid, 0) << error;
    auto st = waitForChild (pid, 60000);
    if (! st)
    {
        ::kill (pid, SIGKILL);
        // Collects the killed child so that it does not stay a zombie for the rest of the test
        // run.
        waitForChild (pid, 5000);
        FAIL() << "the reaper did not finish within 60 s";
    }

    const auto report = readFileBytes (out);
    ASSERT_TRUE (st->exitedWith (0)) << st->describe() << "; reaper said: " << report
                                     << readFileBytes (home.path() / "reaper-stderr.txt");
    // The status above is only that of the unshare and reaper chain; the worker's own code arrives
    // as text in the report.
    EXPECT_EQ (valueAfter (report, "exit"), "6") << report;

    const auto bytes = readFileBytes (onlyWorkerLog (home));
    const auto lines = splitLogLines (bytes);
    EXPECT_EQ (countLinesContaining (lines, "parent watchdog: the DAW is already gone (this worker was reparented) - exiting"), 1u)
        << bytes;
    // Neither line may appear: the worker has to give up before it arms the watchdog or connects.
    EXPECT_EQ (countLinesContaining (lines, "parent watchdog armed"), 0u);
    EXPECT_EQ (countLinesContaining (lines, "connected to coordinator"), 0u);
    EXPECT_EQ (checkWorkerLogFormat (bytes, false), "");
}

TEST (WorkerParentWatch, ParentKilledLaterExitsSevenWithTheLastLine)
{
    // Must be in force before the DAW dies, because the kernel picks the new parent at that
    // moment. Otherwise the worker would go to another process and waitForChild could not collect
    // it.
    ChildSubreaper subreaper;
    ASSERT_TRUE (subreaper.ok) << "prctl (PR_SET_CHILD_SUBREAPER) failed";

    PrivateHome home;
    const auto reportFile = home.path() / "daw-report.txt";
    SpawnOptions o;
    o.argv = { TES_FAKE_DAW_PATH, workerPath(), reportFile.string() };
    o.environment["HOME"] = home.path().string();
    o.stderrFile = home.path() / "daw-stderr.txt";

    std::string error;
    const auto daw = spawnProcess (o, &error);
    ASSERT_GT (daw, 0) << error;

    bool ready = false;
    // Waits for a newline, so that a half-written report line is not parsed.
    const auto report = waitForFileContaining (reportFile, "\n", 20000, &ready);
    if (! ready)
    {
        ::kill (daw, SIGKILL);
        waitForChild (daw, 5000);
        FAIL() << "the fake DAW did not start its worker: " << readFileBytes (home.path() / "daw-stderr.txt");
    }

    const pid_t worker = std::stoi (valueAfter (report, "worker"));
    const auto pipe = valueAfter (report, "pipe");
    EXPECT_EQ (std::stoi (valueAfter (report, "daw")), (int) daw);
    // Confirms that the worker is a direct child of the DAW, so killing the DAW really orphans it.
    EXPECT_EQ (parentOf (worker), daw);

    // Let the worker settle into idling before its DAW goes.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    // The clock starts before the kill, so the measured time includes reaping the DAW as well as
    // the worker's reaction.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ (::kill (daw, SIGKILL), 0);
    auto dawStatus = waitForChild (daw, 5000);
    ASSERT_TRUE (dawStatus && dawStatus->signalled);

    // The orphaned worker is now this process's child.
    auto st = waitForChild (worker, 10000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
    // Cleaning up comes before the assertion on st, which would leave the test at once and abandon
    // a running worker and the pipe files in /tmp.
    if (! st)
    {
        ::kill (worker, SIGKILL);
        waitForChild (worker, 5000);
    }
    ::unlink (("/tmp/" + pipe + "_in").c_str());
    ::unlink (("/tmp/" + pipe + "_out").c_str());

    ASSERT_TRUE (st) << "the worker outlived its DAW by 10 s";
    EXPECT_TRUE (st->exitedWith (7)) << st->describe();
    std::cout << "[ measured ] worker " << st->describe() << " " << ms << " ms after its DAW was killed\n";
    ::testing::Test::RecordProperty ("exit_ms", (int) ms);
    // At one poll every 250 ms, this bound leaves room for eight polls.
    EXPECT_LT (ms, 2000);

    const auto bytes = readFileBytes (onlyWorkerLog (home));
    const auto lastLine = "parent watchdog: the DAW (pid " + std::to_string (daw)
                          + ") is gone - exiting now (no plugin keeps this process)\n";
    // Without this check a shorter log would make the unsigned subtraction below wrap, and substr
    // would throw.
    ASSERT_GE (bytes.size(), lastLine.size());
    // Comparing the very end of the file, newline included, proves that nothing was logged after
    // the watchdog line.
    EXPECT_EQ (bytes.substr (bytes.size() - lastLine.size()), lastLine) << bytes;
    EXPECT_EQ (checkWorkerLogFormat (bytes, true), "");
    EXPECT_EQ (countLinesContaining (splitLogLines (bytes), "parent watchdog armed on pid " + std::to_string (daw)
                                                                 + " (polled every 250 ms)"),
               1u);
}
} // namespace tes::e2e
