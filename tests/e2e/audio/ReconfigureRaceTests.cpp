// Calls that reconfigure the plugin (reset, program change, a VST2 bank
// restore, which JUCE's host plays as program changes) arrive on the
// message thread while the connection thread processes blocks. The test
// plugin's strict switch aborts the worker when one of them reaches it while
// processBlock runs; blocks that meet them must pass dry instead.

#include "e2e/audio/AudioSupport.h"

#include <atomic>
#include <utility>

namespace tes::e2e::audio
{
namespace
{
// 2 x 512 blocks, one after the other, until `done` is set (at least 20):
// how many were sent, and how many answered.
std::pair<int, int> blocksUntil (AudioSession& s, const std::atomic<bool>& done)
{
    std::uint32_t seq = 0;
    int answered = 0;
    while (! done.load() || seq < 20)
    {
        const auto in = taggedBlock (2, 512, (int) seq);
        if (! s.process (seq++, in))
            break;
        ++answered;
    }
    return { (int) seq, answered };
}
} // namespace

TEST (AudioReconfigure, ResetAndProgramChangesNeverOverlapABlock)
{
    constexpr int kCalls = 150;

    for (const auto f : { Format::vst2, Format::vst3 })
    {
        SCOPED_TRACE (formatName (f));
        // Each block spends 2 ms inside the plugin, so that calls made at
        // random moments land inside one.
        AudioSession s (Switches { { "TPF_STRICT", "1" }, { "TPF_SLEEP", "process:2" } });
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (f));
        ASSERT_TRUE (s.prepare (48000.0, 512, 2).value_or (PrepareResult {}).ok);

        std::atomic<bool> callsDone { false };
        std::thread caller ([&]
        {
            for (int i = 0; i < kCalls; ++i)
            {
                s.send (encodeResetPlugin());
                s.send (encodeSetProgram (i % 3));
                std::this_thread::sleep_for (std::chrono::microseconds (700));
            }
            callsDone = true;
        });

        const auto [sent, answered] = blocksUntil (s, callsDone);
        caller.join();

        EXPECT_EQ (answered, sent) << "the worker stopped answering";
        ASSERT_TRUE (s.barrier());
        EXPECT_TRUE (s->isRunning());
        EXPECT_EQ (s.eventLog().find ("strict:"), std::string::npos) << s.eventLog().substr (0, 2000);
        EXPECT_EQ (s.countLogs ("reset: the DAW muted this effect - its state is cleared"), (std::size_t) kCalls);
        EXPECT_EQ (s.countLogs ("NOT"), 0u);
    }
}

TEST (AudioReconfigure, Vst2BankRestoresNeverOverlapABlock)
{
    // A bank of the test plugin's five programs, every parameter at 0.5.
    std::vector<std::uint8_t> bank;
    const auto magic = [&] (const char* m) { bank.insert (bank.end(), m, m + 4); };
    const auto be = [&] (std::uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bank.push_back ((std::uint8_t) (v >> shift));
    };
    const auto header = [&] (const char* fx, std::uint32_t count)
    {
        magic ("CcnK");
        be (0);
        magic (fx);
        be (1);
        be (0x54706654);
        be (1);
        be (count);
    };
    header ("FxBk", 5);
    bank.insert (bank.end(), 128, 0);
    for (int p = 0; p < 5; ++p)
    {
        header ("FxCk", 11);
        bank.insert (bank.end(), 28, 0);
        for (int i = 0; i < 11; ++i)
            be (0x3f000000);
    }

    constexpr int kRestores = 60;
    AudioSession s (Switches { { "TPF_STRICT", "1" }, { "TPF_SLEEP", "process:2" } });
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst2));
    ASSERT_TRUE (s.prepare (48000.0, 512, 2).value_or (PrepareResult {}).ok);

    std::atomic<bool> callsDone { false };
    std::thread caller ([&]
    {
        for (int i = 0; i < kRestores; ++i)
        {
            s.send (encodeSetState (bank.data(), bank.size(), false));
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
        callsDone = true;
    });

    const auto [sent, answered] = blocksUntil (s, callsDone);
    caller.join();

    EXPECT_EQ (answered, sent) << "the worker stopped answering";
    ASSERT_TRUE (s.barrier());
    EXPECT_TRUE (s->isRunning());
    EXPECT_EQ (s.eventLog().find ("strict:"), std::string::npos) << s.eventLog().substr (0, 2000);
    EXPECT_EQ (s.countLogs ("setState done in "), (std::size_t) kRestores);
}
} // namespace tes::e2e::audio
