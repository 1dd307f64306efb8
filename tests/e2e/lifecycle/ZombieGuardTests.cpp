// A quit that cannot finish is ended by the zombie guard, 3 s after the loss
// of the connection, with exit status 0.
//
// Two ways to keep the message thread from finishing the quit:
// - a LoadPlugin of a FIFO named like a VST2 file (the loader opens it and
//   blocks until a writer comes, which never happens), or of a plugin that
//   hangs in its entry point;
// - with the test plugin fixture: an instance that hangs in its destructor.

#include "coordinator/WorkerProcess.h"
#include "support/PrivateHome.h"
#include "support/WorkerHarness.h"
#include "support/WorkerLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tes::e2e
{
using namespace tes::coord;

namespace
{
constexpr const char* kLostLine = "coordinator connection lost -> quitting";

using Clock = std::chrono::steady_clock;

long long msSince (Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - t0).count();
}

void expectZombieGuardEnd (WorkerProcess& w, const PrivateHome& home, Clock::time_point lossAt, const char* what)
{
    auto st = w.waitForExit (20000);
    const auto ms = msSince (lossAt);
    ASSERT_TRUE (st) << "the worker still runs 20 s after the connection was lost";
    EXPECT_TRUE (st->exitedWith (0)) << st->describe();
    std::cout << "[ measured ] " << what << ": " << st->describe() << " " << ms << " ms after the loss\n";
    ::testing::Test::RecordProperty ("exit_ms", (int) ms);
    EXPECT_GE (ms, 2800) << "ended before the zombie guard could have fired: the quit was not stuck";
    EXPECT_LT (ms, 8000);

    const auto bytes = readFileBytes (onlyWorkerLog (home));
    EXPECT_EQ (countLinesContaining (splitLogLines (bytes), kLostLine), 1u) << bytes;
    EXPECT_EQ (checkWorkerLogFormat (bytes, false), "");
}

// A plugin of the fixture build, if there is one yet.
std::optional<fs::path> findFixturePlugin()
{
    std::error_code ec;
    const fs::path dir (TES_FIXTURES_DIR);
    std::optional<fs::path> so;
    for (auto it = fs::recursive_directory_iterator (dir, ec); ! ec && it != fs::recursive_directory_iterator(); it.increment (ec))
    {
        const auto& p = it->path();
        if (p.extension() == ".vst3" && it->is_directory())
            return p;
        if (p.extension() == ".so" && it->is_regular_file() && p.string().find (".vst3/") == std::string::npos)
            so = p;
        if (it.depth() >= 3)
            it.disable_recursion_pending();
    }
    return so;
}
} // namespace

// The loss is noticed on the thread that sees it, not on the message thread:
// a load that never returns does not keep the worker alive.
TEST (WorkerZombieGuard, EndsAWorkerWhoseMessageThreadIsHeldByALoad)
{
    struct Case
    {
        const char* what;
        bool fifo; // else the plugin that hangs in its entry point
    };
    for (const auto& c : { Case { "FIFO named like a plugin", true }, Case { "plugin hanging in its entry point", false } })
    {
        SCOPED_TRACE (c.what);
        PrivateHome home;
        auto target = home.path() / "stuck.so";
        if (c.fifo)
            ASSERT_EQ (::mkfifo (target.c_str(), 0600), 0);
        else
            target = std::string (TES_BUILD_DIR) + "/fixtures-cli/HangingEntry.so";
        ASSERT_TRUE (fs::exists (target)) << target;

        auto w = startWorker (home);
        ASSERT_TRUE (w);
        ASSERT_TRUE (w->send (encodeLoadPlugin (target.string())));
        ASSERT_TRUE (w->waitForLog ("loadPlugin: " + juce::String (target.string()), 5000));
        // Still held: a posted step behind the load gets no answer.
        ASSERT_TRUE (w->send (encodeGetParameterList()));
        ASSERT_FALSE (w->waitFor (MsgType::ParameterList, 500)) << "the load did not hold the message thread";

        const auto lossAt = Clock::now();
        ASSERT_TRUE (w->sendKill());
        expectZombieGuardEnd (*w, home, lossAt, c.what);
    }
}

TEST (WorkerZombieGuard, EndsAQuitStuckInAPluginDestructor)
{
    const auto plugin = findFixturePlugin();
    if (! plugin)
        GTEST_SKIP() << "no test plugin in " << TES_FIXTURES_DIR << " yet";

    PrivateHome home;
    // The fixture reads its switches once per instance, from the environment
    // and then from this file; the scan's instance must not hang, the loaded one must.
    const auto control = home.path() / "tpf-control.txt";
    { std::ofstream (control) << ""; }
    auto options = workerLaunchOptions (home);
    options.environment["TPF_CONTROL_FILE"] = control.string();

    auto w = startWorker (options);
    ASSERT_TRUE (w);

    ASSERT_TRUE (w->send (encodeScanPlugin (plugin->string())));
    auto scan = w->waitFor (MsgType::ScanResult, 30000);
    ASSERT_TRUE (scan);
    auto xmls = decodeScanResult (scan->data);
    ASSERT_TRUE (xmls && ! xmls->descriptionXmls.empty()) << "the fixture was not recognised: " << plugin->string();

    { std::ofstream (control) << "TPF_HANG=dtor\n"; }
    ASSERT_TRUE (w->send (encodeLoadPlugin (plugin->string(), xmls->descriptionXmls.front())));
    auto lr = w->waitFor (MsgType::LoadResult, 30000);
    ASSERT_TRUE (lr);
    ASSERT_TRUE (decodeLoadResult (lr->data)->ok) << decodeLoadResult (lr->data)->error;

    ASSERT_TRUE (w->send (encodeGoodbye()));
    ASSERT_TRUE (w->waitForLog ("coordinator said goodbye", 5000));
    const auto lossAt = Clock::now();
    ASSERT_TRUE (w->sendKill());
    w->closePipe();

    expectZombieGuardEnd (*w, home, lossAt, "plugin destructor hang");
}
} // namespace tes::e2e
