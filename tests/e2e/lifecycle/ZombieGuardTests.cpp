// A quit that cannot finish is ended by the zombie guard, 3 s after the loss
// of the connection, with exit status 0.
//
// Two ways to keep the message thread from finishing the quit:
// - without any plugin: a LoadPlugin of a FIFO named like a VST2 file. The
//   loader opens it and blocks until a writer comes, which never happens.
//   The load must be posted after the connection-lost callback has run on the
//   message thread (or the loss itself would wait behind it), so a first FIFO
//   load holds the message thread while JUCE's kill message and the second
//   load go in, then the first is let go;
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

// Lets a loader blocked in open() on the FIFO go on: it then reads a few
// bytes that are no shared object and gives up. Retries until the loader has
// the FIFO open for reading.
bool releaseFifo (const fs::path& fifo, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        const int fd = ::open (fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
        {
            const char junk[] = "not an ELF file";
            [[maybe_unused]] const auto n = ::write (fd, junk, sizeof junk);
            ::close (fd);
            return true;
        }
        if (errno != ENXIO || Clock::now() >= end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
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

TEST (WorkerZombieGuard, EndsAQuitStuckBehindABlockedLoad)
{
    PrivateHome home;
    const auto first = home.path() / "first-stuck.so";
    const auto second = home.path() / "second-stuck.so";
    ASSERT_EQ (::mkfifo (first.c_str(), 0600), 0);
    ASSERT_EQ (::mkfifo (second.c_str(), 0600), 0);

    auto w = startWorker (home);
    ASSERT_TRUE (w);

    ASSERT_TRUE (w->send (encodeLoadPlugin (first.string())));
    ASSERT_TRUE (w->waitForLog ("loadPlugin: " + juce::String (first.string()), 5000));

    // The message thread is now held by the first load. The kill message
    // queues the connection-lost callback behind it, the second load queues
    // behind that, and the Pong proves both were taken in.
    ASSERT_TRUE (w->sendKill());
    ASSERT_TRUE (w->send (encodeLoadPlugin (second.string())));
    ASSERT_TRUE (w->send (encodePing()));
    ASSERT_TRUE (w->waitFor (MsgType::Pong, 5000));
    if (w->waitFor (MsgType::LoadResult, 300))
        GTEST_SKIP() << "the load step finished without opening the FIFO, so it cannot hold the message thread";

    const auto releasedAt = Clock::now();
    ASSERT_TRUE (releaseFifo (first, 5000)) << "the first load never opened its FIFO";

    // The first load fails, then the loss is handled, then the second load
    // blocks for good ahead of the quit.
    auto lr = w->waitFor (MsgType::LoadResult, 10000);
    ASSERT_TRUE (lr);
    EXPECT_FALSE (decodeLoadResult (lr->data)->ok);
    EXPECT_TRUE (w->waitForLog ("loadPlugin: " + juce::String (second.string()), 5000));

    expectZombieGuardEnd (*w, home, releasedAt, "stuck FIFO load");

    const auto lines = splitLogLines (readFileBytes (onlyWorkerLog (home)));
    EXPECT_EQ (countLinesContaining (lines, "an ordinary teardown"), 0u) << "the quit ran although the message thread was held";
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
