// The patched JUCE connection over a named pipe, both ends in this process:
// frames of every size arrive whole and in order however the reader waits,
// a reader waiting in a blocking read still stops when disconnected, and the
// receive time-out ends a silent connection only where nothing else watches.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

struct Peer : juce::InterprocessConnection
{
    explicit Peer (bool silenceWatched) : juce::InterprocessConnection (false, 0x5a17c0de)
    {
        setReceiveSilenceWatchedElsewhere (silenceWatched);
    }
    ~Peer() override { disconnect(); }

    void connectionMade() override {}
    void connectionLost() override
    {
        const std::lock_guard<std::mutex> l (mutex);
        lost = true;
        changed.notify_all();
    }
    void messageReceived (const juce::MemoryBlock& m) override
    {
        const std::lock_guard<std::mutex> l (mutex);
        got.push_back (m);
        changed.notify_all();
    }

    bool waitForCount (std::size_t n)
    {
        std::unique_lock<std::mutex> l (mutex);
        return changed.wait_for (l, 20s, [&] { return got.size() >= n; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<juce::MemoryBlock> got;
    bool lost = false;
};

juce::MemoryBlock frameBody (std::size_t size, int salt)
{
    juce::MemoryBlock m (size);
    for (std::size_t i = 0; i < size; ++i)
        static_cast<char*> (m.getData())[i] = (char) ((i * 31 + (std::size_t) salt) & 0xff);
    return m;
}

std::string pipeName()
{
    static int n = 0;
    return "tes-pipe-test-" + std::to_string (::getpid()) + "-" + std::to_string (++n);
}

struct WaitCase
{
    const char* what;
    int timeoutMs;
    bool silenceWatched;
    bool silentPeerIsLost; // after three time-outs of silence
};

class PipeConnection : public ::testing::TestWithParam<WaitCase>
{
};

TEST_P (PipeConnection, FramesArriveWholeInOrderAndTheReaderStopsWhenDisconnected)
{
    const auto& c = GetParam();

    // Small frames that are usually waiting, and frames larger than a pipe
    // holds at first, which arrive in pieces. Made before connecting: with a
    // receive time-out, the time spent making them would be silence that
    // ends the connection (some 16 MB, longer than 200 ms under
    // ThreadSanitizer).
    const std::size_t sizes[] = { 1, 8, 300, 4125, 65536, 131093, 300000, 17 };
    std::vector<juce::MemoryBlock> sent;
    for (int round = 0; round < 20; ++round)
        for (const auto s : sizes)
            sent.push_back (frameBody (s, round));

    const auto name = pipeName();
    Peer coordinator (c.silenceWatched), worker (c.silenceWatched);
    ASSERT_TRUE (coordinator.createPipe (name, c.timeoutMs, true));
    ASSERT_TRUE (worker.connectToPipe (name, c.timeoutMs));

    // Both directions at once, from two threads.
    auto toWorker = std::async (std::launch::async, [&] {
        for (const auto& m : sent)
            if (! coordinator.sendMessage (m))
                return false;
        return true;
    });
    for (const auto& m : sent)
        ASSERT_TRUE (worker.sendMessage (m.getData(), m.getSize()));
    ASSERT_TRUE (toWorker.get());

    ASSERT_TRUE (worker.waitForCount (sent.size()));
    ASSERT_TRUE (coordinator.waitForCount (sent.size()));
    for (std::size_t i = 0; i < sent.size(); ++i)
    {
        ASSERT_EQ (worker.got[i], sent[i]) << "frame " << i << " to the worker";
        ASSERT_EQ (coordinator.got[i], sent[i]) << "frame " << i << " to the coordinator";
    }

    // Silence: only a reader that does its own watching gives up.
    std::this_thread::sleep_for (std::chrono::milliseconds (c.timeoutMs > 0 ? 3 * c.timeoutMs : 300));
    {
        const std::lock_guard<std::mutex> l (worker.mutex);
        EXPECT_EQ (worker.lost, c.silentPeerIsLost);
    }

    // A reader waiting for the next frame ends when its connection is closed.
    auto closed = std::async (std::launch::async, [&] { worker.disconnect(); });
    EXPECT_EQ (closed.wait_for (10s), std::future_status::ready) << "the worker's reader did not stop";
    auto closedToo = std::async (std::launch::async, [&] { coordinator.disconnect(); });
    EXPECT_EQ (closedToo.wait_for (10s), std::future_status::ready) << "the coordinator's reader did not stop";
}

INSTANTIATE_TEST_SUITE_P (
    Waits, PipeConnection,
    ::testing::Values (WaitCase { "NoTimeOutWaitsInRead", -1, false, false },
                       WaitCase { "WatchedSilenceWaitsInRead", 200, true, false },
                       WaitCase { "TimeOutPollsAndEndsASilentPeer", 200, false, true }),
    [] (const auto& info) { return std::string (info.param.what); });
} // namespace
