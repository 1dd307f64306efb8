// A coordinator that sends LoadPlugin far faster than plugins load: the
// worker's memory stays where it was, every LoadPlugin is answered, and the
// worker still loads and processes afterwards.

#include "e2e/loading/LoadingSupport.h"

#include "soak/ProcStatus.h"

namespace tes::e2e::loading
{
namespace
{
constexpr int kFloodLoads = 3000;
// Each waiting load holds its description: a flood that queues thousands of
// them shows as tens of megabytes.
constexpr int kDescriptionChars = 48 * 1024;
constexpr std::int64_t kGrowthLimitKiB = 16 * 1024;

TEST (LoadFlood, ThousandsOfLoadsUnansweredLeaveMemoryBoundedAndAllAreAnswered)
{
    PrivateHome home;
    const auto mverb = privateLink (home, "/usr/lib/vst/MVerb-vst.so", "MVerb-vst.so");
    const auto vst2 = privateLink (home, vst2Plugin(), "TesTestPlugin.so");
    auto w = startLoadingWorker (home);
    ASSERT_TRUE (w);

    const auto cached = scanDescriptions (*w, mverb);
    ASSERT_FALSE (cached.empty());
    const juce::String junk = juce::String::repeatedString ("x", kDescriptionChars);
    auto cut = encodeLoadPlugin (mverb, junk, ShortSealOptions {});
    cut.setSize (cut.getSize() / 2);

    // The forms of a fuzzed stream: real plugins with their own, junk or a
    // cut description, sealed or not, a folder, a missing file.
    const std::vector<juce::MemoryBlock> forms = {
        encodeLoadPlugin (mverb, junk),
        encodeLoadPlugin (vst2, junk, ShortSealOptions {}),
        encodeLoadPlugin (mverb, cached.front() + junk, ShortSealOptions { 1, false }),
        encodeLoadPlugin ((home.path() / "missing.so").string(), junk, ShortSealOptions { kSealVersion, true }),
        encodeLoadPlugin (home.path().string(), junk),
        cut,
    };

    // Each form once, answered before the next: what is loaded for good
    // (formats, libraries) is in the baseline.
    for (const auto& form : forms)
        ASSERT_TRUE (request (*w, form, MsgType::LoadResult).result);
    const auto baselineKiB = tes::soak::peakResidentKiB (w->pid());
    ASSERT_TRUE (baselineKiB);

    for (int i = 0; i < kFloodLoads; ++i)
        ASSERT_TRUE (w->send (forms[(size_t) i % forms.size()]));

    int answered = 0, refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (answered < kFloodLoads && std::chrono::steady_clock::now() < deadline)
        if (auto m = w->receive (1000); m && m->is (MsgType::LoadResult))
        {
            ++answered;
            const auto r = decodeLoadResult (m->data);
            refused += r->error.startsWith ("refused: ") ? 1 : 0;
        }
    const auto peakKiB = tes::soak::peakResidentKiB (w->pid());

    EXPECT_EQ (answered, kFloodLoads);
    EXPECT_GT (refused, 0);
    ASSERT_TRUE (peakKiB);
    EXPECT_LT (*peakKiB - *baselineKiB, kGrowthLimitKiB) << "peak resident memory grew from " << *baselineKiB << " KiB";

    // Answered one at a time, loads go through again.
    const auto result = loadResultOf (load (*w, vst2));
    EXPECT_TRUE (result.ok) << result.error;
    ASSERT_TRUE (prepare (*w).value_or (PrepareResult {}).ok);
    auto block = processTestBlock (*w, 1);
    ASSERT_TRUE (block);
    EXPECT_LT (deviationFromGain (*block, 0.5f), 1.0e-6f);
}
} // namespace
} // namespace tes::e2e::loading
