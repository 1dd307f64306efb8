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
    // (formats, libraries) is in the baseline, and each form's answer is known.
    std::vector<LoadResult> alone;
    for (const auto& form : forms)
    {
        alone.push_back (loadResultOf (request (*w, form, MsgType::LoadResult)));
        ASSERT_NE (alone.back().error, "<no LoadResult>");
    }
    const auto baselineKiB = tes::soak::peakResidentKiB (w->pid());
    ASSERT_TRUE (baselineKiB);

    for (int i = 0; i < kFloodLoads; ++i)
        ASSERT_TRUE (w->send (forms[(size_t) i % forms.size()]));

    // Answers come in the order of the requests: each is the refusal or what
    // its form gave alone.
    int answered = 0, refused = 0, outOfOrder = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (answered < kFloodLoads && std::chrono::steady_clock::now() < deadline)
        if (auto m = w->receive (1000); m && m->is (MsgType::LoadResult))
        {
            const auto r = decodeLoadResult (m->data);
            const auto& expected = alone[(size_t) answered % forms.size()];
            ++answered;
            if (r->error == "refused: too many loads waiting - send it again once one is answered" && ! r->ok
                && r->pluginName.isEmpty())
                ++refused;
            else if (r->ok != expected.ok || r->pluginName != expected.pluginName || r->error != expected.error)
                ++outOfOrder;
        }
    const auto peakKiB = tes::soak::peakResidentKiB (w->pid());

    EXPECT_EQ (answered, kFloodLoads);
    EXPECT_GT (refused, 0);
    EXPECT_EQ (outOfOrder, 0);
    const auto logs = w->logs();
    EXPECT_EQ (std::count_if (logs.begin(), logs.end(), [] (const juce::String& l)
                              { return l.startsWith ("loadPlugin: ") && l.endsWith (" REFUSED - 16 load(s) already waiting (refusal #1)"); }),
               1);
    ASSERT_TRUE (peakKiB);
    // AddressSanitizer keeps freed blocks in quarantine (256 MiB): every
    // message read and let go counts there.
    if (std::getenv ("TES_SANITIZED") == nullptr)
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
