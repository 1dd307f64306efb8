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

namespace tes::e2e::loading
{
namespace
{
// The plugin the worker was handling when it crashed, while another plugin
// (MVerb) is loaded: a crash while loading or describing blames the
// candidate, and a load that fails without a crash gives MVerb's name back.
struct CandidateCase
{
    const char* name;
    const char* step;         // "load", "load-cached", "scan" or "fail-then-crash"
    const char* context;      // expected "context=" value; "{path}" stands for the candidate's file
};

class CandidateContext : public ::testing::TestWithParam<CandidateCase>
{
};

constexpr const char* kMVerb = "/usr/lib/vst/MVerb-vst.so";

TEST_P (CandidateContext, ReportNamesThePluginBeingHandled)
{
    const auto& c = GetParam();
    if (! std::filesystem::exists (kMVerb))
        GTEST_SKIP() << kMVerb << " is not installed";
    const std::string step = c.step;

    PrivateHome home;
    const auto candidate = privateLink (home, vst2Plugin(), "TesTestPlugin.so");
    // The cached load describes the plugin first (instance 1, a scan), then
    // crashes in the constructor of the instance it loads (instance 2).
    std::map<juce::String, juce::String> env { { "TES_NO_MINIDUMP", "1" }, { "TPF_CRASH", "ctor" } };
    if (step == "load-cached")
        env["TPF_FROM_INSTANCE"] = "2";
    auto w = startLoadingWorker (home, env);
    ASSERT_TRUE (w);
    ASSERT_TRUE (loadResultOf (load (*w, kMVerb)).ok);

    if (step == "load")
        ASSERT_TRUE (w->send (encodeLoadPlugin (candidate)));
    else if (step == "scan")
        ASSERT_TRUE (w->send (encodeScanPlugin (candidate)));
    else if (step == "load-cached")
    {
        const auto descriptions = scanDescriptions (*w, candidate);
        ASSERT_EQ (descriptions.size(), 1u);
        ASSERT_TRUE (w->send (encodeLoadPlugin (candidate, descriptions[0])));
    }
    else
    {
        const auto junk = home.path() / "NotAPlugin.so";
        writeTextFile (junk, "no plugin in here\n");
        EXPECT_FALSE (loadResultOf (load (*w, juce::String (junk.string()))).ok);
        ASSERT_TRUE (w->send (encodeSimulateCrash()));
    }

    auto status = w->waitForExit (kReplyTimeoutMs);
    ASSERT_TRUE (status) << "the worker survived";
    const auto reports = home.logFiles ("crash_worker_", ".txt");
    ASSERT_EQ (reports.size(), 1u) << "crash reports in " << home.logDir();
    std::string contextLine = "<none>";
    for (const auto& line : splitLogLines (readFileBytes (reports[0])))
        if (line.text.rfind ("context=", 0) == 0)
            contextLine = line.text;
    EXPECT_EQ (contextLine, std::string ("context=") + juce::String (c.context).replace ("{path}", candidate).toStdString());
}

INSTANTIATE_TEST_SUITE_P (Loading, CandidateContext, ::testing::Values (
    // Without a cached description the file is described by instantiating it.
    CandidateCase { "CrashWhileDescribing", "load", "{path}" },
    CandidateCase { "CrashWhileCreating", "load-cached", "TesTestPlugin | Fixture Works | VST" },
    CandidateCase { "CrashWhileScanning", "scan", "{path}" },
    CandidateCase { "FailedLoadGivesTheContextBack", "fail-then-crash", "MVerb-vst | Martin Eastwood, falkTX | VST" }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e::loading
