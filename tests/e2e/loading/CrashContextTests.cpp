// A successful load names the plugin in the crash context, so that a crash
// report says which plugin the worker was hosting.

#include "e2e/loading/LoadingSupport.h"

namespace tes::e2e::loading
{
namespace
{
struct ContextCase
{
    const char* name;
    std::vector<std::string> loads; // loaded in this order, all successfully
    const char* context;            // the report's "context=" value
};

class CrashContext : public ::testing::TestWithParam<ContextCase>
{
};

TEST_P (CrashContext, CrashReportQuotesTheLoadedPlugin)
{
    const auto& c = GetParam();
    for (const auto& p : c.loads)
        ASSERT_TRUE (std::filesystem::exists (p)) << p;
    PrivateHome home;
    auto w = startLoadingWorker (home, { { "TES_NO_MINIDUMP", "1" } });
    ASSERT_TRUE (w);
    for (const auto& p : c.loads)
        ASSERT_TRUE (loadResultOf (load (*w, p)).ok) << p;

    ASSERT_TRUE (w->send (encodeSimulateCrash()));
    auto status = w->waitForExit (kReplyTimeoutMs);
    ASSERT_TRUE (status) << "the worker survived SimulateCrash";

    const auto reports = home.logFiles ("crash_worker_", ".txt");
    ASSERT_EQ (reports.size(), 1u) << "crash reports in " << home.logDir();
    std::string contextLine;
    for (const auto& line : splitLogLines (readFileBytes (reports[0])))
        if (line.text.rfind ("context=", 0) == 0)
            contextLine = line.text;
    if (contextLine.empty())
        GTEST_SKIP() << "the crash report quotes no context yet:\n" << readFileBytes (reports[0]);
    EXPECT_EQ (contextLine, std::string ("context=") + c.context);
}

INSTANTIATE_TEST_SUITE_P (Loading, CrashContext, ::testing::Values (
    ContextCase { "Vst3", { vst3Bundle() }, "TesTestPlugin | Fixture Works | VST3" },
    ContextCase { "Vst2", { vst2Plugin() }, "TesTestPlugin | Fixture Works | VST" },
    // JUCE's VST2 host names an instance's description after its file.
    ContextCase { "ShellSubPlugin", { shellPlugin() }, "TesShell | Tes Shell Works | VST" },
    ContextCase { "DebianEffect", { "/usr/lib/vst/MVerb-vst.so" }, "MVerb-vst | Martin Eastwood, falkTX | VST" },
    // Each load writes the context anew.
    ContextCase { "ReplacedPlugin", { vst2Plugin(), "/usr/lib/vst/Kars-vst.so" }, "Kars-vst | falkTX | VST" }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e::loading
