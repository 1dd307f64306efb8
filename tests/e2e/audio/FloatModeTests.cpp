// The plugin's blocks run with flush-to-zero and denormals-are-zero, as on a
// DAW's audio thread, whatever the plugin does to the thread's mode.

#include "e2e/audio/AudioSupport.h"

#include <cmath>

namespace tes::e2e::audio
{
namespace
{
constexpr const char* kEarlyReflections = "/usr/lib/lxvst/DragonflyEarlyReflections-vst.so";

int denormalsIn (const juce::AudioBuffer<float>& b)
{
    int n = 0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            n += std::fpclassify (b.getSample (c, i)) == FP_SUBNORMAL ? 1 : 0;
    return n;
}
} // namespace

// The test plugin halves its input: a normal sample whose half is a denormal
// is flushed, a denormal input reads as zero. "host" leaves the mode to the
// host; "clear" switches both off at the end of every block, and the next
// block must still have them, as must the second slice of a block longer
// than the size prepared for.
TEST (AudioFloatMode, BlocksRunWithDenormalsFlushedWhateverThePluginLeaves)
{
    constexpr float kHalfIsDenormal = 1.0e-38f, kDenormal = 1.0e-40f;
    juce::AudioBuffer<float> in (2, 8);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8; ++i)
            in.setSample (c, i, i % 4 == 0 ? kHalfIsDenormal : i % 4 == 1 ? kDenormal : i % 4 == 2 ? -kDenormal : 0.5f);

    struct Case
    {
        const char* mode;
        int preparedBlock;
    };
    for (const auto f : { Format::vst2, Format::vst3 })
        for (const auto& c : { Case { "host", 8 }, Case { "clear", 8 }, Case { "clear", 4 } })
        {
            SCOPED_TRACE (std::string (formatName (f)) + " TPF_DENORMALS=" + c.mode + ", prepared for "
                          + std::to_string (c.preparedBlock));
            AudioSession s (Switches { { "TPF_DENORMALS", c.mode } });
            ASSERT_TRUE (s);
            ASSERT_TRUE (s.loadOk (f));
            auto p = s.prepare (48000.0, c.preparedBlock, 2);
            ASSERT_TRUE (p && p->ok);
            for (std::uint32_t seq = 1; seq <= 3; ++seq)
            {
                auto r = s.process (seq, in);
                ASSERT_TRUE (r);
                ASSERT_EQ (r->audio.getNumSamples(), 8);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 8; ++i)
                        EXPECT_EQ (r->audio.getSample (c, i), i % 4 == 3 ? 0.25f : 0.0f)
                            << "block " << seq << " channel " << c << " sample " << i;
            }
        }
}

// Dragonfly Early Reflections' tail decays into denormals about half a
// second after an impulse when the thread lets them through.
TEST (AudioFloatMode, ARealReverbTailHasNoDenormals)
{
    if (! fs::exists (kEarlyReflections))
        FAIL() << kEarlyReflections << " is not installed (scripts/setup.sh installs dragonfly-reverb-vst)";
    AudioSession s ({}, "audio-dragonfly");
    ASSERT_TRUE (s);
    auto r = s.load (s.privateHome().linkPlugin (kEarlyReflections));
    ASSERT_TRUE (r && r->ok) << (r ? r->error : juce::String ("no LoadResult"));
    constexpr int kBlock = 512;
    auto p = s.prepare (48000.0, kBlock, 2);
    ASSERT_TRUE (p && p->ok);

    juce::AudioBuffer<float> block (2, kBlock);
    int denormals = 0, heard = 0;
    for (std::uint32_t seq = 0; seq < 48000 / kBlock; ++seq)
    {
        block.clear();
        if (seq == 0)
            for (int c = 0; c < 2; ++c)
                block.setSample (c, 0, 1.0f);
        auto out = s.process (seq, block);
        ASSERT_TRUE (out);
        denormals += denormalsIn (out->audio);
        heard += out->audio.getMagnitude (0, out->audio.getNumSamples()) > 1.0e-3f ? 1 : 0;
    }
    EXPECT_GT (heard, 0) << "the reverb never answered the impulse";
    EXPECT_EQ (denormals, 0);
}
} // namespace tes::e2e::audio
