// Whole sends under load: large ProcessResults leave the connection thread
// while the message thread sends States, PrepareResults and Log lines and
// JUCE's ping thread sends its keep-alive pings. A ProcessResult is larger than
// the pipe, so it goes out in several writes; a sender that is not exclusive
// lets another thread's frame land between them and the stream breaks.

#include "coordinator/WorkerProcess.h"
#include "support/PrivateHome.h"
#include "support/WorkerHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

namespace tes::e2e
{
using namespace tes::coord;

namespace
{
constexpr int kChannels = 64;
constexpr int kSamples = 1024;
constexpr int kWindow = 4;               // blocks in flight
// A fixed amount of work, however long it takes: blocks and posted requests,
// kept going until JUCE's ping thread has had its say several times.
constexpr std::uint32_t kBlocks = 200;
constexpr int kPostedPairs = 200;        // GetState and Prepare each
constexpr std::uint64_t kPings = 3;
constexpr auto kTimeOut = std::chrono::seconds (240);

float sampleFor (std::uint32_t seq, int channel, int index)
{
    return (float) (seq % 1000) + (float) channel * 0.001f + (float) index * 1.0e-7f;
}

juce::AudioBuffer<float> blockFor (std::uint32_t seq)
{
    juce::AudioBuffer<float> b (kChannels, kSamples);
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < kSamples; ++i)
            b.setSample (c, i, sampleFor (seq, c, i));
    return b;
}

bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace

TEST (WorkerStream, LargeFramesFromSeveralThreadsNeverInterleave)
{
    PrivateHome home;
    auto w = startWorker (home);
    ASSERT_TRUE (w);

    // Posted work for the message thread, sent from a second thread of ours
    // (which also exercises our own send lock).
    std::atomic<bool> stop { false };
    std::atomic<int> getStatesSent { 0 }, preparesSent { 0 };
    std::thread poster ([&] {
        while (! stop.load() && getStatesSent.load() < kPostedPairs)
        {
            if (! w->send (encodeGetState()))
                break;
            ++getStatesSent;
            if (! w->send (encodePrepare (44100.0, 512, 2)))
                break;
            ++preparesSent;
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });
    struct Joiner
    {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Joiner()
        {
            stop = true;
            if (t.joinable())
                t.join();
        }
    } joiner { stop, poster };

    std::uint32_t nextSeq = 0, expectSeq = 0;
    int states = 0, prepareResults = 0, badAudio = 0, outOfOrder = 0, badStates = 0;
    const auto giveUp = std::chrono::steady_clock::now() + kTimeOut;

    auto handle = [&] (const Message& m) {
        if (m.is (MsgType::ProcessResult))
        {
            auto r = decodeProcessResult (m.data);
            if (! r || ! r->wellFormed || r->seq != expectSeq)
                ++outOfOrder;
            else if (! sameAudio (r->audio, blockFor (r->seq)))
                ++badAudio;
            if (r)
                expectSeq = r->seq + 1;
        }
        else if (m.is (MsgType::State))
        {
            auto s = decodeState (m.data);
            if (! s || ! s->wellFormed || s->declaredSize != 0)
                ++badStates;
            ++states;
        }
        else if (m.is (MsgType::PrepareResult))
            ++prepareResults;
    };

    while (nextSeq < kBlocks || preparesSent.load() < kPostedPairs || w->stats().pingsReceived < kPings)
    {
        ASSERT_LT (std::chrono::steady_clock::now(), giveUp)
            << "the work was not done in time: " << nextSeq << " blocks, " << preparesSent.load()
            << " posted pairs, " << w->stats().pingsReceived << " JUCE pings";
        while (nextSeq - expectSeq < (std::uint32_t) kWindow)
        {
            const auto seq = nextSeq++;
            ASSERT_TRUE (w->send (encodeProcessBlock (seq, blockFor (seq)))) << "send failed";
        }
        auto m = w->receive (5000);
        ASSERT_TRUE (m) << "the worker stopped answering after seq " << expectSeq;
        handle (*m);
        ASSERT_EQ (w->stats().desyncs, 0u) << "stream desynchronised after seq " << expectSeq;
    }

    stop = true;
    poster.join();

    // Drain: every block answered, every posted request answered.
    const auto drainEnd = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while ((expectSeq != nextSeq || states < getStatesSent.load() || prepareResults < preparesSent.load())
           && std::chrono::steady_clock::now() < drainEnd)
        if (auto m = w->receive (1000))
            handle (*m);

    const auto s = w->stats();
    std::cout << "[ measured ] " << nextSeq << " blocks of " << kChannels << "x" << kSamples << ", " << states
              << " States, " << prepareResults << " PrepareResults, " << w->logCount() << " Log lines, "
              << s.pingsReceived << " JUCE pings, " << (s.bytesReceived >> 20) << " MiB received\n";

    EXPECT_EQ (s.desyncs, 0u);
    EXPECT_EQ (outOfOrder, 0);
    EXPECT_EQ (badAudio, 0);
    EXPECT_EQ (badStates, 0);
    EXPECT_EQ (expectSeq, nextSeq);
    EXPECT_EQ (states, getStatesSent.load());
    EXPECT_EQ (prepareResults, preparesSent.load());
    EXPECT_GE (s.pingsReceived, kPings) << "JUCE pings did not flow during the run";

    // And the connection is still good for a plain exchange.
    ASSERT_TRUE (w->send (encodePing()));
    EXPECT_TRUE (w->waitFor (MsgType::Pong, 5000));
}
} // namespace tes::e2e
