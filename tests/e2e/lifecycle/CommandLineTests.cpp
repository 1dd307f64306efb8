// A worker started without a usable handshake argument logs the FAILED line
// in its own log file and ends by itself.

#include "coordinator/WorkerProcess.h"
#include "support/PrivateHome.h"
#include "support/WorkerHarness.h"
#include "support/WorkerLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace tes::e2e
{
using namespace tes::coord;

namespace
{
// Each case launches the real worker with one unusable argument list, then judges it from three
// sides once it has ended: the exit status, its log file under a private HOME, and the frame count
// on the pipe. The cases differ only in their arguments, so all of them share the same checks.
constexpr const char* kFailedLine =
    "initialiseFromCommandLine FAILED - not launched as a worker, or the coordinator handshake timed out. Quitting.";

struct BadCommandLine
{
    const char* name;
    std::vector<const char*> arguments; // "{pipe}" stands for the real pipe name
};

class WorkerCommandLine : public ::testing::TestWithParam<BadCommandLine>
{
};

TEST_P (WorkerCommandLine, LogsFailedAndEnds)
{
    PrivateHome home;
    auto options = workerLaunchOptions (home);
    // An explicit empty list is set first, so the loop has a list to add to and NoArguments
    // launches with none at all.
    options.arguments = juce::StringArray();
    for (const auto* a : GetParam().arguments)
        options.arguments->add (a);

    WorkerProcess w;
    ASSERT_TRUE (w.launch (options)) << w.lastError();

    const auto t0 = std::chrono::steady_clock::now();
    auto st = w.waitForExit (15000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE (st) << "the worker still runs 15 s after a bad start";
    // A failed handshake still ends with status 0, so only the log line checked below tells it
    // from an ordinary quit.
    EXPECT_TRUE (st->exitedWith (0)) << st->describe();
    std::cout << "[ measured ] " << GetParam().name << ": " << st->describe() << " after " << ms << " ms\n";

    const auto bytes = readFileBytes (onlyWorkerLog (home));
    const auto lines = splitLogLines (bytes);
    EXPECT_EQ (countLinesContaining (lines, kFailedLine), 1u) << bytes;
    EXPECT_EQ (countLinesContaining (lines, "connected to coordinator"), 0u);
    EXPECT_EQ (checkWorkerLogFormat (bytes, false), "");
    EXPECT_EQ (w.stats().framesReceived, 0u) << "a worker that failed its handshake sent a protocol message";
}

// PipeThatDoesNotExist is the one case with a correct prefix and a non-empty name: pipe p12 would
// become p12-missing, which nobody created. Each name also becomes part of the test's name, so it
// must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P (
    Lifecycle, WorkerCommandLine,
    ::testing::Values (BadCommandLine { "NoArguments", {} },
                       BadCommandLine { "OtherIdentifier", { "--tes-plugin-sbx-v2:{pipe}" } },
                       BadCommandLine { "SingleDash", { "-tes-plugin-sbx-v1:{pipe}" } },
                       BadCommandLine { "PrefixNotAtStart", { "--verbose", "--tes-plugin-sbx-v1:{pipe}" } },
                       BadCommandLine { "PrefixInsideArgument", { "x--tes-plugin-sbx-v1:{pipe}" } },
                       BadCommandLine { "EmptyPipeName", { "--tes-plugin-sbx-v1:" } },
                       BadCommandLine { "PipeThatDoesNotExist", { "--tes-plugin-sbx-v1:{pipe}-missing" } }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e
