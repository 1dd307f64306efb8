// The coordinator killed at a random moment while its worker loads, prepares,
// processes and restores state (the test plugin made slow in each of these so
// that the moments are wide): each round picks a step of the session in turn
// and kills the coordinator a random time after the step began. Whatever it
// was doing, the worker ends with 7 within moments, or with 0 when the Goodbye
// may already have reached it; it never lingers and never crashes.
//
// TES_FAULT_SEED repeats a run (the seed is printed); TES_FAULT_ROUNDS
// changes the number of rounds.

#include "e2e/faults/FaultSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

namespace tes::e2e::faults
{
namespace
{

// The steps of a session, as announced; "script done" is the idle worker.
const char* const kSteps[] = { "step load", "step prepare", "step blocks", "step getstate",
                               "step setstate", "step prepare again", "step goodbye", "script done" };
constexpr int kDefaultRounds = (int) std::size (kSteps);
constexpr int kLatestKillMs = 200; // after the step began

std::uint64_t envNumber (const char* name, std::uint64_t fallback)
{
    const char* v = std::getenv (name);
    if (v == nullptr || *v == 0)
        return fallback;
    return std::strtoull (v, nullptr, 10);
}

// The session of one round; each step is announced before it begins.
void session (WorkerProcess& w, const Reports& out, const std::string& plugin, bool goodbye)
{
    auto fail = [&out] (const std::string& what) { out.say ("error " + what); };

    out.say ("step load");
    if (! w.send (encodeLoadPlugin (plugin)))
        return fail ("LoadPlugin not sent");
    auto lr = w.waitFor (MsgType::LoadResult, kReplyMs);
    if (! lr)
        return fail ("no LoadResult within " + std::to_string (kReplyMs) + " ms");
    if (! decodeLoadResult (lr->data)->ok)
        return fail ("the load failed: " + decodeLoadResult (lr->data)->error.toStdString());

    out.say ("step prepare");
    if (! w.send (encodePrepare (48000.0, 64, 2)) || ! w.waitFor (MsgType::PrepareResult, kReplyMs))
        return fail ("no PrepareResult");

    out.say ("step blocks");
    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    for (std::uint32_t seq = 0; seq < 8; ++seq)
        if (! w.send (encodeProcessBlock (seq, audio)) || ! w.waitFor (MsgType::ProcessResult, kReplyMs))
            return fail ("no ProcessResult");

    out.say ("step getstate");
    if (! w.send (encodeGetState()))
        return fail ("GetState not sent");
    auto st = w.waitFor (MsgType::State, kReplyMs);
    if (! st)
        return fail ("no State");

    out.say ("step setstate");
    if (! w.send (encodeSetState (decodeState (st->data)->state, false)) || ! w.waitFor (MsgType::SetStateResult, kReplyMs))
        return fail ("no SetStateResult");

    out.say ("step prepare again");
    if (! w.send (encodePrepare (44100.0, 128, 2)) || ! w.waitFor (MsgType::PrepareResult, kReplyMs))
        return fail ("no second PrepareResult");

    if (goodbye)
    {
        // Announced first: once this line is in, the Goodbye may have gone.
        out.say ("step goodbye");
        w.send (encodeGoodbye());
    }
}
} // namespace

TEST (CoordinatorKilled, AtRandomMomentsTheWorkerEndsAtOnceWithSevenOrZeroAfterGoodbye)
{
    const auto seed = envNumber ("TES_FAULT_SEED", std::random_device {}());
    const auto rounds = (int) envNumber ("TES_FAULT_ROUNDS", kDefaultRounds);
    std::cout << "[ seed     ] TES_FAULT_SEED=" << seed << " (" << rounds << " rounds)\n";
    ::testing::Test::RecordProperty ("seed", std::to_string (seed));
    std::mt19937_64 rng (seed);

    ChildSubreaper subreaper;
    ASSERT_TRUE (subreaper.ok);

    for (int round = 0; round < rounds; ++round)
    {
        const std::string target = kSteps[round % (int) std::size (kSteps)];
        const auto format = rng() % 2 == 0 ? Format::vst3 : Format::vst2;
        const bool goodbye = target == "step goodbye" || rng() % 2 == 0;
        const int killAfterMs = (int) (rng() % kLatestKillMs);

        PrivateHome home ("kill");
        const auto plugin = privatePluginLink (home, format);
        const auto options = faultLaunchOptions (home, { { "TPF_SLEEP", "ctor:120,prepare:80,getstate:60,setstate:80" } });

        ForkedCoordinator daw;
        std::string error;
        ASSERT_TRUE (daw.start (options, [&] (WorkerProcess& w, const Reports& out) { session (w, out, plugin, goodbye); }, &error))
            << error;
        ASSERT_TRUE (daw.waitForReport (target, kReplyMs))
            << ::testing::PrintToString (daw.reports()) << "\nworker log:\n" << readFileBytes (onlyWorkerLog (home))
            << "\nworker stderr:\n" << readFileBytes (home.path() / "worker-stderr.txt");
        std::this_thread::sleep_for (std::chrono::milliseconds (killAfterMs));

        std::string lastStep = "handshake";
        for (const auto& r : daw.reports())
            if (r.rfind ("step ", 0) == 0 || r == "script done")
                lastStep = r;
        const bool goodbyeMaybeSent = daw.hasReport ("step goodbye");

        const auto end = daw.killAndAwaitWorker();
        ASSERT_TRUE (end.coordinatorKilled);
        const auto& st = end.status;
        const auto ms = end.ms;

        const auto what = "seed " + std::to_string (seed) + ", round " + std::to_string (round) + " (" + formatName (format)
                          + ", killed " + std::to_string (killAfterMs) + " ms after \"" + target + "\", during \"" + lastStep + "\")";
        std::cout << "[ round    ] " << what << ": " << (st ? st->describe().toStdString() : std::string ("still running")) << " "
                  << ms << " ms after the kill\n";

        for (const auto& r : daw.reports())
            EXPECT_NE (r.rfind ("error ", 0), 0u) << what << ": the coordinator reported " << r;
        ASSERT_TRUE (st) << what << ": the worker still ran 10 s after its coordinator died";
        if (goodbyeMaybeSent)
            EXPECT_TRUE (st->exitedWith (7) || st->exitedWith (0)) << what << ": " << st->describe();
        else
            EXPECT_TRUE (st->exitedWith (7)) << what << ": " << st->describe();
        EXPECT_LT (ms, 3000) << what;

        const auto bytes = readFileBytes (onlyWorkerLog (home));
        if (st->exitedWith (7))
        {
            EXPECT_EQ (checkWatchdogLog (bytes, daw.pid()), "") << what << ":\n" << bytes;
        }
        else
        {
            EXPECT_EQ (countLinesContaining (splitLogLines (bytes), kGoodbyeLine), 1u) << what << ":\n" << bytes;
            EXPECT_EQ (checkWorkerLogFormat (bytes, false), "") << what;
        }
        EXPECT_EQ (crashFiles (home), std::vector<std::string>()) << what;

        if (::testing::Test::HasFailure())
            break;
    }
}
} // namespace tes::e2e::faults
