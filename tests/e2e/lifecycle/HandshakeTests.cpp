// Handshake, Ping and unknown messages, through the real worker over its pipe.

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
std::vector<juce::String> linesContaining (const WorkerProcess& w, const juce::String& needle)
{
    std::vector<juce::String> found;
    for (const auto& l : w.logs())
        if (l.contains (needle))
            found.push_back (l);
    return found;
}
} // namespace

TEST (WorkerHandshake, HelloCarriesSpawnedPidPipeNameAndValidShortSeal)
{
    PrivateHome home;
    Hello hello;
    auto w = startWorker (home, &hello);
    ASSERT_TRUE (w);

    EXPECT_EQ (hello.processId, (int) w->pid());
    EXPECT_EQ (hello.pipeName, w->pipeName());
    EXPECT_TRUE (w->pipeName().startsWith ("p"));
    EXPECT_EQ (w->pipeName().length(), 17);
    EXPECT_TRUE (hello.sealPresent);
    EXPECT_EQ (hello.sealVersion, 2);
    EXPECT_TRUE (hello.sealHashMatches);

    EXPECT_TRUE (w->waitForLog ("connected to coordinator", 5000).has_value());
    EXPECT_EQ (w->stats().desyncs, 0u);
}

TEST (WorkerHandshake, PingIsAnsweredWithPong)
{
    PrivateHome home;
    auto w = startWorker (home);
    ASSERT_TRUE (w);

    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE (w->send (encodePing()));
        auto pong = w->waitFor (MsgType::Pong, 5000);
        ASSERT_TRUE (pong) << "no Pong for ping " << i;
        EXPECT_EQ (pong->data.getSize(), 1u);
    }
}

// The Ping goes in behind a queue of posted steps and a posted load; it is
// answered on the connection thread before the load has run. Each posted
// Prepare (no plugin) writes a log line and two replies, far more work than
// dispatching a message, so the queue is still long when the Ping arrives.
TEST (WorkerHandshake, PingIsAnsweredWhileAPostedLoadIsPending)
{
    PrivateHome home;
    auto w = startWorker (home);
    ASSERT_TRUE (w);

    constexpr int kQueuedSteps = 1000;
    for (int i = 0; i < kQueuedSteps; ++i)
        ASSERT_TRUE (w->send (encodePrepare (44100.0, 512, 2)));
    const auto missing = (home.path() / "no-such-plugin.so").string();
    ASSERT_TRUE (w->send (encodeLoadPlugin (missing)));
    ASSERT_TRUE (w->send (encodePing()));

    int preparedBeforePong = 0;
    bool loadResultBeforePong = false;
    for (;;)
    {
        auto m = w->receive (20000);
        ASSERT_TRUE (m) << "no Pong within 20 s";
        if (m->is (MsgType::Pong))
            break;
        if (m->is (MsgType::LoadResult))
            loadResultBeforePong = true;
        else if (m->is (MsgType::PrepareResult))
            ++preparedBeforePong;
    }
    std::cout << "[ measured ] " << preparedBeforePong << " of " << kQueuedSteps
              << " posted steps had run when the Pong came\n";
    EXPECT_FALSE (loadResultBeforePong);
    EXPECT_LT (preparedBeforePong, kQueuedSteps) << "every posted step ran before the Ping was answered";

    // The load itself still completes, and fails for a file that is not there.
    auto lr = w->waitFor (MsgType::LoadResult, 30000);
    ASSERT_TRUE (lr);
    auto result = decodeLoadResult (lr->data);
    ASSERT_TRUE (result);
    EXPECT_FALSE (result->ok);
    EXPECT_EQ (result->pluginName, "");
    EXPECT_EQ (result->error, "no plugin found in: " + juce::String (missing));
}

// Twenty unknown messages: the count is logged for the 1st and the 17th only.
TEST (WorkerDispatch, UnknownTypesAreLoggedOnFirstAndSeventeenth)
{
    PrivateHome home;
    auto w = startWorker (home);
    ASSERT_TRUE (w);

    struct Unknown
    {
        std::uint8_t type;
        std::size_t payload;
    };
    // Unknown numbers from every gap of the table, with assorted sizes.
    const Unknown cases[] = {
        { 34, 0 }, { 0, 3 }, { 35, 10 }, { 99, 1 }, { 128, 4 }, { 130, 0 }, { 131, 7 }, { 140, 2 },
        { 142, 5 }, { 150, 0 }, { 153, 9 }, { 155, 0 }, { 160, 1 }, { 200, 100 }, { 250, 0 }, { 127, 3 },
        { 255, 4096 }, { 36, 0 }, { 141, 1 }, { 254, 2 },
    };
    static_assert (std::size (cases) == 20);

    std::vector<std::uint8_t> filler (5000, 0xab);
    for (const auto& c : cases)
        ASSERT_TRUE (w->send (encodeRaw (c.type, filler.data(), c.payload)));

    // The Ping is dispatched after them on the same thread, so its Pong comes
    // after every line they caused.
    ASSERT_TRUE (w->send (encodePing()));
    ASSERT_TRUE (w->waitFor (MsgType::Pong, 5000));

    const auto unknown = linesContaining (*w, "UNKNOWN message type");
    ASSERT_EQ (unknown.size(), 2u);
    EXPECT_EQ (unknown[0], "UNKNOWN message type from coordinator (#1, type=34, bytes=1) - protocol skew or corrupt stream");
    EXPECT_EQ (unknown[1], "UNKNOWN message type from coordinator (#17, type=255, bytes=4097) - protocol skew or corrupt stream");

    // The connection stays up.
    ASSERT_TRUE (w->send (encodePing()));
    EXPECT_TRUE (w->waitFor (MsgType::Pong, 5000));

    // The worker log file holds the same two lines.
    const auto bytes = readFileBytes (onlyWorkerLog (home));
    const auto lines = splitLogLines (bytes);
    EXPECT_EQ (countLinesContaining (lines, "UNKNOWN message type from coordinator (#1, type=34, bytes=1)"), 1u);
    EXPECT_EQ (countLinesContaining (lines, "UNKNOWN message type from coordinator (#17, type=255, bytes=4097)"), 1u);
    EXPECT_EQ (countLinesContaining (lines, "UNKNOWN message type"), 2u);
}

// A message of type 0 is unknown; JUCE never delivers a zero-size frame, so a
// message of zero bytes cannot reach the dispatcher at all: such a frame is
// skipped without counting and without breaking the stream.
TEST (WorkerDispatch, ZeroSizeFrameIsSkippedAndTypeZeroIsUnknown)
{
    PrivateHome home;
    auto w = startWorker (home);
    ASSERT_TRUE (w);

    ASSERT_TRUE (w->sendBody (nullptr, 0));
    ASSERT_TRUE (w->send (encodeRaw (0)));
    ASSERT_TRUE (w->send (encodePing()));
    ASSERT_TRUE (w->waitFor (MsgType::Pong, 5000));

    const auto unknown = linesContaining (*w, "UNKNOWN message type");
    ASSERT_EQ (unknown.size(), 1u);
    EXPECT_EQ (unknown[0], "UNKNOWN message type from coordinator (#1, type=0, bytes=1) - protocol skew or corrupt stream");
}
} // namespace tes::e2e
