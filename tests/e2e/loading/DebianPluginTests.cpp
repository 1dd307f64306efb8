// Real plugins from Debian's dpf-plugins-vst package (scripts/setup.sh
// installs it), loaded through the worker with and without the description
// from their scan, then prepared and run.

#include "e2e/loading/LoadingSupport.h"

namespace tes::e2e::loading
{
namespace
{
struct DebianCase
{
    // Becomes the test's name suffix through the generator at the end, so it must be unique and
    // hold only letters, digits or underscores.
    const char* name;
    const char* path;
    const char* pluginName; // LoadResult's name (the instance's own)
    const char* loadedLine;
    // Chooses the expected input count (0, or 2 for an effect) and is passed on to outputPeak.
    bool instrument;
};

class DebianPlugin : public ::testing::TestWithParam<DebianCase>
{
};

TEST_P (DebianPlugin, LoadsWithAndWithoutItsDescriptionAndRuns)
{
    const auto& c = GetParam();
    // A missing plugin fails the test here rather than skipping it.
    ASSERT_TRUE (std::filesystem::exists (c.path)) << c.path << " is missing (scripts/setup.sh installs dpf-plugins-vst)";
    PrivateHome home;
    auto w = startLoadingWorker (home);
    ASSERT_TRUE (w);

    const auto texts = scanDescriptions (*w, c.path);
    // Exactly one description is required, which also makes texts[0] below valid to read.
    ASSERT_EQ (texts.size(), 1u);

    // Both passes use the same worker, uncached first, so the second load replaces the first
    // plugin and the prepare and run below exercise the instance loaded with the cached
    // description.
    for (const bool cached : { false, true })
    {
        SCOPED_TRACE (cached ? "with the cached description" : "without a description");
        const auto reply = cached ? load (*w, c.path, texts[0]) : load (*w, c.path);
        const auto result = loadResultOf (reply);
        EXPECT_TRUE (result.ok) << result.error;
        EXPECT_EQ (result.pluginName, c.pluginName);
        EXPECT_EQ (result.error, "");
        // Checked in both directions: the line must be absent when cached is false and present
        // when it is true.
        EXPECT_EQ (reply.logged ("  -> description from the coordinator's scan cache (no describe-by-instantiating)"), cached);
        EXPECT_TRUE (reply.logged (c.loadedLine));
    }

    const auto prepared = prepare (*w);
    ASSERT_TRUE (prepared);
    EXPECT_TRUE (prepared->ok);
    EXPECT_EQ (prepared->totalInputChannels, c.instrument ? 0 : 2);
    // Only a lower bound, since the table's instruments report one output and its effects two.
    EXPECT_GE (prepared->totalOutputChannels, 1);
    // An effect passes the sine on in some form; an instrument plays the note.
    EXPECT_GT (outputPeak (*w, 8, c.instrument), 1.0e-3f);
}

INSTANTIATE_TEST_SUITE_P (Loading, DebianPlugin, ::testing::Values (
    DebianCase { "MVerbEffect", "/usr/lib/vst/MVerb-vst.so", "MVerb",
                 "  -> loaded 'MVerb' ins=2 outs=2 hasEditor=yes acceptsMidi=no", false },
    DebianCase { "ThreeBandEqEffect", "/usr/lib/vst/3BandEQ-vst.so", "3BandEQ",
                 "  -> loaded '3BandEQ' ins=2 outs=2 hasEditor=yes acceptsMidi=no", false },
    DebianCase { "KarsInstrument", "/usr/lib/vst/Kars-vst.so", "Kars",
                 "  -> loaded 'Kars' ins=0 outs=1 hasEditor=no acceptsMidi=yes", true },
    DebianCase { "NekobiInstrument", "/usr/lib/vst/Nekobi-vst.so", "Nekobi",
                 "  -> loaded 'Nekobi' ins=0 outs=1 hasEditor=yes acceptsMidi=yes", true }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e::loading
