// tessivar-sbx validate through the real binary against the test plugin:
// clean it passes, and each fault switch makes exactly the check that looks
// for that fault fail, while the validator itself lives on.

#include "e2e/cli/CliTestSupport.h"

namespace tes::e2e::cli
{
namespace
{
bool hasDisplay()
{
    const char* d = std::getenv ("DISPLAY");
    return d != nullptr && *d != 0;
}

std::map<std::string, juce::var> checksByName (const juce::var& plugin)
{
    std::map<std::string, juce::var> byName;
    if (const auto* checks = plugin["checks"].getArray())
        for (const auto& c : *checks)
            byName[c["name"].toString().toStdString()] = c;
    return byName;
}
} // namespace

TEST (ValidateTool, PassesTheCleanPluginAndWritesJUnit)
{
    PrivateHome home ("cli-validate");
    const auto plugin = linkInto (home.path() / "plugins", vst2Plugin(), "Clean.so");
    const auto junit = home.path() / "report.xml";
    const auto run = runTool (home, { "validate", "--json", "--junit", junit.string(), plugin.string() });
    ASSERT_EQ (run.code(), 0) << run.all();

    const auto v = parseJson (run.out);
    ASSERT_EQ (v["plugins"].size(), 1) << run.out;
    const auto checks = checksByName (v["plugins"][0]);
    EXPECT_EQ (checks.size(), 10u);
    // ctest runs under a private X server: there the editor opens and closes.
    const bool display = hasDisplay();
    for (const auto& [name, c] : checks)
    {
        const auto expected = name == "midi" || (name == "editor" && ! display) ? "skip" : "pass";
        EXPECT_EQ (c["status"].toString(), expected) << name << ": " << c["reason"].toString();
    }

    const auto xml = juce::parseXML (juce::String (readFileBytes (junit)));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "testsuites");
    EXPECT_EQ (xml->getIntAttribute ("tests"), 10);
    EXPECT_EQ (xml->getIntAttribute ("failures"), 0);
    EXPECT_EQ (xml->getIntAttribute ("skipped"), display ? 1 : 2);

    // The table, at level 1: only load and process.
    const auto table = runTool (home, { "validate", "--level", "1", plugin.string() });
    ASSERT_EQ (table.code(), 0) << table.all();
    EXPECT_NE (table.out.find ("PASS TesTestPlugin"), std::string::npos) << table.out;
    EXPECT_NE (table.out.find ("  pass  process"), std::string::npos) << table.out;
    EXPECT_EQ (table.out.find ("  pass  state"), std::string::npos) << table.out;
    EXPECT_NE (table.out.find ("1 plugin(s): 1 passed, 0 failed; checks: 2 passed"), std::string::npos) << table.out;
}

struct FaultCase
{
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> extra;
    const char* check; // the check that must fail
    const char* says;  // in its reason
    bool crashReport;
    bool needsDisplay = false;
};

class ValidateFinds : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P (ValidateFinds, TheFaultInItsCheck)
{
    const auto& c = GetParam();
    if (c.needsDisplay && ! hasDisplay())
        GTEST_SKIP() << "needs an X display (ctest runs under scripts/with-display.sh)";
    PrivateHome home ("cli-validate-fault");
    const auto plugin = linkInto (home.path() / "plugins", vst2Plugin(), "Faulty.so");
    std::vector<std::string> args { "validate", "--json", plugin.string() };
    args.insert (args.end(), c.extra.begin(), c.extra.end());
    const auto run = runTool (home, args, c.env);
    EXPECT_EQ (run.code(), 1) << run.all();

    const auto v = parseJson (run.out);
    ASSERT_EQ (v["plugins"].size(), 1) << run.out;
    EXPECT_EQ (v["plugins"][0]["status"].toString(), "fail");
    auto checks = checksByName (v["plugins"][0]);
    ASSERT_TRUE (checks.count (c.check)) << run.out;
    const auto& failed = checks[c.check];
    EXPECT_EQ (failed["status"].toString(), "fail") << run.out;
    EXPECT_TRUE (failed["reason"].toString().contains (c.says)) << failed["reason"].toString();
    EXPECT_EQ (checks["load"]["status"].toString(), "pass") << run.out;
    if (c.crashReport)
    {
        const auto report = failed["crashReport"].toString().toStdString();
        EXPECT_TRUE (fs::exists (report)) << "no crash report at \"" << report << "\"\n" << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P (CliTool, ValidateFinds, ::testing::Values (
    FaultCase { "NanAndInf", { { "TPF_NONFINITE", "1" } }, {}, "process", "NaN", false },
    FaultCase { "StateDoesNotRestore", { { "TPF_IGNORE_STATE", "1" } }, {}, "state", "the state does not restore", false },
    FaultCase { "LatencyLies", { { "TPF_LATENCY", "64" } }, {}, "latency", "reported 64 samples, but the impulse's response starts at 0", false },
    FaultCase { "CrashInPrepare", { { "TPF_CRASH", "prepare" } }, {}, "process", "killed by signal 11", true },
    FaultCase { "Hang", { { "TPF_HANG", "process" } }, { "--timeout", "6" }, "process", "no answer within 2 s", false },
    FaultCase { "CrashInEditor", { { "TPF_CRASH", "editor" } }, {}, "editor", "killed by signal 11 (SIGSEGV) while opening the editor; crash report: ", true, true },
    FaultCase { "HangInEditor", { { "TPF_HANG", "editor" } }, { "--timeout", "24" }, "editor", "no answer within 8 s while opening the editor", false, true }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace tes::e2e::cli

namespace tes::e2e::cli
{
// A block comes back as wide as the plugin's inputs, and a sidechain the
// plugin only listens to comes back in it untouched: only the plugin's
// outputs are its response (LSP's sidechain limiter delays its main input
// by its look-ahead; its sidechain, fed the same impulse, read as latency 0).
TEST (ValidateTool, ASidechainPluginsLatencyIsMeasuredOnItsOutputs)
{
    const std::string plugin = "/usr/lib/vst/lsp-plugins/sc-limiter-stereo.so";
    if (! fs::exists (plugin))
        GTEST_SKIP() << plugin << " is not installed (scripts/setup.sh installs lsp-plugins-vst)";
    PrivateHome home ("cli-validate-sidechain");
    const auto run = runTool (home, { "validate", "--json", "--no-progress", plugin }, withoutLeakChecks());
    const auto v = parseJson (run.out);
    ASSERT_EQ (v["plugins"].size(), 1) << run.all();
    const auto checks = checksByName (v["plugins"][0]);
    ASSERT_EQ (checks.count ("latency"), 1u) << run.out;
    const auto& latency = checks.at ("latency");
    EXPECT_EQ (latency["status"].toString(), "pass") << latency["reason"].toString();
    EXPECT_TRUE (latency["reason"].toString().contains ("measured 220")) << latency["reason"].toString();
}
} // namespace tes::e2e::cli

namespace tes::e2e::cli
{
// Debian's reverbs, pitch shifter and saturator keep audio in their delay
// lines and envelopes across a Prepare. Their states restore byte-exact, so
// the state check must pass them: the sound after the restore is compared
// with a new instance's, not with one that still rings from the last check.
// The VST3 test plugin has the host's Bypass and Program parameters, which a
// state need not carry and which snap to their steps.
TEST (ValidateTool, StateCheckIsNotFooledByAudioLeftInThePluginOrHostParameters)
{
    std::vector<std::string> plugins { vst3Bundle() };
    for (const char* name : { "MVerb", "MaFreeverb", "MaGigaverb", "MaPitchshift", "SoulForce" })
        if (const auto p = std::string ("/usr/lib/vst/") + name + "-vst.so"; fs::exists (p))
            plugins.push_back (p);
    PrivateHome home ("cli-validate-state");
    std::vector<std::string> args { "validate", "--json", "--no-progress" };
    args.insert (args.end(), plugins.begin(), plugins.end());
    const auto run = runTool (home, args, withoutLeakChecks());
    const auto v = parseJson (run.out);
    ASSERT_EQ (v["plugins"].size(), (int) plugins.size()) << run.all();
    for (int i = 0; i < v["plugins"].size(); ++i)
    {
        const auto checks = checksByName (v["plugins"][i]);
        ASSERT_EQ (checks.count ("state"), 1u);
        EXPECT_EQ (checks.at ("state")["status"].toString(), "pass")
            << v["plugins"][i]["name"].toString() << ": " << checks.at ("state")["reason"].toString();
    }
}
} // namespace tes::e2e::cli

namespace tes::e2e::cli
{
// Every check runs in a worker of its own: those that passed leave no logs,
// a failed check's worker logs stay and the report names them.
TEST (ValidateTool, KeepsOnlyTheLogsOfFailedChecks)
{
    PrivateHome home ("cli-validate-logs");
    const auto plugin = linkInto (home.path() / "plugins", vst2Plugin(), "Logs.so");
    const auto logs = home.path() / ".config" / "Tessivar" / "Logs";
    const auto clean = runTool (home, { "validate", "--no-progress", plugin.string() });
    ASSERT_EQ (clean.code(), 0) << clean.all();
    EXPECT_TRUE (filesIn (logs).empty());

    const auto broken = runTool (home, { "validate", "--json", plugin.string() }, { { "TPF_NONFINITE", "1" } });
    EXPECT_EQ (broken.code(), 1) << broken.all();
    const auto checks = checksByName (parseJson (broken.out)["plugins"][0]);
    std::size_t named = 0;
    for (const auto& [name, c] : checks)
    {
        const auto kept = c["logs"].toString();
        EXPECT_EQ (kept.isNotEmpty(), c["status"].toString() == "fail") << name << ": " << kept;
        for (const auto& f : juce::StringArray::fromTokens (kept, ",", ""))
        {
            EXPECT_TRUE (fs::exists (f.trim().toStdString())) << f;
            ++named;
        }
    }
    EXPECT_GT (named, 0u);
    EXPECT_EQ (filesIn (logs).size(), named);
}
} // namespace tes::e2e::cli

namespace tes::e2e::cli
{
// The editor check opens nothing where no editor can be opened: without a
// display (the worker's own test, so a display that cannot be reached
// counts too) and for a plugin without an editor it skips and says why.
struct EditorSkip
{
    const char* name;
    std::map<std::string, std::string> env;
    const char* says;
    bool needsDisplay;
};

class ValidateEditorSkips : public ::testing::TestWithParam<EditorSkip>
{
};

TEST_P (ValidateEditorSkips, WithItsReason)
{
    const auto& c = GetParam();
    if (c.needsDisplay && ! hasDisplay())
        GTEST_SKIP() << "needs an X display (ctest runs under scripts/with-display.sh)";
    auto env = c.env;
    if (env.count ("DISPLAY") && env["DISPLAY"] == "unreachable")
        env["DISPLAY"] = ":" + std::to_string (privateDisplayNumber());
    PrivateHome home ("cli-validate-editor");
    const auto plugin = linkInto (home.path() / "plugins", vst2Plugin(), "Editor.so");
    const auto run = runTool (home, { "validate", "--json", plugin.string() }, env);
    ASSERT_EQ (run.code(), 0) << run.all();
    const auto checks = checksByName (parseJson (run.out)["plugins"][0]);
    ASSERT_EQ (checks.count ("editor"), 1u) << run.out;
    EXPECT_EQ (checks.at ("editor")["status"].toString(), "skip") << run.out;
    EXPECT_TRUE (checks.at ("editor")["reason"].toString().contains (c.says)) << checks.at ("editor")["reason"].toString();
    EXPECT_EQ (checks.at ("process")["status"].toString(), "pass") << run.out;
}

INSTANTIATE_TEST_SUITE_P (CliTool, ValidateEditorSkips, ::testing::Values (
    EditorSkip { "DisplayNotSet", { { "DISPLAY", "" } }, "no X display: DISPLAY is not set", false },
    EditorSkip { "DisplayUnreachable", { { "DISPLAY", "unreachable" } }, "cannot be opened", false },
    EditorSkip { "PluginWithoutEditor", { { "TPF_EDITOR", "none" } }, "the plugin has no editor", true }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace tes::e2e::cli
