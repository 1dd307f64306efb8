// The process() with inputs and outputs apart: a plugin answering with more
// channels than it was given (its full width) lands in the caller's room,
// outputs past the answer are zeroed, and the report says what came back.

#include "host/HostSupport.h"

#include <cmath>

namespace tes::host_tests
{
namespace
{
using tessivar::ProcessStatus;

constexpr int kBlock = 256;
constexpr float kStale = 7.0f; // in every output before the block: none may keep it

struct WideOut
{
    std::vector<float> in = std::vector<float> (kBlock);
    std::vector<std::vector<float>> outs = std::vector<std::vector<float>> (4, std::vector<float> (kBlock, kStale));
    const float* inPtr[1] { in.data() };
    float* outPtr[4] { outs[0].data(), outs[1].data(), outs[2].data(), outs[3].data() };

    WideOut()
    {
        for (int i = 0; i < kBlock; ++i)
            in[(std::size_t) i] = (float) (i % 32) / 64.0f;
    }
    bool channelIs (int c, float gain) const
    {
        for (int i = 0; i < kBlock; ++i)
            if (outs[(std::size_t) c][(std::size_t) i] != in[(std::size_t) i] * gain)
                return false;
        return true;
    }
    bool silent (int c) const
    {
        return std::all_of (outs[(std::size_t) c].begin(), outs[(std::size_t) c].end(), [] (float v) { return v == 0.0f; });
    }
};

TEST (RemotePluginBlocks, AnAnswerWiderThanTheInputsFillsTheRoomAndIsReported)
{
    HostSession s;
    s.plugin = std::make_unique<tessivar::RemotePlugin> (s.options);
    ASSERT_TRUE (s.plugin->launch());
    ASSERT_TRUE (s.plugin->load (s.pluginPath (Format::vst3)));
    const auto prepared = s.plugin->prepare (48000.0, kBlock, 1);
    ASSERT_TRUE (prepared) << prepared.error().message;
    ASSERT_EQ (prepared->outputChannels, 2) << "the test plugin is stereo";

    WideOut b;
    tessivar::BlockReport report;
    ASSERT_EQ (s.plugin->process (b.inPtr, 1, b.outPtr, 4, kBlock, 2s, {}, nullptr, report), ProcessStatus::processed);
    EXPECT_EQ (report.outputChannels, 2);
    EXPECT_GE (report.pluginMicros, 0);
    EXPECT_TRUE (b.channelIs (0, 0.5f)) << "the plugin's gain on the one input";
    EXPECT_TRUE (b.silent (1)) << "the plugin's second channel, fed silence";
    EXPECT_TRUE (b.silent (2) && b.silent (3)) << "room past the answer is zeroed";

    // The same-width form keeps to its channels.
    WideOut narrow;
    ASSERT_EQ (s.plugin->process (narrow.inPtr, narrow.outPtr, 1, kBlock, 2s), ProcessStatus::processed);
    EXPECT_TRUE (narrow.channelIs (0, 0.5f));
    EXPECT_EQ (narrow.outs[1][0], kStale) << "nothing written past the caller's one channel";
    EXPECT_EQ (s.plugin->shutdown().exit.value, 0);
}

TEST (RemotePluginBlocks, WithoutAnAnswerTheInputsGoToTheirOutputsAndTheRestIsSilent)
{
    HostSession s;
    tessivar::RemotePlugin never (s.options); // not launched
    WideOut b;
    tessivar::BlockReport report { 9, 9 };
    EXPECT_EQ (never.process (b.inPtr, 1, b.outPtr, 3, kBlock, 2s, {}, nullptr, report), ProcessStatus::workerGone);
    EXPECT_EQ (report.outputChannels, 0);
    EXPECT_TRUE (b.channelIs (0, 1.0f));
    EXPECT_TRUE (b.silent (1) && b.silent (2));
    EXPECT_EQ (b.outs[3][0], kStale) << "nothing written past the room";
}
} // namespace
} // namespace tes::host_tests
