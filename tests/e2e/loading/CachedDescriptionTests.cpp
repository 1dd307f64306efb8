// LoadPlugin with the description the coordinator keeps in its scan cache:
// used when it names exactly the requested file, so that the plugin is
// instantiated once; ignored (and the file described again) otherwise.

#include "e2e/loading/LoadingSupport.h"

namespace tes::e2e::loading
{
namespace
{
const juce::String kCacheLine = "  -> description from the coordinator's scan cache (no describe-by-instantiating)";
const juce::String kIgnoredLine = "  -> cached description ignored (parse/mismatch) - scanning the file";

struct CachedCase
{
    const char* name;
    std::string (*target)();
    const char* linkName;
    int descriptionIndex; // which of the file's scanned descriptions is sent
    const char* foundName;
    const char* loadedLine;
    const char* resultName;
    float gain;           // what the instantiated plugin does to the test block
    bool hasEventLog;     // our JUCE test plugin counts its constructions
};

class CachedDescription : public ::testing::TestWithParam<CachedCase>
{
};

TEST_P (CachedDescription, FittingDescriptionLoadsWithoutDescribingTheFile)
{
    const auto& c = GetParam();
    PrivateHome home;
    const auto events = home.path() / "events.txt";
    const auto path = privateLink (home, c.target(), c.linkName);
    auto w = startLoadingWorker (home, { { "TPF_LOG", events.string() } });
    ASSERT_TRUE (w);

    const auto texts = scanDescriptions (*w, path);
    ASSERT_GT ((int) texts.size(), c.descriptionIndex);
    const int ctorsBefore = countEvents (events, " ctor ");

    const auto reply = load (*w, path, texts[(size_t) c.descriptionIndex]);
    const auto result = loadResultOf (reply);
    EXPECT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.pluginName, c.resultName);
    EXPECT_EQ (result.error, "");

    // The whole load, line by line.
    ASSERT_EQ (reply.logs.size(), 5u) << juce::StringArray (reply.logs.data(), (int) reply.logs.size()).joinIntoString ("\n");
    EXPECT_EQ (reply.logs[0], "loadPlugin: " + path);
    EXPECT_EQ (reply.logs[1], kCacheLine);
    EXPECT_EQ (reply.logs[2], juce::String ("  -> found '") + c.foundName + "', instantiating...");
    EXPECT_GT (creationMs (reply.logs[3]), 0.0) << reply.logs[3];
    EXPECT_EQ (reply.logs[4], c.loadedLine);

    // Enumerating a shell would have announced each sub-plugin.
    EXPECT_TRUE (reply.shellNames().empty());
    if (c.hasEventLog)
        EXPECT_EQ (countEvents (events, " ctor ") - ctorsBefore, 1) << "the load instantiated more than the real instance";

    // The instance is the one the description names.
    ASSERT_TRUE (prepare (*w).value_or (PrepareResult {}).ok);
    auto block = processTestBlock (*w, 1);
    ASSERT_TRUE (block);
    EXPECT_LT (deviationFromGain (*block, c.gain), 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Loading, CachedDescription, ::testing::Values (
    CachedCase { "Vst3Bundle", vst3Bundle, "TesTestPlugin.vst3", 0, "TesTestPlugin",
                 "  -> loaded 'TesTestPlugin' ins=2 outs=2 hasEditor=yes acceptsMidi=yes", "TesTestPlugin", 0.5f, true },
    CachedCase { "Vst2", vst2Plugin, "TesTestPlugin.so", 0, "TesTestPlugin",
                 "  -> loaded 'TesTestPlugin' ins=2 outs=2 hasEditor=yes acceptsMidi=yes", "TesTestPlugin", 0.5f, true },
    // The second sub-plugin: proof that the description chose it, not the file.
    CachedCase { "ShellSecondSubPlugin", shellPlugin, "TesShell.so", 1, "Tes Shell Beta",
                 "  -> loaded 'Tes Shell' ins=2 outs=2 hasEditor=no acceptsMidi=no", "Tes Shell", 0.25f, false }),
    [] (const auto& info) { return std::string (info.param.name); });

// Descriptions that must not be used: the file is described again, and a
// text that is not XML at all is dropped without a word.
struct UnfitCase
{
    const char* name;
    juce::String (*description)(const juce::String& scanned, const juce::String& path);
    bool ignoredLine;
};

juce::String changeFileNameCase (const juce::String& scanned, const juce::String& path)
{
    // ".../plugins/TesTestPlugin.so" -> ".../plugins/tesTestPlugin.so"
    const auto& p = path;
    const auto slash = p.lastIndexOfChar ('/');
    const auto changed = p.substring (0, slash + 1) + p.substring (slash + 1, slash + 2).toLowerCase() + p.substring (slash + 2);
    return withAttribute (scanned, "file", changed);
}

juce::String changeFolderCase (const juce::String& scanned, const juce::String& path)
{
    return withAttribute (scanned, "file", path.replace ("/plugins/", "/Plugins/"));
}

juce::String otherFile (const juce::String& scanned, const juce::String&)
{
    return withAttribute (scanned, "file", vst2Plugin());
}

juce::String notADescription (const juce::String&, const juce::String&)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOBS count=\"3\"/>\r\n";
}

juce::String notXml (const juce::String&, const juce::String&)
{
    return "TesTestPlugin (VST) - not XML";
}

juce::String cutShort (const juce::String& scanned, const juce::String&)
{
    return scanned.substring (0, scanned.length() / 2);
}

class UnfitDescription : public ::testing::TestWithParam<UnfitCase>
{
};

TEST_P (UnfitDescription, IsNotUsedAndTheFileIsDescribed)
{
    const auto& c = GetParam();
    PrivateHome home;
    const auto events = home.path() / "events.txt";
    const auto path = privateLink (home, vst2Plugin(), "TesTestPlugin.so");
    auto w = startLoadingWorker (home, { { "TPF_LOG", events.string() } });
    ASSERT_TRUE (w);

    const auto texts = scanDescriptions (*w, path);
    ASSERT_EQ (texts.size(), 1u);
    const auto description = c.description (texts[0], path);
    ASSERT_TRUE (description.isNotEmpty());
    const int ctorsBefore = countEvents (events, " ctor ");

    const auto reply = load (*w, path, description);
    const auto result = loadResultOf (reply);
    EXPECT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.pluginName, "TesTestPlugin");

    ASSERT_GE (reply.logs.size(), 2u);
    EXPECT_EQ (reply.logs[0], "loadPlugin: " + path);
    if (c.ignoredLine)
        EXPECT_EQ (reply.logs[1], kIgnoredLine);
    else
        EXPECT_EQ (reply.logs[1], "  -> found 'TesTestPlugin', instantiating...");
    EXPECT_FALSE (reply.logged (kCacheLine));
    EXPECT_TRUE (reply.logged ("  -> found 'TesTestPlugin', instantiating..."));
    EXPECT_TRUE (reply.logged ("  -> loaded 'TesTestPlugin' ins=2 outs=2 hasEditor=yes acceptsMidi=yes"));

    // Described by instantiating, then instantiated for real.
    EXPECT_EQ (countEvents (events, " ctor ") - ctorsBefore, 2);
}

INSTANTIATE_TEST_SUITE_P (Loading, UnfitDescription, ::testing::Values (
    UnfitCase { "FileNameDiffersInCase", changeFileNameCase, true },
    UnfitCase { "FolderDiffersInCase", changeFolderCase, true },
    UnfitCase { "AnotherFile", otherFile, true },
    UnfitCase { "XmlThatIsNoDescription", notADescription, true },
    UnfitCase { "NotXml", notXml, false },
    UnfitCase { "CutShort", cutShort, false }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e::loading
