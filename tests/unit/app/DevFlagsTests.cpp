/*
 * Feeds flag words from a file and from an environment string through collectWords, then checks
 * what describe prints and what the flag getters answer after apply. The flags are shared by the
 * whole process, so a test that reads them calls apply with its own words first.
 */
#include "app/DevFlags.h"

#include <gtest/gtest.h>

namespace
{
struct TempFolder
{
    // createTempFile only picks an unused name; the constructor makes the folder.
    juce::File dir = juce::File::createTempFile ("devflags");
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};
} // namespace

TEST (DevFlags, EnvironmentWordsAreTrimmedLowerCasedAndSplit)
{
    // The file does not exist, so the words come from the string alone. Its separators leave empty
    // pieces, which must not turn into words.
    const auto words = tes::DevFlags::collectWords (juce::File ("/nonexistent/dev-flags.txt"), " Themes ;; probes ,");
    EXPECT_EQ (words, juce::StringArray ({ "themes", "probes" }));

    tes::DevFlags::apply (words);
    EXPECT_TRUE (tes::DevFlags::themes());
    EXPECT_TRUE (tes::DevFlags::probes());
    EXPECT_FALSE (tes::DevFlags::lab());
    EXPECT_EQ (tes::DevFlags::describe (words, juce::File ("/x/dev-flags.txt")),
               "[DevFlags] on: themes probes (/x/dev-flags.txt or TES_DEV_FLAGS)");
}

TEST (DevFlags, FileCommentsAndBlankLinesAreSkipped)
{
    TempFolder tmp;
    auto file = tmp.dir.getChildFile ("dev-flags.txt");
    // A # ends the useful part of a line wherever it stands, so the first line still yields "lab".
    file.replaceWithText ("lab # the lab view\n# only a comment\n\n");

    EXPECT_EQ (tes::DevFlags::collectWords (file, nullptr), juce::StringArray ({ "lab" }));
}

TEST (DevFlags, FileWordsComeFirstAndDuplicatesStay)
{
    TempFolder tmp;
    auto file = tmp.dir.getChildFile ("dev-flags.txt");
    file.replaceWithText ("Helper\r\nlab\r\n");

    // The file gives helper and lab, the string gives lab and nohelper. The CR of the file's line
    // ends must not stick to a word.
    const auto words = tes::DevFlags::collectWords (file, "lab,nohelper");
    EXPECT_EQ (words, juce::StringArray ({ "helper", "lab", "lab", "nohelper" }));
    EXPECT_EQ (tes::DevFlags::describe (words, file),
               "[DevFlags] on: helper lab lab nohelper (" + file.getFullPathName() + " or TES_DEV_FLAGS)");

    tes::DevFlags::apply (words);
    EXPECT_TRUE (tes::DevFlags::helper()); // the word wins over nohelper
}

TEST (DevFlags, FolderInPlaceOfTheFileGivesNothing)
{
    TempFolder tmp;
    auto folder = tmp.dir.getChildFile ("dev-flags.txt");
    folder.createDirectory();

    const auto words = tes::DevFlags::collectWords (folder, "");
    EXPECT_TRUE (words.isEmpty());
    EXPECT_EQ (tes::DevFlags::describe (words, folder),
               "[DevFlags] none (all dev affordances off; " + folder.getFullPathName() + " or TES_DEV_FLAGS)");

    // Applying an empty list must also clear flags: when the tests share a process, an earlier one
    // may have left themes or helper on.
    tes::DevFlags::apply (words);
    EXPECT_FALSE (tes::DevFlags::themes());
    EXPECT_FALSE (tes::DevFlags::helper());
}

TEST (DevFlags, WordsMatchExactly)
{
    // An empty juce::File stands for no file. "sandboxes" contains a flag word but must not switch
    // that flag on.
    tes::DevFlags::apply (tes::DevFlags::collectWords (juce::File(), "audio-tap;audiotap;probe-settings-all;sandboxes"));
    EXPECT_TRUE (tes::DevFlags::audioTap());
    EXPECT_TRUE (tes::DevFlags::probeSettingsAll());
    EXPECT_FALSE (tes::DevFlags::sandbox());
}
