// A coordinator that writes part of a frame and then goes: the worker's
// reader waits for the rest, which never comes. Nothing of the broken frame
// may be acted on, everything before it must have been answered, and the
// worker must end as for any other loss of its coordinator: 0 with the
// "ordinary teardown" line when the pipe is closed, 7 when the coordinator
// process dies.

#include "e2e/faults/FaultSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace tes::e2e::faults
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr int kPreUnknownType = 200;

std::vector<std::uint8_t> frameOf (const juce::MemoryBlock& body)
{
    std::vector<std::uint8_t> bytes (kFrameHeaderSize + body.getSize());
    writeFrameHeader (bytes.data(), (std::uint32_t) body.getSize());
    std::memcpy (bytes.data() + kFrameHeaderSize, body.getData(), body.getSize());
    return bytes;
}

juce::MemoryBlock bigBlock (std::uint32_t seq)
{
    juce::AudioBuffer<float> audio (2, 2048);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2048; ++i)
            audio.setSample (c, i, (float) (c * 2048 + i) / 8192.0f);
    return encodeProcessBlock (seq, audio);
}

juce::MemoryBlock bigSetState()
{
    std::vector<std::uint8_t> state (4000);
    for (std::size_t i = 0; i < state.size(); ++i)
        state[i] = (std::uint8_t) (i * 7);
    return encodeSetState (state.data(), state.size(), true);
}

std::vector<std::uint8_t> firstBytes (std::vector<std::uint8_t> bytes, std::size_t n)
{
    bytes.resize (n);
    return bytes;
}

struct HalfFrameCase
{
    const char* name;
    std::vector<std::uint8_t> (*bytes)();
    bool coordinatorDies; // else it closes the pipe and stays
};

void PrintTo (const HalfFrameCase& c, std::ostream* os) { *os << c.name; }

const HalfFrameCase kCases[] = {
    { "HeaderOnlyThenClose", [] { return firstBytes (frameOf (bigBlock (2)), kFrameHeaderSize); }, false },
    { "HalfAProcessBlockThenClose", [] { auto f = frameOf (bigBlock (2)); return firstBytes (f, f.size() / 2); }, false },
    { "SetStateWithoutItsLastByteThenClose", [] { auto f = frameOf (bigSetState()); return firstBytes (f, f.size() - 1); }, false },
    { "FiveHeaderBytesThenDie", [] { return firstBytes (frameOf (bigBlock (2)), 5); }, true },
    { "HalfAProcessBlockThenDie", [] { auto f = frameOf (bigBlock (2)); return firstBytes (f, f.size() / 2); }, true },
};

// Traffic before the fault, each answered: a Ping, a block (no plugin is
// loaded, so it comes back untouched) and an unknown type (a log line).
// Empty when all went as it should; else what did not.
std::string trafficBefore (WorkerProcess& w)
{
    if (! w.send (encodePing()) || ! w.waitFor (MsgType::Pong, kReplyMs))
        return "no Pong";
    const auto block = bigBlock (1);
    if (! w.send (block))
        return "block not sent";
    auto m = w.waitFor (MsgType::ProcessResult, kReplyMs);
    if (! m)
        return "no ProcessResult";
    const auto r = decodeProcessResult (m->data);
    if (! r || r->seq != 1 || r->numChannels != 2 || r->numSamples != 2048)
        return "wrong ProcessResult: " + describe (m->data).toStdString();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2048; ++i)
            if (r->audio.getSample (c, i) != (float) (c * 2048 + i) / 8192.0f)
                return "the block did not come back untouched";
    if (! w.send (encodeRaw (kPreUnknownType, "x", 1)) || ! w.waitForLog ("UNKNOWN message type from coordinator (#1, type=200, bytes=2)", kReplyMs))
        return "no line for the unknown type";
    return {};
}

constexpr const char* kLastLineBefore = "UNKNOWN message type from coordinator (#1, type=200";

class HalfFrame : public ::testing::TestWithParam<HalfFrameCase>
{
};
} // namespace

TEST_P (HalfFrame, NothingOfItIsActedOnAndTheWorkerEnds)
{
    const auto& c = GetParam();
    const auto partial = c.bytes();
    PrivateHome home ("half");

    if (! c.coordinatorDies)
    {
        auto w = startWorker (faultLaunchOptions (home));
        ASSERT_TRUE (w);
        ASSERT_EQ (trafficBefore (*w), "");

        const auto logsBefore = w->logCount();
        ASSERT_TRUE (w->sendRawBytes (partial.data(), partial.size()));
        // Nothing comes of it while the rest is awaited.
        auto m = w->receive (500);
        EXPECT_FALSE (m) << "the worker answered a frame it never got whole: " << describe (m->data);
        EXPECT_EQ (w->logCount(), logsBefore);

        const auto t0 = Clock::now();
        w->closePipe();
        auto st = w->waitForExit (15000);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - t0).count();
        ASSERT_TRUE (st) << "the worker still runs 15 s after the pipe closed";
        EXPECT_TRUE (st->exitedWith (0)) << st->describe();
        std::cout << "[ measured ] " << c.name << ": " << st->describe() << " " << ms << " ms after the close\n";
        // An orderly quit: the zombie guard fires 3 s after the loss at the earliest.
        EXPECT_LT (ms, 3000);

        const auto bytes = readFileBytes (onlyWorkerLog (home));
        EXPECT_EQ (checkWorkerLogFormat (bytes, false), "");
        EXPECT_EQ (linesAfter (bytes, kLastLineBefore, false), (std::vector<std::string> { kLostLine, teardownLine (::getpid()) }))
            << bytes;
    }
    else
    {
        ChildSubreaper subreaper;
        ASSERT_TRUE (subreaper.ok);
        ForkedCoordinator daw;
        std::string error;
        ASSERT_TRUE (daw.start (faultLaunchOptions (home), [&partial] (WorkerProcess& w, const Reports& out) {
            const auto before = trafficBefore (w);
            if (! before.empty())
            {
                out.say ("error " + before);
                return;
            }
            if (! w.sendRawBytes (partial.data(), partial.size()))
                out.say ("error partial frame not sent");
            else
                out.say (w.receive (500) ? "answered" : "partial sent");
        }, &error)) << error;

        ASSERT_TRUE (daw.waitForReport ("script done", kReplyMs));
        ASSERT_TRUE (daw.hasReport ("partial sent")) << ::testing::PrintToString (daw.reports());

        const auto end = daw.killAndAwaitWorker();
        ASSERT_TRUE (end.coordinatorKilled);
        const auto& st = end.status;
        const auto ms = end.ms;
        ASSERT_TRUE (st) << "the worker outlived its coordinator by 10 s";
        EXPECT_TRUE (st->exitedWith (7)) << st->describe();
        std::cout << "[ measured ] " << c.name << ": " << st->describe() << " " << ms << " ms after the coordinator died\n";
        EXPECT_LT (ms, 3000);

        const auto bytes = readFileBytes (onlyWorkerLog (home));
        EXPECT_EQ (checkWatchdogLog (bytes, daw.pid()), "") << bytes;
        // The loss may be noticed as the coordinator dies; nothing else may come.
        auto watchdog = watchdogLine (daw.pid());
        watchdog.pop_back();
        EXPECT_EQ (linesAfter (bytes, kLastLineBefore, true), (std::vector<std::string> { watchdog })) << bytes;
    }
    EXPECT_EQ (crashFiles (home), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P (Faults, HalfFrame, ::testing::ValuesIn (kCases),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace tes::e2e::faults
