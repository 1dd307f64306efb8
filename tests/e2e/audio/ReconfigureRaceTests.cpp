// Calls that reconfigure the plugin (reset, program change) arrive on the
// message thread while the connection thread processes blocks. The test
// plugin's strict switch aborts the worker when one of them reaches it while
// processBlock runs; blocks that meet them must pass dry instead.

#include "e2e/audio/AudioSupport.h"

#include <atomic>

namespace tes::e2e::audio
{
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

        std::uint32_t seq = 0;
        int answered = 0;
        while (! callsDone.load() || seq < 20)
        {
            const auto in = taggedBlock (2, 512, (int) seq);
            if (! s.process (seq++, in))
                break;
            ++answered;
        }
        caller.join();

        EXPECT_EQ (answered, (int) seq) << "the worker stopped answering";
        ASSERT_TRUE (s.barrier());
        EXPECT_TRUE (s->isRunning());
        EXPECT_EQ (s.eventLog().find ("strict:"), std::string::npos) << s.eventLog().substr (0, 2000);
        EXPECT_EQ (s.countLogs ("reset: the DAW muted this effect - its state is cleared"), (std::size_t) kCalls);
        EXPECT_EQ (s.countLogs ("NOT"), 0u);
    }
}
} // namespace tes::e2e::audio
