// LoadPlugin that fails: a file no format recognises keeps the plugin that
// was loaded; a creation that fails after a good load leaves no plugin.

#include "e2e/loading/LoadingSupport.h"

namespace tes::e2e::loading
{
namespace
{
// Loads our VST2 test plugin, prepares it and checks that it processes.
void loadWorkingPlugin (WorkerProcess& w, const juce::String& path, const std::optional<juce::String>& description = std::nullopt)
{
    const auto result = loadResultOf (load (w, path, description));
    ASSERT_TRUE (result.ok) << result.error;
    ASSERT_TRUE (prepare (w).value_or (PrepareResult {}).ok);
    auto block = processTestBlock (w, 1);
    ASSERT_TRUE (block);
    ASSERT_LT (deviationFromGain (*block, 0.5f), 1.0e-6f) << "the test plugin does not process";
}

TEST (LoadFailure, FileNoFormatRecognisesKeepsTheLoadedPlugin)
{
    PrivateHome home;
    const auto events = home.path() / "events.txt";
    const auto plugin = privateLink (home, vst2Plugin(), "TesTestPlugin.so");
    auto w = startLoadingWorker (home, { { "TPF_LOG", events.string() } });
    ASSERT_TRUE (w);
    loadWorkingPlugin (*w, plugin);
    const int dtors = countEvents (events, " dtor ");

    writeTextFile (home.path() / "notes.txt", "hello\n");
    writeTextFile (home.path() / "garbage.so", "not an ELF file\n");
    std::filesystem::create_directories (home.path() / "Hollow.vst3" / "Contents");
    std::vector<juce::String> paths = { (home.path() / "missing.so").string(), (home.path() / "notes.txt").string(),
                                        (home.path() / "garbage.so").string(), (home.path() / "Hollow.vst3").string(),
                                        (home.path() / "plugins").string() };
    // A real shared library without a plugin entry point.
    for (const char* lib : { "/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1" })
        if (std::filesystem::exists (lib))
        {
            paths.push_back (privateLink (home, lib, "libz-no-plugin.so"));
            break;
        }

    std::uint32_t seq = 10;
    for (const auto& path : paths)
    {
        SCOPED_TRACE (path);
        const auto reply = load (*w, path);
        const auto result = loadResultOf (reply);
        EXPECT_FALSE (result.ok);
        EXPECT_EQ (result.pluginName, "");
        EXPECT_EQ (result.error, "no plugin found in: " + path);
        ASSERT_EQ (reply.logs.size(), 2u);
        EXPECT_EQ (reply.logs[0], "loadPlugin: " + path);
        EXPECT_EQ (reply.logs[1], "  -> no plugin types in file");

        // The old instance still answers and still processes.
        EXPECT_EQ (parameterCount (*w), 11);
        auto block = processTestBlock (*w, ++seq);
        ASSERT_TRUE (block);
        EXPECT_LT (deviationFromGain (*block, 0.5f), 1.0e-6f);
    }
    EXPECT_EQ (countEvents (events, " dtor "), dtors) << "the loaded instance was destroyed";
}

// The load's first step removes what belongs to the plugin being replaced,
// even when it then finds nothing to load: the kept instance no longer
// streams its own parameter changes.
TEST (LoadFailure, KeptPluginHasNoParameterStreamAfterAFruitlessLoad)
{
    PrivateHome home;
    const auto plugin = privateLink (home, vst2Plugin(), "TesTestPlugin.so");
    // Every block the plugin moves "Tone" (index 1) itself.
    auto w = startLoadingWorker (home, { { "TPF_AUTOMATE", "set:1=0.9;wait:1;set:1=0.1;wait:1" },
                                         { "TPF_AUTOMATE_THREAD", "audio" },
                                         { "TPF_AUTOMATE_REPEAT", "1" } });
    ASSERT_TRUE (w);
    ASSERT_TRUE (loadResultOf (load (*w, plugin)).ok);
    ASSERT_TRUE (prepare (*w).value_or (PrepareResult {}).ok);

    const auto streamedToneChange = [&w] (int timeoutMs)
    {
        const auto start = juce::Time::getMillisecondCounter();
        for (std::uint32_t seq = 100;; ++seq)
        {
            EXPECT_TRUE (w->send (encodeProcessBlock (seq, testBlock())));
            EXPECT_TRUE (w->waitFor (MsgType::ProcessResult, kReplyTimeoutMs));
            while (auto m = w->receive (20))
                if (auto v = decodeParameterValue (m->data); v && v->index == 1)
                    return true;
            // Unsigned difference: right across the counter's wrap.
            if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMs)
                return false;
        }
    };
    ASSERT_TRUE (streamedToneChange (kReplyTimeoutMs)) << "the parameter stream never reported the plugin's change";

    const auto missing = (home.path() / "missing.so").string();
    ASSERT_FALSE (loadResultOf (load (*w, missing)).ok);
    w->clearBacklog();
    // Several of the stream's 33 ms periods, with the plugin still changing it.
    EXPECT_FALSE (streamedToneChange (400));
    EXPECT_EQ (parameterCount (*w), 11);
}

// Ways to make the creation itself fail after the file was found or the
// description accepted.
struct CreationFailureCase
{
    const char* name;
    const char* controlText;    // written to TPF_CONTROL_FILE before the failing load
    bool useVst3;               // the failing load is of the VST3 bundle (else our VST2)
    const char* uniqueId;       // replaces the description's id when set
    const char* formatName;     // replaces the description's format when set
    bool shell;                 // the failing load is of the shell
    const char* error;
};

class FailedCreation : public ::testing::TestWithParam<CreationFailureCase>
{
};

TEST_P (FailedCreation, AfterAGoodLoadLeavesNoPlugin)
{
    const auto& c = GetParam();
    PrivateHome home;
    const auto events = home.path() / "events.txt";
    const auto control = home.path() / "control.txt";
    writeTextFile (control, "");
    const auto vst2 = privateLink (home, vst2Plugin(), "TesTestPlugin.so");
    const auto vst3 = privateLink (home, vst3Bundle(), "TesTestPlugin.vst3");
    const auto shell = privateLink (home, shellPlugin(), "TesShell.so");
    auto w = startLoadingWorker (home, { { "TPF_LOG", events.string() }, { "TPF_CONTROL_FILE", control.string() } });
    ASSERT_TRUE (w);

    const auto failingPath = c.shell ? shell : (c.useVst3 ? vst3 : vst2);
    auto descriptions = scanDescriptions (*w, failingPath);
    ASSERT_FALSE (descriptions.empty());
    auto description = descriptions[0];
    if (c.uniqueId != nullptr)
        description = withAttribute (description, "uniqueId", c.uniqueId);
    if (c.formatName != nullptr)
        description = withAttribute (description, "format", c.formatName);

    loadWorkingPlugin (*w, vst2);
    const int dtorsLoaded = countEvents (events, " dtor ");
    writeTextFile (control, c.controlText);

    const auto reply = load (*w, failingPath, description);
    const auto result = loadResultOf (reply);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.pluginName, "");
    EXPECT_EQ (result.error, c.error);
    ASSERT_GE (reply.logs.size(), 2u);
    EXPECT_GT (creationMs (reply.logs[reply.logs.size() - 2]), 0.0) << reply.logs[reply.logs.size() - 2];
    EXPECT_EQ (reply.logs.back(), juce::String ("  -> createPluginInstance FAILED: ") + c.error);

    // The previous instance is gone, and nothing took its place.
    EXPECT_EQ (countEvents (events, " dtor "), dtorsLoaded + 1);
    EXPECT_EQ (parameterCount (*w), 0);
    for (std::uint32_t seq = 20; seq < 23; ++seq)
    {
        auto block = processTestBlock (*w, seq);
        ASSERT_TRUE (block);
        EXPECT_EQ (block->seq, seq);
        EXPECT_EQ (deviationFromGain (*block, 1.0f), 0.0f) << "a block was not passed through untouched";
        EXPECT_TRUE (block->midi.empty());
    }
    EXPECT_TRUE (w->waitForLog ("ProcessBlock arrived with NO plugin loaded", 5000));
    auto prepared = prepare (*w);
    ASSERT_TRUE (prepared);
    EXPECT_FALSE (prepared->ok);

    // The worker is still good for the next load.
    writeTextFile (control, "");
    EXPECT_TRUE (loadResultOf (load (*w, vst2)).ok);
}

INSTANTIATE_TEST_SUITE_P (Loading, FailedCreation, ::testing::Values (
    CreationFailureCase { "ShellIdNotInTheFile", "", false, "12345678", nullptr, true, "Unable to load VST-2 plug-in file" },
    CreationFailureCase { "NoFormatForTheDescription", "", false, nullptr, "LADSPA", false,
                          "No compatible plug-in format exists for this plug-in" },
    CreationFailureCase { "Vst2ConstructorThrows", "TPF_THROW=ctor\n", false, nullptr, nullptr, false,
                          "Unable to load VST-2 plug-in file" },
    // Not caught by JUCE's VST3 host: the worker must not die of it.
    CreationFailureCase { "Vst3ConstructorThrows", "TPF_THROW=ctor\n", true, nullptr, nullptr, false,
                          "plugin THREW while being created: TesTestPlugin: ctor threw on purpose" },
    CreationFailureCase { "Vst3ConstructorThrowsNonStd", "TPF_THROW=ctor:other\n", true, nullptr, nullptr, false,
                          "plugin THREW (non-std) while being created" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A plugin that throws while it is being described (no cached description,
// or a scan) gives no types rather than ending the worker.
TEST (LoadFailure, PluginThrowingWhileDescribedGivesNoTypes)
{
    PrivateHome home;
    const auto vst3 = privateLink (home, vst3Bundle(), "TesTestPlugin.vst3");
    auto w = startLoadingWorker (home, { { "TPF_THROW", "ctor" } });
    ASSERT_TRUE (w);

    const auto loaded = load (*w, vst3);
    const auto result = loadResultOf (loaded);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "no plugin found in: " + vst3);
    EXPECT_TRUE (loaded.logged ("  -> plugin THREW while VST3 described it: TesTestPlugin: ctor threw on purpose"));
    EXPECT_TRUE (loaded.logged ("  -> no plugin types in file"));

    const auto scanned = scan (*w, vst3);
    EXPECT_TRUE (scanTextsOf (scanned).empty());
    EXPECT_TRUE (scanned.logged ("  -> plugin THREW while VST3 described it: TesTestPlugin: ctor threw on purpose"));
    EXPECT_TRUE (scanned.logged ("scan: " + vst3 + " -> 0 type(s)"));
    EXPECT_TRUE (w->isRunning());
}
} // namespace
} // namespace tes::e2e::loading
