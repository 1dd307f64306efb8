// A latency the plugin changes while it runs, from inside its process call,
// reaches the coordinator as LatencyChanged: the test plugin's switch through
// both formats, and VST2 plugins that tell their host at once with
// audioMasterIOChanged inside their first block (our shell's sub-plugin and
// LSP Limiter).

#include "e2e/audio/AudioSupport.h"

namespace tes::e2e::audio
{
namespace
{
constexpr const char* kLspLimiter = "/usr/lib/vst/lsp-plugins/limiter-stereo.so";

// Sends blocks until a LatencyChanged arrives (or `blocks` blocks went
// without one); returns every latency streamed meanwhile and for a short
// while after, so that a second report would be seen.
std::vector<int> latenciesStreamed (AudioSession& s, int channels, int blockSize, int blocks)
{
    std::vector<int> got;
    auto take = [&] (int waitMs)
    {
        while (auto m = s->receive (waitMs))
            if (auto l = decodeLatencyChanged (m->data))
                got.push_back (l->latencySamples);
    };
    juce::AudioBuffer<float> silence (channels, blockSize);
    silence.clear();
    for (int b = 0; b < blocks && got.empty(); ++b)
    {
        if (! s->send (encodeProcessBlock ((std::uint32_t) b, silence)))
            break;
        take (100);
    }
    take (300);
    return got;
}
} // namespace

// The test plugin changes its latency inside its processBlock: through JUCE's
// wrappers (which tell the host later, on their message thread) and, for
// VST2, by calling the host back at once from the block, as LSP's plugins do.
TEST (AudioLatency, AChangeMadeInsideTheProcessCallIsStreamed)
{
    struct Case
    {
        Format format;
        const char* step;
    };
    for (const auto& c : { Case { Format::vst2, "latency" }, Case { Format::vst3, "latency" },
                           Case { Format::vst2, "announce" }, Case { Format::vst3, "announce" } })
    {
        SCOPED_TRACE (std::string (formatName (c.format)) + " " + c.step);
        AudioSession s (Switches { { "TPF_AUTOMATE", std::string ("wait:1;") + c.step + ":220" },
                                   { "TPF_AUTOMATE_THREAD", "audio" } });
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (c.format));
        auto p = s.prepare (48000.0, 64, 2);
        ASSERT_TRUE (p && p->ok);
        EXPECT_EQ (p->latencySamples, 0);

        EXPECT_EQ (latenciesStreamed (s, 2, 64, 40), std::vector<int> { 220 });
        EXPECT_EQ (s.countLogs ("latency changed at runtime: 220 samples - reporting to the DAW"), 1u);

        auto again = s.prepare (48000.0, 64, 2);
        ASSERT_TRUE (again && again->ok);
        EXPECT_EQ (again->latencySamples, 220);
    }
}

// A VST2 plugin that sets its delay and calls audioMasterIOChanged during
// its first block, while its PrepareResult still said 0: our shell's
// sub-plugin, and LSP Limiter (5 ms: 220 samples at 44.1 kHz, 240 at 48 kHz).
TEST (AudioLatency, AVst2PluginThatCallsItsHostBackInsideItsFirstBlock)
{
    struct Case
    {
        const char* what;
        std::string plugin; // empty: our shell
        double rate;
        int expected;
    };
    for (const auto& c : { Case { "shell sub-plugin", {}, 48000.0, 300 }, Case { "LSP Limiter", kLspLimiter, 44100.0, 220 },
                           Case { "LSP Limiter", kLspLimiter, 48000.0, 240 } })
    {
        SCOPED_TRACE (std::string (c.what) + " at " + std::to_string ((int) c.rate));
        if (! c.plugin.empty() && ! fs::exists (c.plugin))
        {
            ADD_FAILURE() << c.plugin << " is not installed (scripts/setup.sh installs lsp-plugins-vst)";
            continue;
        }
        AudioSession s (Switches { { "TPF_SHELL_LATENCY", "300" } }, "audio-io-changed");
        ASSERT_TRUE (s);
        auto r = s.load (c.plugin.empty() ? s.shellPluginPath() : s.privateHome().linkPlugin (c.plugin));
        ASSERT_TRUE (r && r->ok) << (r ? r->error : juce::String ("no LoadResult"));
        auto p = s.prepare (c.rate, 512, 2);
        ASSERT_TRUE (p && p->ok);
        EXPECT_EQ (p->latencySamples, 0);

        EXPECT_EQ (latenciesStreamed (s, 2, 512, 4), std::vector<int> { c.expected });
        EXPECT_EQ (s.countLogs ("latency changed at runtime: " + juce::String (c.expected) + " samples - reporting to the DAW"), 1u);
    }
}
} // namespace tes::e2e::audio
