// The plugin file check joins names it reads (a library a plugin needs, a
// bundle's binary) to their folders literally: JUCE's getChildFile would take
// a name starting with "~" for a user's home folder.

#include "coordinator/PluginFileCheck.h"
#include "support/PrivateHome.h"

#include <gtest/gtest.h>

#include <fstream>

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
} // namespace tes::e2e
