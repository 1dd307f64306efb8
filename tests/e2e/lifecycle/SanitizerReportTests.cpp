// In a sanitized build, whatever a child of the test process reports lands
// in the test process's report folder, however the child was started, and
// is taken from there whole (support/SanitizerReports.h: after every test a
// listener fails the test for each report it finds). The probe races and
// leaks on purpose; the worker's own launcher and the helpers' spawn are the
// two ways tests start processes.

#include "support/SanitizerReports.h"
#include "support/Spawn.h"
#include "support/WorkerHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tes::e2e
{
namespace
{
struct LaunchCase
{
    const char* name;
    bool asWorker; // through the coordinator library's WorkerProcess::launch
};

void PrintTo (const LaunchCase& c, std::ostream* os) { *os << c.name; }

class SanitizerReport : public ::testing::TestWithParam<LaunchCase>
{
};

TEST_P (SanitizerReport, OfAnyChildReachesTheTestWhole)
{
    const char* sanitizer = std::getenv ("TES_SANITIZED");
    if (sanitizer == nullptr)
        GTEST_SKIP() << "a plain build reports nothing";
    const bool thread = std::string (sanitizer) == "thread";
    ASSERT_FALSE (sanitizerReportFolder().empty());
    ASSERT_TRUE (takeSanitizerReports().empty()) << "reports from before this test";

    PrivateHome home ("sanitizer-report");
    const auto stderrFile = home.path() / "probe-stderr.txt";
    pid_t pid = -1;
    std::optional<coord::ExitStatus> status;
    coord::WorkerProcess w;
    if (GetParam().asWorker)
    {
        auto o = workerLaunchOptions (home);
        o.executable = juce::File (helperPath ("tes_sanitizer_probe"));
        o.stderrFile = juce::File (stderrFile.string());
        ASSERT_TRUE (w.launch (o)) << w.lastError();
        pid = w.pid();
        status = w.waitForExit (60000);
    }
    else
    {
        SpawnOptions o;
        o.argv = { helperPath ("tes_sanitizer_probe") };
        o.stderrFile = stderrFile;
        pid = spawnProcess (o);
        ASSERT_GT (pid, 0);
        status = waitForChild (pid, 60000);
    }
    ASSERT_TRUE (status) << "the probe did not end";
    // The tool's own exit status: ThreadSanitizer's 66, AddressSanitizer's 1
    // (its leak checker's, at exit).
    EXPECT_TRUE (status->exitedWith (thread ? 66 : 1)) << status->describe();

    const auto reports = takeSanitizerReports();
    ASSERT_EQ (reports.size(), 1u);
    const auto& report = reports.front();
    EXPECT_EQ (report.rfind ("--- report." + std::to_string (pid) + " ---\n", 0), 0u) << report;
    EXPECT_NE (report.find (thread ? "WARNING: ThreadSanitizer: data race" : "ERROR: LeakSanitizer: detected memory leaks"),
               std::string::npos)
        << report;
    EXPECT_NE (report.find ("SanitizerProbe.cpp"), std::string::npos) << report;
    EXPECT_TRUE (sanitizerReportFiles().empty());
}

INSTANTIATE_TEST_SUITE_P (Lifecycle, SanitizerReport,
                          ::testing::Values (LaunchCase { "SpawnedHelper", false }, LaunchCase { "LaunchedAsAWorker", true }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e
