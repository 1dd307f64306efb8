// A plugin that hangs for good in processBlock. The connection thread is
// stuck inside it, so the coordinator gets no answer to that block nor to
// anything after it and must go by its own time-out. The worker must still
// end when its coordinator goes: by the parent watchdog (7) when the
// coordinator process dies, by the zombie guard (0, about 3 s after the loss)
// when the coordinator closes the pipe and stays, because the quit then waits
// for the audio lock that the hung block holds.

#include "e2e/faults/FaultSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <unistd.h>

namespace tes::e2e::faults
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kBlockTimeoutMs = 1500;
constexpr const char* kHeartbeat = "processBlock heartbeat @ block 1 (2x64, midi=0)";

// Loads the plugin, prepares it and sends the block it hangs in, then a Ping.
// Empty when no answer came to either (the time-out path), else what went
// otherwise.
std::string driveIntoTheHang (WorkerProcess& w, const std::string& plugin)
{
    if (! w.send (encodeLoadPlugin (plugin)))
        return "LoadPlugin not sent";
    auto lr = w.waitFor (MsgType::LoadResult, kReplyMs);
    if (! lr || ! decodeLoadResult (lr->data)->ok)
        return "the plugin did not load";
    if (! w.send (encodePrepare (48000.0, 64, 2)))
        return "Prepare not sent";
    auto pr = w.waitFor (MsgType::PrepareResult, kReplyMs);
    if (! pr || ! decodePrepareResult (pr->data)->ok)
        return "the plugin was not prepared";

    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    if (! w.send (encodeProcessBlock (1, audio)))
        return "ProcessBlock not sent";
    if (auto m = w.waitFor (MsgType::ProcessResult, kBlockTimeoutMs))
        return "the hung block was answered";
    // Everything after it waits behind the stuck connection thread.
    if (! w.send (encodePing()))
        return "Ping not sent";
    if (w.waitFor (MsgType::Pong, 500))
        return "a Ping was answered while the block path hung";
    return {};
}

struct HangCase
{
    const char* name;
    Format format;
    bool coordinatorDies;
};

void PrintTo (const HangCase& c, std::ostream* os) { *os << c.name; }

class HungPlugin : public ::testing::TestWithParam<HangCase>
{
};
} // namespace

TEST_P (HungPlugin, TheCoordinatorTimesOutAndTheWorkerStillEnds)
{
    const auto& c = GetParam();
    PrivateHome home ("hang");
    const auto plugin = privatePluginLink (home, c.format);
    const auto events = home.path() / "tpf-events.txt";
    const auto options = faultLaunchOptions (home, { { "TPF_HANG", "process" }, { "TPF_LOG", events.string() } });

    std::optional<coord::ExitStatus> st;
    long long ms = 0;
    pid_t daw = ::getpid();

    if (c.coordinatorDies)
    {
        ChildSubreaper subreaper;
        ASSERT_TRUE (subreaper.ok);
        ForkedCoordinator fc;
        std::string error;
        ASSERT_TRUE (fc.start (options, [&plugin] (WorkerProcess& w, const Reports& out) {
            const auto what = driveIntoTheHang (w, plugin);
            out.say (what.empty() ? "timed out" : "error " + what);
        }, &error)) << error;
        ASSERT_TRUE (fc.waitForReport ("script done", kReplyMs + 5000));
        ASSERT_TRUE (fc.hasReport ("timed out")) << ::testing::PrintToString (fc.reports());
        EXPECT_TRUE (readFileBytes (events).find (" hang in process") != std::string::npos) << readFileBytes (events);

        daw = fc.pid();
        const auto end = fc.killAndAwaitWorker();
        ASSERT_TRUE (end.coordinatorKilled);
        st = end.status;
        ms = end.ms;
    }
    else
    {
        auto w = startWorker (options);
        ASSERT_TRUE (w);
        ASSERT_EQ (driveIntoTheHang (*w, plugin), "");
        EXPECT_TRUE (readFileBytes (events).find (" hang in process") != std::string::npos) << readFileBytes (events);

        const auto t0 = Clock::now();
        w->closePipe();
        st = w->waitForExit (15000);
        ms = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - t0).count();
    }

    ASSERT_TRUE (st) << "the worker with a hung plugin outlived its coordinator";
    std::cout << "[ measured ] " << c.name << ": " << st->describe() << " " << ms << " ms after the coordinator went\n";
    ::testing::Test::RecordProperty ("exit_ms", (int) ms);

    const auto bytes = readFileBytes (onlyWorkerLog (home));
    if (c.coordinatorDies)
    {
        EXPECT_TRUE (st->exitedWith (7)) << st->describe();
        EXPECT_LT (ms, 3000);
        EXPECT_EQ (checkWatchdogLog (bytes, daw), "") << bytes;
        auto watchdog = watchdogLine (daw);
        watchdog.pop_back();
        EXPECT_EQ (linesAfter (bytes, kHeartbeat, true), (std::vector<std::string> { watchdog })) << bytes;
    }
    else
    {
        EXPECT_TRUE (st->exitedWith (0)) << st->describe();
        // The loss is noticed at the worker's next keep-alive ping (up to a
        // second), then the guard waits 3 s.
        EXPECT_GE (ms, 2800) << "ended before the zombie guard could have fired: the quit was not stuck";
        EXPECT_LT (ms, 8000);
        EXPECT_EQ (checkWorkerLogFormat (bytes, false), "");
        // The quit began and stopped at the plugin: no unload line, nothing else.
        EXPECT_EQ (linesAfter (bytes, kHeartbeat, false), (std::vector<std::string> { kLostLine, teardownLine (daw) })) << bytes;
    }
    EXPECT_EQ (crashFiles (home), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P (Faults, HungPlugin, ::testing::Values (
    HangCase { "Vst3CoordinatorDies", Format::vst3, true },
    HangCase { "Vst2CoordinatorDies", Format::vst2, true },
    HangCase { "Vst3PipeClosed", Format::vst3, false },
    HangCase { "Vst2PipeClosed", Format::vst2, false }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace tes::e2e::faults
