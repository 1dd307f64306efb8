// How a connected worker ends when the coordinator lets it go: with or without
// Goodbye, by closing the pipe or by JUCE's kill message.

#include "coordinator/WorkerProcess.h"
#include "support/PrivateHome.h"
#include "support/WorkerHarness.h"
#include "support/WorkerLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <unistd.h>

namespace tes::e2e
{
using namespace tes::coord;

namespace
{
constexpr const char* kGoodbyeLine = "coordinator said goodbye (orderly shutdown)";
constexpr const char* kLostLine = "coordinator connection lost -> quitting";
constexpr const char* kTeardownPart = "an ordinary teardown";

std::string withoutTimeOfDay (const std::string& text)
{
    return startsWithTimeOfDay (text) ? text.substr (9) : text;
}

// Every Log message appears, in order, among the file's lines.
void expectLogMessagesInFile (const std::vector<juce::String>& sent, const std::vector<LogFileLine>& file)
{
    std::size_t at = 0;
    for (const auto& s : sent)
    {
        const auto want = s.toStdString();
        while (at < file.size() && withoutTimeOfDay (file[at].text) != want)
            ++at;
        ASSERT_LT (at, file.size()) << "Log message not found in order in the worker log: \"" << want << "\"";
        ++at;
    }
}

enum class CloseMode
{
    closePipe,    // the worker notices at its next keep-alive ping
    killThenClose, // JUCE's kill message first, then the pipe closes
    killTwice      // a second loss notification while the quit is under way
};

struct ShutdownCase
{
    const char* name;
    bool goodbye;
    CloseMode mode;
};

class WorkerShutdown : public ::testing::TestWithParam<ShutdownCase>
{
};

TEST_P (WorkerShutdown, EndsWithStatusZeroAndTheRightLines)
{
    const auto& c = GetParam();
    PrivateHome home;
    auto w = startWorker (home);
    ASSERT_TRUE (w);

    // Some traffic first, so the log has lines from several steps.
    ASSERT_TRUE (w->send (encodePing()));
    ASSERT_TRUE (w->waitFor (MsgType::Pong, 5000));
    ASSERT_TRUE (w->send (encodeRaw (77)));
    ASSERT_TRUE (w->send (encodePrepare (48000.0, 256, 2)));
    ASSERT_TRUE (w->waitFor (MsgType::PrepareResult, 5000));

    if (c.goodbye)
    {
        ASSERT_TRUE (w->send (encodeGoodbye()));
        ASSERT_TRUE (w->waitForLog (kGoodbyeLine, 5000)) << "no goodbye line";
    }

    const auto sentLogs = w->logs();
    const auto t0 = std::chrono::steady_clock::now();
    if (c.mode == CloseMode::killThenClose)
        ASSERT_TRUE (w->sendKill());
    if (c.mode == CloseMode::killTwice)
    {
        // The second kill lands while the quit step still waits its 400 ms,
        // so its callback runs before the message loop stops.
        ASSERT_TRUE (w->sendKill());
        ASSERT_TRUE (w->waitForLog (kLostLine, 5000));
        ASSERT_TRUE (w->sendKill());
    }
    w->closePipe();

    auto st = w->waitForExit (15000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE (st) << "the worker still runs 15 s after the pipe closed";
    EXPECT_TRUE (st->exitedWith (0)) << st->describe();
    std::cout << "[ measured ] " << c.name << ": exit " << st->describe() << " " << ms << " ms after the close\n";
    ::testing::Test::RecordProperty ("exit_ms", (int) ms);
    // A quit that completes normally is well inside the zombie guard's 3 s.
    EXPECT_LT (ms, 3000 + 1500);

    const auto bytes = readFileBytes (onlyWorkerLog (home));
    const auto lines = splitLogLines (bytes);
    EXPECT_EQ (checkWorkerLogFormat (bytes, false), "");
    EXPECT_EQ (countLinesContaining (lines, kGoodbyeLine), c.goodbye ? 1u : 0u);
    // One line however many ways the loss was reported.
    EXPECT_EQ (countLinesContaining (lines, kLostLine), 1u);

    const auto expectedTeardown = "connection lost without the Goodbye; the DAW (pid " + std::to_string (::getpid())
                                  + ") is alive - an ordinary teardown";
    if (c.goodbye)
        EXPECT_EQ (countLinesContaining (lines, kTeardownPart), 0u);
    else
        EXPECT_EQ (countLinesContaining (lines, expectedTeardown), 1u) << bytes;

    // The loss comes before the teardown line.
    std::size_t lostAt = 0, teardownAt = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (lines[i].text.find (kLostLine) != std::string::npos)
            lostAt = i;
        if (lines[i].text.find (kTeardownPart) != std::string::npos)
            teardownAt = i;
    }
    if (! c.goodbye)
        EXPECT_LT (lostAt, teardownAt);

    expectLogMessagesInFile (sentLogs, lines);
}

INSTANTIATE_TEST_SUITE_P (Lifecycle, WorkerShutdown,
                          ::testing::Values (ShutdownCase { "GoodbyeThenClose", true, CloseMode::closePipe },
                                             ShutdownCase { "GoodbyeThenKill", true, CloseMode::killThenClose },
                                             ShutdownCase { "CloseWithoutGoodbye", false, CloseMode::closePipe },
                                             ShutdownCase { "KillWithoutGoodbye", false, CloseMode::killThenClose },
                                             ShutdownCase { "KillTwiceWithoutGoodbye", false, CloseMode::killTwice }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e
