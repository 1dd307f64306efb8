// The plugin file check joins names it reads (a library a plugin needs, a
// bundle's binary) to their folders literally: JUCE's getChildFile would take
// a name starting with "~" for a user's home folder.

#include "coordinator/PluginFileCheck.h"
#include "support/PrivateHome.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace tes::e2e
{
TEST (PluginFileNames, ALibraryNamedWithATildeIsFoundBesideThePlugin)
{
    const juce::String folder = juce::String (TES_BUILD_DIR) + "/fixtures-cli-tilde/";
    const juce::File plugin (folder + "NeedsTildeLibrary.so");
    ASSERT_TRUE (juce::File (folder + "~TesTildeLibrary.so").existsAsFile());
    EXPECT_EQ (coord::whyPluginCannotLoad (plugin), "");
}

TEST (PluginFileNames, ABundleNamedWithATildeHoldsItsOwnBinary)
{
    PrivateHome home ("tilde-bundle");
    const auto arch = home.path() / "~Tilde.vst3" / "Contents" / "x86_64-linux";
    fs::create_directories (arch);
    // Two libraries in the folder: the one named after the bundle is the binary.
    for (const char* name : { "~Tilde.so", "helper.so" })
        std::ofstream (arch / name) << "x";
    EXPECT_EQ (coord::pluginBinaryOf (juce::File ((home.path() / "~Tilde.vst3").string())).getFullPathName().toStdString(),
               (arch / "~Tilde.so").string());
}
// What an LV2 bundle's own files show, and nothing it cannot: the worker's
// answer says why a bundle it read was refused or failed.
TEST (PluginFileNames, AnLv2BundleIsBlamedOnlyForWhatItsManifestShows)
{
    PrivateHome home ("lv2-file-check");
    struct Case
    {
        const char* name;
        const char* manifest; // nullptr: none; "fifo": a FIFO
        bool binaryThere;
        const char* expected;
    };
    const Case cases[] = {
        { "NoManifest", nullptr, false, "the LV2 bundle has no manifest.ttl" },
        { "NoBinary", "<urn:a> a <http://lv2plug.in/ns/lv2core#Plugin> ; <http://lv2plug.in/ns/lv2core#binary> <gone.so> .", false,
          "the LV2 bundle's binary gone.so is missing" },
        { "Prefixed", "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n<urn:a> a lv2:Plugin ; lv2:binary <gone.so> .", false,
          "the LV2 bundle's binary gone.so is missing" },
        { "BinaryThere", "<urn:a> a <http://lv2plug.in/ns/lv2core#Plugin> ; <http://lv2plug.in/ns/lv2core#binary> <gone.so> .", true, "" },
        { "FifoManifest", "fifo", false, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bundle = home.path() / (std::string (c.name) + ".lv2");
        fs::create_directories (bundle);
        if (c.manifest != nullptr && std::string (c.manifest) == "fifo")
            ASSERT_EQ (::mkfifo ((bundle / "manifest.ttl").c_str(), 0600), 0);
        else if (c.manifest != nullptr)
            std::ofstream (bundle / "manifest.ttl") << c.manifest;
        if (c.binaryThere)
            std::ofstream (bundle / "gone.so") << "x";
        EXPECT_EQ (coord::whyPluginCannotLoad (juce::File (bundle.string())).toStdString(), c.expected);
    }
}
} // namespace tes::e2e
