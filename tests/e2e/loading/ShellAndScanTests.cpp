// VST2 shells (one file, many plugins) and ScanPlugin: every type of a file,
// each as its own XML document, with nothing left loaded afterwards.

#include "e2e/loading/LoadingSupport.h"

namespace tes::e2e::loading
{
namespace
{
const juce::String kXmlHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Every line break of the text is CR LF.
bool onlyCrLfBreaks (const juce::String& text)
{
    for (int i = 0; i < text.length(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    return text.contains ("\r\n");
}

// What the coordinator is told while a shell is enumerated: each sub-plugin's
// name, cut to its first 256 characters. The shell is made to hand over its
// whole 300-character name (the worker's JUCE has room for it).
const std::map<juce::String, juce::String> kWholeShellNames { { "TPF_SHELL_NAME_BYTES", "0" } };

void expectShellAnnouncements (const std::vector<juce::String>& announced)
{
    const auto names = shellNames();
    ASSERT_EQ (announced.size(), names.size());
    EXPECT_EQ (announced[0], juce::String (names[0]));
    EXPECT_EQ (announced[1], juce::String (names[1]));
    EXPECT_EQ (announced[2], juce::String (names[2]).substring (0, 256));
    EXPECT_EQ (announced[2].length(), 256);
}

TEST (ShellLoading, WithoutDescriptionInstantiatesTheFirstSubPlugin)
{
    PrivateHome home;
    const auto path = privateLink (home, shellPlugin(), "TesShell.so");
    auto w = startLoadingWorker (home, kWholeShellNames);
    ASSERT_TRUE (w);

    const auto reply = load (*w, path);
    const auto result = loadResultOf (reply);
    EXPECT_TRUE (result.ok) << result.error;
    // A shell's sub-plugin instance reports the shell's product string.
    EXPECT_EQ (result.pluginName, "Tes Shell");

    // One message per sub-plugin examined, all before the result.
    expectShellAnnouncements (reply.shellNames());
    EXPECT_EQ (reply.before.size(), reply.shellNames().size());

    EXPECT_FALSE (reply.loggedContaining ("cached description"));
    EXPECT_FALSE (reply.loggedContaining ("scan cache"));
    EXPECT_TRUE (reply.logged ("  -> found 'Tes Shell Alpha', instantiating..."));
    EXPECT_TRUE (reply.logged ("  -> loaded 'Tes Shell' ins=2 outs=2 hasEditor=no acceptsMidi=no"));

    // Alpha halves the signal (Beta would quarter it, Gamma double it).
    ASSERT_TRUE (prepare (*w).value_or (PrepareResult {}).ok);
    auto block = processTestBlock (*w, 1);
    ASSERT_TRUE (block);
    EXPECT_LT (deviationFromGain (*block, 0.5f), 1.0e-6f);
}

TEST (ScanPlugin, ShellGivesEverySubPluginAsItsOwnDocument)
{
    PrivateHome home;
    const auto path = privateLink (home, shellPlugin(), "TesShell.so");
    auto w = startLoadingWorker (home, kWholeShellNames);
    ASSERT_TRUE (w);

    const auto reply = scan (*w, path);
    const auto texts = scanTextsOf (reply);
    expectShellAnnouncements (reply.shellNames());

    struct Expected { const char* uniqueId; const char* manufacturer; };
    const Expected expected[] = { { "5473416c", "Tes Shell Works" },  // 'TsAl'
                                  { "54734265", "tessivar" },         // 'TsBe', vendor trimmed by JUCE
                                  { "54734761", "Tes Shell Works" } }; // 'TsGa'
    ASSERT_EQ (texts.size(), 3u);
    for (size_t i = 0; i < texts.size(); ++i)
    {
        SCOPED_TRACE ("description " + std::to_string (i));
        EXPECT_TRUE (texts[i].startsWith (kXmlHeader)) << texts[i];
        EXPECT_TRUE (onlyCrLfBreaks (texts[i]));
        auto xml = parseDescription (texts[i]);
        ASSERT_NE (xml, nullptr);
        juce::PluginDescription d;
        ASSERT_TRUE (d.loadFromXml (*xml));
        // The description keeps the whole name; only the announcement is cut.
        EXPECT_EQ (d.name, juce::String (shellNames()[i]));
        EXPECT_EQ (d.pluginFormatName, "VST");
        EXPECT_EQ (d.fileOrIdentifier, path);
        EXPECT_EQ (juce::String::toHexString (d.uniqueId), expected[i].uniqueId);
        EXPECT_EQ (d.manufacturerName, expected[i].manufacturer);
        EXPECT_TRUE (d.hasSharedContainer);
    }

    ASSERT_EQ (reply.logs.size(), 2u);
    EXPECT_EQ (reply.logs[0], "scan: " + path);
    EXPECT_EQ (reply.logs[1], "scan: " + path + " -> 3 type(s)");
}

// Files with one type each, ours and Debian's.
struct SingleTypeCase
{
    const char* name;
    std::string path;
    const char* pluginName;
    const char* format;
    bool isInstrument;
    int ins, outs;
};

class ScanSingleType : public ::testing::TestWithParam<SingleTypeCase>
{
};

TEST_P (ScanSingleType, GivesOneDescriptionOfTheFile)
{
    const auto& c = GetParam();
    ASSERT_TRUE (std::filesystem::exists (c.path)) << c.path << " is missing (scripts/setup.sh installs dpf-plugins-vst)";
    PrivateHome home;
    auto w = startLoadingWorker (home);
    ASSERT_TRUE (w);

    const auto reply = scan (*w, c.path);
    const auto texts = scanTextsOf (reply);
    ASSERT_EQ (texts.size(), 1u);
    EXPECT_TRUE (texts[0].startsWith (kXmlHeader));
    EXPECT_TRUE (onlyCrLfBreaks (texts[0]));
    EXPECT_TRUE (reply.shellNames().empty());

    auto xml = parseDescription (texts[0]);
    ASSERT_NE (xml, nullptr);
    juce::PluginDescription d;
    ASSERT_TRUE (d.loadFromXml (*xml));
    EXPECT_EQ (d.name, c.pluginName);
    EXPECT_EQ (d.pluginFormatName, c.format);
    EXPECT_EQ (d.fileOrIdentifier, juce::String (c.path));
    EXPECT_EQ (d.isInstrument, c.isInstrument);
    EXPECT_EQ (d.numInputChannels, c.ins);
    EXPECT_EQ (d.numOutputChannels, c.outs);
    EXPECT_TRUE (reply.logged ("scan: " + juce::String (c.path) + " -> 1 type(s)"));
}

INSTANTIATE_TEST_SUITE_P (Loading, ScanSingleType, ::testing::Values (
    SingleTypeCase { "TestPluginVst3", vst3Bundle(), "TesTestPlugin", "VST3", false, 2, 2 },
    SingleTypeCase { "TestPluginVst2", vst2Plugin(), "TesTestPlugin", "VST", false, 2, 2 },
    SingleTypeCase { "MVerb", "/usr/lib/vst/MVerb-vst.so", "MVerb-vst", "VST", false, 2, 2 },
    SingleTypeCase { "ThreeBandEq", "/usr/lib/vst/3BandEQ-vst.so", "3BandEQ-vst", "VST", false, 2, 2 },
    SingleTypeCase { "Kars", "/usr/lib/vst/Kars-vst.so", "Kars-vst", "VST", true, 0, 1 },
    SingleTypeCase { "Nekobi", "/usr/lib/vst/Nekobi-vst.so", "Nekobi-vst", "VST", true, 0, 1 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ScanPlugin, FileWithoutPluginsGivesNoDescriptions)
{
    PrivateHome home;
    writeTextFile (home.path() / "notes.so", "not a shared library\n");
    std::filesystem::create_directories (home.path() / "Empty.vst3");
    auto w = startLoadingWorker (home);
    ASSERT_TRUE (w);

    for (const auto& p : { (home.path() / "notes.so").string(), (home.path() / "Empty.vst3").string(),
                           (home.path() / "missing.so").string() })
    {
        SCOPED_TRACE (p);
        const auto reply = scan (*w, p);
        ASSERT_TRUE (reply.result);
        EXPECT_TRUE (scanTextsOf (reply).empty());
        // The count, and nothing after it.
        EXPECT_EQ (reply.result->data.getSize(), 5u);
        EXPECT_TRUE (reply.logged ("scan: " + juce::String (p) + " -> 0 type(s)"));
    }
}

// A scan instantiates only while it describes: afterwards no instance lives,
// the VST2 module is unloaded, and a plugin that was loaded stays loaded.
TEST (ScanPlugin, LeavesNothingLoaded)
{
    PrivateHome home;
    const auto events = home.path() / "events.txt";
    const auto scanned = privateLink (home, vst2Plugin(), "Scanned.so");
    const auto shell = privateLink (home, shellPlugin(), "TesShell.so");
    auto w = startLoadingWorker (home, { { "TPF_LOG", events.string() } });
    ASSERT_TRUE (w);
    const auto mapped = [&w] (const juce::String& file)
    {
        return readFileBytes ("/proc/" + std::to_string (w->pid()) + "/maps").find (file.toStdString()) != std::string::npos;
    };

    ASSERT_EQ (scanDescriptions (*w, scanned).size(), 1u);
    ASSERT_EQ (scanDescriptions (*w, shell).size(), 3u);
    EXPECT_GE (countEvents (events, " ctor "), 1);
    EXPECT_EQ (countEvents (events, " ctor "), countEvents (events, " dtor "));
    EXPECT_FALSE (mapped (shellPlugin())) << "the shell stays mapped after its scan";
    EXPECT_FALSE (mapped (vst2Plugin())) << "the scanned plugin stays mapped after its scan";

    EXPECT_EQ (parameterCount (*w), 0);
    auto block = processTestBlock (*w, 1);
    ASSERT_TRUE (block);
    EXPECT_EQ (deviationFromGain (*block, 1.0f), 0.0f);

    // With a plugin loaded, a scan of the same file leaves that instance alone.
    ASSERT_TRUE (loadResultOf (load (*w, scanned)).ok);
    const int dtorsLoaded = countEvents (events, " dtor ");
    ASSERT_EQ (scanDescriptions (*w, scanned).size(), 1u);
    EXPECT_EQ (countEvents (events, " ctor ") - countEvents (events, " dtor "), 1);
    EXPECT_EQ (countEvents (events, " dtor "), dtorsLoaded + 1);
    EXPECT_EQ (parameterCount (*w), 11);
    ASSERT_TRUE (prepare (*w).value_or (PrepareResult {}).ok);
    block = processTestBlock (*w, 2);
    ASSERT_TRUE (block);
    EXPECT_LT (deviationFromGain (*block, 0.5f), 1.0e-6f);
}
} // namespace
} // namespace tes::e2e::loading
