/*
 * Checks the preset helpers from pure text work up to real files. Name cleaning, program splitting
 * and row listing run as value tables without touching the disk. The file tests work under a
 * throwaway HOME, so the folder lookups, reads and writes land in a temporary Documents folder
 * that is removed afterwards. Failed writes are provoked in a forked child, because dropped
 * privileges and file size limits must not stick to the test process; the parent then inspects
 * what is left on disk. The last test works on the process-wide registry and therefore compares
 * sizes relative to its start.
 */
#include "presets/PluginPresets.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pp = tes::pluginPresets;

namespace
{
// Decodes the bytes of a literal as UTF-8. The plain char pointer constructor of juce::String is
// meant for ASCII, so non-ASCII cases must go through here.
juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

// ---------------------------------------------------------------- safeName

struct NameCase
{
    const char* label;
    juce::String in, out;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is reported by
// its label instead of a dump of the struct's bytes.
void PrintTo (const NameCase& c, std::ostream* os) { *os << c.label; }

class PresetStoreSafeName : public ::testing::TestWithParam<NameCase> {};

TEST_P (PresetStoreSafeName, Cleans)
{
    EXPECT_EQ (pp::safeName (GetParam().in), GetParam().out);
}

// With one space and 20 more letters this makes 100 characters. The cut at 80 then ends exactly on
// the space, and the second trim brings the result back to 79.
const juce::String x79 = juce::String::repeatedString ("x", 79);

// The rows also pin the order of the steps. Six spaces before 90 letters must still give 80
// letters; cutting before trimming would leave 74. "../.." loses its slash, becomes four dots and
// ends up empty, while ". ." keeps its inner space and is no longer a name of dots alone. CR and
// LF are replaced one by one, so a CRLF pair gives two spaces.
INSTANTIATE_TEST_SUITE_P (Table, PresetStoreSafeName, ::testing::Values (
    NameCase { "separators gone, tab a space, trimmed", "  a/b:c\td  ", "abc d" },
    NameCase { "every forbidden character", "a\\b/c:d*e?f\"g<h>i|j", "abcdefghij" },
    NameCase { "each CR and LF one space", "Pad\r\nWarm\rX\nY", "Pad  Warm X Y" },
    NameCase { "line breaks at the ends trimmed", "\r\n\tLead\t\r\n", "Lead" },
    NameCase { "100 characters keep 80", juce::String::repeatedString ("ab", 50), juce::String::repeatedString ("ab", 40) },
    NameCase { "the cut leaves a space: trimmed again", x79 + " " + juce::String::repeatedString ("y", 20), x79 },
    NameCase { "trimmed before the cut", "      " + juce::String::repeatedString ("q", 90), juce::String::repeatedString ("q", 80) },
    NameCase { "80 counts characters, not bytes", juce::String::repeatedString (utf8 ("\xc3\xbc"), 100),
               juce::String::repeatedString (utf8 ("\xc3\xbc"), 80) },
    NameCase { "only removed characters", "*?<>|", "" },
    NameCase { "only white space", " \t\r\n ", "" },
    NameCase { "empty", "", "" },
    NameCase { "one dot", ".", "" },
    NameCase { "two dots", "..", "" },
    NameCase { "three dots", "...", "" },
    NameCase { "dots around spaces", "  ..\t", "" },
    NameCase { "a climb with its slashes removed", "../..", "" },
    NameCase { "a climb through a back slash", "..\\..\\", "" },
    NameCase { "dots with letters stay", "..x", "..x" },
    NameCase { "a leading dot stays", ".hidden", ".hidden" },
    NameCase { "dots apart stay", ". .", ". ." },
    NameCase { "a tilde stays", "~root", "~root" },
    NameCase { "other control characters are kept", utf8 ("a\x1b" "b\x7f"), utf8 ("a\x1b" "b\x7f") },
    NameCase { "vertical tab and form feed trimmed at the ends", "\vName\f", "Name" },
    NameCase { "non-ASCII kept", utf8 ("Gr\xc3\xbc\xc3\x9f" "e / \xce\xa9"), utf8 ("Gr\xc3\xbc\xc3\x9f" "e  \xce\xa9") }));

// ------------------------------------------------------------ splitProgram

struct SplitCase
{
    const char* in;
    const char* group;
    const char* name;
};

// The quotes make empty input and outer spaces visible in the test output.
void PrintTo (const SplitCase& c, std::ostream* os) { *os << "\"" << c.in << "\""; }

class PresetStoreSplitProgram : public ::testing::TestWithParam<SplitCase> {};

TEST_P (PresetStoreSplitProgram, Splits)
{
    // Neither output starts empty, so a split that leaves one of them untouched fails, even in the
    // rows that expect empty strings.
    juce::String group = "stale", name = "stale";
    pp::splitProgram (GetParam().in, group, name);
    EXPECT_EQ (group, GetParam().group);
    EXPECT_EQ (name, GetParam().name);
}

// The separator is a slash with a space on both sides, and the first one counts: "A / B / C" gives
// "A" and "B / C", while "A/B" is not split. When nothing stands before the separator the group is
// empty and the name is the whole trimmed text, "/ Warm". When nothing follows it, the group is
// kept and the name falls back to the whole trimmed text, "Bank /".
INSTANTIATE_TEST_SUITE_P (Table, PresetStoreSplitProgram, ::testing::Values (
    SplitCase { "Pads / Warm", "Pads", "Warm" },
    SplitCase { " / Warm", "", "/ Warm" },
    SplitCase { "Init", "", "Init" },
    SplitCase { "Bank / ", "Bank", "Bank /" },
    SplitCase { "  Pads  /  Warm  ", "Pads", "Warm" },
    SplitCase { "A / B / C", "A", "B / C" },
    SplitCase { "A/B", "", "A/B" },
    SplitCase { "Bank /", "", "Bank /" },
    SplitCase { " / ", "", "/" },
    SplitCase { "   ", "", "" },
    SplitCase { "", "", "" }));

// ----------------------------------------------------------------- listFor

std::string rows (const std::vector<pp::Entry>& entries)
{
    // Flattens the rows into one string, such as "[A|x|prog|0]", so a single comparison covers
    // order, group, name, kind and index, and a failure prints the complete list.
    std::string out;
    for (const auto& e : entries)
        out += "[" + e.group.toStdString() + "|" + e.name.toStdString() + "|" + (e.isUser ? "user" : "prog") + "|"
               + std::to_string (e.programIndex) + "]";
    return out;
}

struct ListCase
{
    const char* label;
    // Both lists keep the order the caller gives; the index expected for a program row is its
    // position in the first one.
    juce::StringArray programs, users;
    std::string expected;
};

void PrintTo (const ListCase& c, std::ostream* os) { *os << c.label; }

class PresetStoreListFor : public ::testing::TestWithParam<ListCase> {};

TEST_P (PresetStoreListFor, Rows)
{
    EXPECT_EQ (rows (pp::listFor (GetParam().programs, GetParam().users)), GetParam().expected);
}

// In the grouping row, "y" has no group and comes first with index 1. Group A was seen first, so
// its programs 0 and 3 follow together, and B with program 2 comes last. Skipped empty names do
// not shift the indices either: "Lead" stays 2. User rows carry -1 because no program stands
// behind them.
INSTANTIATE_TEST_SUITE_P (Table, PresetStoreListFor, ::testing::Values (
    ListCase { "nothing", {}, {}, "" },
    ListCase { "one program gives no rows", { "Init" }, {}, "" },
    ListCase { "one grouped program gives no rows either", { "Bank / Init" }, { "Mine" },
               "[Your presets|Mine|user|-1]" },
    ListCase { "ungrouped first, then groups in order of first appearance", { "A / x", "y", "B / z", "A / w" }, {},
               "[|y|prog|1][A|x|prog|0][A|w|prog|3][B|z|prog|2]" },
    ListCase { "empty program names skipped, indices kept", { "", "   ", "Lead", "Bass" }, {},
               "[|Lead|prog|2][|Bass|prog|3]" },
    ListCase { "user rows first, in the given order", { "P1", "G / P2" }, { "b", "a" },
               "[Your presets|b|user|-1][Your presets|a|user|-1][|P1|prog|0][G|P2|prog|1]" },
    ListCase { "a group named like the user section stays a program group", { "Your presets / p", "q" }, { "u" },
               "[Your presets|u|user|-1][|q|prog|1][Your presets|p|prog|0]" }));

// ----------------------------------------------------- a private documents

// HOME pointed at a fresh folder for the test's lifetime: JUCE resolves "~"
// from HOME on each call, and with no ~/.config/user-dirs.dirs the documents
// folder is ~/Documents.
class PresetStoreFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The value is copied because the pointer from getenv may not survive the setenv below.
        if (const char* h = std::getenv ("HOME"))
            oldHome = h;
        // A writable array, since mkdtemp replaces the X characters in place with the name it
        // picked.
        char pattern[] = "/tmp/tes-presets-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        home = juce::File (pattern);
        // Traversable, so that a child that drops root can reach its folder.
        ::chmod (pattern, 0755);
        ::setenv ("HOME", pattern, 1);
        // Stops before the test body if JUCE does not follow HOME; otherwise the tests would write
        // presets into the real user's documents.
        ASSERT_EQ (juce::File ("~").getFullPathName(), home.getFullPathName());
    }

    void TearDown() override
    {
        // An empty oldHome stands for a HOME that was not set, so the variable is removed again.
        if (oldHome.empty())
            ::unsetenv ("HOME");
        else
            ::setenv ("HOME", oldHome.c_str(), 1);
        // Setting this variable keeps the folder for a look at the files after a failure.
        if (std::getenv ("TES_KEEP_TEST_HOME") == nullptr)
            home.deleteRecursively();
    }

    // Creates missing parent folders first. The assertion inside returns from this helper but not
    // from the calling test, which goes on although it is already marked as failed.
    static void put (const juce::File& f, const juce::String& text)
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithText (text, false, false, "\n")) << f.getFullPathName();
    }

    // Builds the JSON by hand, independently of presetObject. Nothing is escaped, so the name and
    // id must not contain quotes or backslashes. An empty uid leaves the key out altogether, which
    // the id filter tests depend on.
    static juce::String preset (const juce::String& name, const juce::String& uid = {})
    {
        return "{ \"plugin\": \"P\", \"name\": \"" + name + "\", \"state\": \"3.abc\""
               + (uid.isEmpty() ? juce::String() : ", \"uid\": \"" + uid + "\"") + " }";
    }

    static juce::StringArray namesIn (const juce::File& folder)
    {
        juce::StringArray names;
        // Folders are listed as well as files, so any leftover shows up. The sort below is needed
        // because the file system gives no fixed order.
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    juce::File home;
    std::string oldHome;
};

TEST_F (PresetStoreFiles, FoldersStayInsideThePresetsFolder)
{
    const auto root = pp::presetsRoot();
    EXPECT_EQ (root.getFullPathName(), home.getFullPathName() + "/Documents/Tessivar/Plugin Presets");
    EXPECT_FALSE (root.exists()) << "looking a folder up must not create it";

    const struct
    {
        // A key that cleans to nothing falls back to "Plugin". Others stay recognisable: "a/../b"
        // loses its slashes and becomes "a..b", which is one harmless path component.
        const char* key;
        const char* folder;
    } keys[] = {
        { "Synth One", "Synth One" }, { "", "Plugin" },     { ".", "Plugin" },  { "..", "Plugin" },
        { "...", "Plugin" },          { "../..", "Plugin" }, { "~", "~" },       { "~root", "~root" },
        { "a/../b", "a..b" },         { " * ", "Plugin" },   { "Dual: A/B", "Dual AB" },
    };
    // These try to climb out, to name the home folder or to give an absolute path. Each must still
    // land directly in the plugin's folder.
    const char* presetNames[] = { "Warm", "", ".", "..", "../../x", "~", "~root", "/etc/passwd" };

    for (const auto& k : keys)
    {
        const auto dir = pp::dirFor (k.key);
        EXPECT_EQ (dir.getParentDirectory(), root) << "key \"" << k.key << "\" gave " << dir.getFullPathName();
        EXPECT_EQ (dir.getFileName(), k.folder) << "key \"" << k.key << "\"";

        for (const auto* n : presetNames)
        {
            const auto f = pp::fileFor (k.key, n);
            EXPECT_EQ (f.getParentDirectory(), dir) << "key \"" << k.key << "\", preset \"" << n << "\" gave "
                                                    << f.getFullPathName();
            // Unlike folder keys, preset names have no fallback here: an empty name or ".." gives
            // the file ".json".
            EXPECT_EQ (f.getFileName(), pp::safeName (n) + ".json");
        }
    }
}

TEST_F (PresetStoreFiles, UserNamesReadOnlyGoodPresetsOfThePlugin)
{
    const auto dir = pp::dirFor ("Synth");
    EXPECT_TRUE (pp::userNames ("Synth", {}).isEmpty()) << "a missing folder";

    put (dir.getChildFile ("Pad 10.json"), preset ("Pad 10"));
    // File name and stored name differ on purpose, to show that the listed name comes from the
    // JSON.
    put (dir.getChildFile ("b.json"), preset ("pad 2"));
    put (dir.getChildFile ("c.json"), preset ("Alpha"));
    put (dir.getChildFile ("d.json"), preset ("beta", "abc"));
    put (dir.getChildFile ("e.json"), preset ("Other plugin", "def"));
    // An empty name, like the missing one in the next file, falls back to the file name without
    // its extension.
    put (dir.getChildFile ("Unnamed.json"), preset (""));
    put (dir.getChildFile ("Nameless.json"), "{ \"state\": \"0.\" }");
    // Two files with the same stored name give one entry in the list.
    put (dir.getChildFile ("twin1.json"), preset ("Twin"));
    put (dir.getChildFile ("twin2.json"), preset ("Twin"));
    // From here on come files that must be skipped: cut-off JSON, a top-level array, a bare
    // string, an object without a state and an empty file.
    put (dir.getChildFile ("broken.json"), "{ \"name\": \"Broken\", \"state\": ");
    put (dir.getChildFile ("array.json"), "[ { \"name\": \"Array\", \"state\": \"0.\" } ]");
    put (dir.getChildFile ("text.json"), "\"just text\"");
    put (dir.getChildFile ("nostate.json"), "{ \"name\": \"No state\" }");
    put (dir.getChildFile ("empty.json"), "");
    put (dir.getChildFile ("notes.txt"), preset ("Not json"));
    put (dir.getChildFile ("Sub/inner.json"), preset ("Inner"));
    // A folder whose own name ends in .json must be neither read as a preset nor searched.
    put (dir.getChildFile ("folder.json/inner.json"), preset ("Folder"));
    // The link made next leads to a regular file and is followed, so "Linked" is listed, in
    // contrast to the dangling link and the device.
    put (home.getChildFile ("elsewhere/target.json"), preset ("Linked"));
    ASSERT_EQ (::symlink (home.getChildFile ("elsewhere/target.json").getFullPathName().toRawUTF8(),
                          dir.getChildFile ("link.json").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("/nonexistent/preset.json", dir.getChildFile ("dangling.json").getFullPathName().toRawUTF8()), 0);
    // Read as a preset, a FIFO would block the menu for good.
    ASSERT_EQ (::mkfifo (dir.getChildFile ("pipe.json").getFullPathName().toRawUTF8(), 0644), 0);
    // ... and a device would be read without end.
    ASSERT_EQ (::symlink ("/dev/zero", dir.getChildFile ("zero.json").getFullPathName().toRawUTF8()), 0);
    {
        // A hand-edited file saved with a byte-order mark.
        juce::FileOutputStream out (dir.getChildFile ("bom.json"));
        ASSERT_TRUE (out.openedOk());
        out.write ("\xef\xbb\xbf", 3);
        out.writeText (preset ("With BOM"), false, false, nullptr);
    }

    // The order ignores case and compares numbers by value, so "pad 2" comes before "Pad 10".
    // Asking for "abc" drops the preset with the id "def", but presets without an id stay in.
    const juce::StringArray mine { "Alpha", "beta", "Linked", "Nameless", "pad 2", "Pad 10", "Twin", "Unnamed", "With BOM" };
    EXPECT_EQ (pp::userNames ("Synth", "abc").joinIntoString ("|"), mine.joinIntoString ("|"));

    auto all = mine;
    // Position 4 lies between "Nameless" and "pad 2", where the sorted list must show the name.
    all.insert (4, "Other plugin");
    EXPECT_EQ (pp::userNames ("Synth", {}).joinIntoString ("|"), all.joinIntoString ("|")) << "no id asked for";

    auto others = all;
    // Asked for "def", the filter hides just "beta", the one preset with a different id.
    others.removeString ("beta");
    EXPECT_EQ (pp::userNames ("Synth", "def").joinIntoString ("|"), others.joinIntoString ("|"));

    EXPECT_TRUE (pp::userNames ("Another", {}).isEmpty());
}

TEST_F (PresetStoreFiles, UnsafePluginKeysShareTheFallbackFolder)
{
    put (pp::dirFor ("").getChildFile ("a.json"), preset ("Kept"));
    // Lies one level above the plugin folders. If a key such as "." resolved to the root itself,
    // "Above" would turn up in the list.
    put (pp::presetsRoot().getChildFile ("stray.json"), preset ("Above"));
    for (const char* key : { "", ".", "..", "/", "***" })
        EXPECT_EQ (pp::userNames (key, {}).joinIntoString ("|"), "Kept") << "key \"" << key << "\"";
}

// ------------------------------------------------------------- preset files

juce::MemoryBlock everyByte()
{
    juce::MemoryBlock m;
    // Three rounds of 256 values make 768 bytes, zeros included, so a state treated as a C string
    // would be cut short. The append below takes the first byte of the int, which is its low byte
    // on a little-endian machine.
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            m.append (&b, 1);
    return m;
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    // The result of the load is not checked; a file that cannot be read gives an empty block, and
    // the comparison in the caller fails.
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

std::string textOf (const juce::File& f)
{
    // Works on the raw bytes, because loadFileAsString would swallow a byte-order mark that the
    // tests want to see.
    const auto m = bytesOf (f);
    return std::string (static_cast<const char*> (m.getData()), m.getSize());
}

TEST_F (PresetStoreFiles, PresetFileHoldsTheExactBytes)
{
    const auto state = everyByte();
    const auto target = pp::fileFor ("Test Synth (VST2)", "Warm Pad");
    // The folder does not exist yet, so the write has to create it along with the file.
    ASSERT_FALSE (target.getParentDirectory().exists());

    ASSERT_TRUE (pp::writePresetFile (target, pp::presetObject ("Test Synth", "Warm Pad", state, "VST", "v2.0a1b2c3d")));

    const auto encoded = state.toBase64Encoding().toStdString();
    // Pins the file byte for byte: key order, two-space indent, CRLF line ends and no line end
    // after the closing brace.
    EXPECT_EQ (textOf (target), "{\r\n"
                                "  \"plugin\": \"Test Synth\",\r\n"
                                "  \"name\": \"Warm Pad\",\r\n"
                                "  \"state\": \"" + encoded + "\",\r\n"
                                "  \"format\": \"VST\",\r\n"
                                "  \"uid\": \"v2.0a1b2c3d\"\r\n"
                                "}");
    // JUCE's own base64 form starts with the decimal byte count and a dot, here 3 * 256 = 768. It
    // is not standard base64, so it has to be read back with fromBase64Encoding.
    EXPECT_EQ (encoded.substr (0, 4), "768.");

    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (target.loadFileAsString(), parsed).wasOk());
    juce::MemoryBlock decoded;
    ASSERT_TRUE (decoded.fromBase64Encoding (parsed["state"].toString()));
    EXPECT_EQ (decoded, state);

    EXPECT_EQ (namesIn (target.getParentDirectory()).joinIntoString ("|"), "Warm Pad.json") << "no temporary file left";
    EXPECT_EQ (pp::userNames ("Test Synth (VST2)", "v2.0a1b2c3d").joinIntoString ("|"), "Warm Pad");
}

TEST_F (PresetStoreFiles, PresetFileLeavesOutEmptyFormatAndIdAndWritesUtf8)
{
    const auto keys = utf8 ("Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x8e\xb9");
    const auto target = pp::fileFor ("Synth", keys);
    // With no bytes the encoding is just the count and the dot, "0.", and the state key is still
    // written, since a preset without one is not listed.
    juce::MemoryBlock empty;
    ASSERT_TRUE (pp::writePresetFile (target, pp::presetObject ("Synth", keys, empty, {}, {})));

    // JUCE escapes non-ASCII characters, so the file is plain ASCII, which is
    // UTF-8 without a byte-order mark.
    EXPECT_EQ (textOf (target), "{\r\n"
                                "  \"plugin\": \"Synth\",\r\n"
                                "  \"name\": \"Gr\\u00fc\\u00dfe \\ud83c\\udfb9\",\r\n"
                                "  \"state\": \"0.\"\r\n"
                                "}");

    // The name read back names the same file, so the menu can rename and
    // delete it.
    const auto names = pp::userNames ("Synth", {});
    ASSERT_EQ (names.size(), 1);
    EXPECT_EQ (names[0], keys);
    EXPECT_EQ (pp::fileFor ("Synth", names[0]), target);
}

TEST_F (PresetStoreFiles, PresetFileReplacesAnOldOne)
{
    const auto target = pp::fileFor ("Synth", "Lead");
    // 16 characters times 400 give 6400 bytes, more than the new preset needs. The old text is not
    // JSON, so the parse below fails if it is still at the start of the file.
    put (target, juce::String::repeatedString ("old preset text ", 400));

    juce::MemoryBlock state ("new", 3);
    ASSERT_TRUE (pp::writePresetFile (target, pp::presetObject ("Synth", "Lead", state, "VST3", "abc")));

    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (target.loadFileAsString(), parsed).wasOk());
    EXPECT_EQ (parsed["state"].toString(), state.toBase64Encoding());
    EXPECT_EQ (namesIn (target.getParentDirectory()).joinIntoString ("|"), "Lead.json");
}

// Runs fn in a child process and returns its exit status (or -1). When run as
// root the child drops to an unprivileged user, so that folder permissions
// bind it as they bind the user.
int inChild (bool dropRoot, const std::function<int()>& fn)
{
    // The child leaves through _exit, so it runs no exit handlers and does not flush output
    // buffers copied from the parent. Its failed checks would not reach the parent; the exit
    // status is all that comes back.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // The group is dropped before the user, because after setuid the process may no longer
        // change its group. Status 99 keeps a failed drop apart from the 0 and 1 the test returns.
        if (dropRoot && ::geteuid() == 0 && (::setgid (65534) != 0 || ::setuid (65534) != 0))
            ::_exit (99);
        ::_exit (fn());
    }
    int status = 0;
    // The order matters: waitpid is skipped when the fork failed, and the status is read only
    // after a successful wait. A child killed by a signal also gives -1.
    if (pid < 0 || ::waitpid (pid, &status, 0) != pid || ! WIFEXITED (status))
        return -1;
    return WEXITSTATUS (status);
}

struct FailCase
{
    const char* label;
    // Runs in the parent, once the old preset is in place.
    std::function<void (const juce::File& target)> setUp;
    // May be empty when the case needs no limits; the test checks before calling it.
    std::function<void()> inChildFirst; // limits the child runs under
    bool dropRoot;
};

void PrintTo (const FailCase& c, std::ostream* os) { *os << c.label; }

// Takes the parameter from WithParamInterface rather than TestWithParam, which would bring in a
// second ::testing::Test base beside the one from PresetStoreFiles.
class PresetStoreFailedWrite : public PresetStoreFiles, public ::testing::WithParamInterface<FailCase> {};

TEST_P (PresetStoreFailedWrite, ReturnsFalseAndKeepsTheOldFile)
{
    const auto target = pp::fileFor ("Synth", "Keep");
    const auto oldText = preset ("Keep");
    put (target, oldText);
    const auto dir = target.getParentDirectory();
    // The folder is reachable for a child that drops root.
    for (auto f = dir; f != home; f = f.getParentDirectory())
        ::chmod (f.getFullPathName().toRawUTF8(), 0755);
    // Taken before the case is set up, as the reference for finding temporary files left behind.
    const auto before = namesIn (dir);

    GetParam().setUp (target);

    juce::MemoryBlock big;
    // 64 KiB of zeros grow further in base64, so the write is sure to cross the 4 KiB limit of the
    // full-disk case.
    big.setSize (64 * 1024, true);
    const auto object = pp::presetObject ("Synth", "Keep", big, "VST3", "abc");
    // Applied inside the child, because a lowered hard limit would otherwise hold for the tests
    // that run later in this process.
    const auto& limit = GetParam().inChildFirst;
    const int status = inChild (GetParam().dropRoot, [&] {
        if (limit)
            limit();
        return pp::writePresetFile (target, object) ? 1 : 0;
    });

    ::chmod (dir.getFullPathName().toRawUTF8(), 0755);
    // A reported success gives 1, a failed drop of root 99 and a crash -1, so 0 proves that
    // writePresetFile itself returned false.
    EXPECT_EQ (status, 0) << "the write must report failure";
    EXPECT_EQ (target.loadFileAsString(), oldText) << "the old preset must be intact";
    EXPECT_EQ (namesIn (dir).joinIntoString ("|"), before.joinIntoString ("|")) << "no temporary file may be left";
    EXPECT_EQ (pp::userNames ("Synth", {}).joinIntoString ("|"), "Keep");
}

// Creating or renaming a file needs write permission on the folder, which root ignores, so the
// first case has to drop root. The size limit binds root too, so the second does not. There
// SIGXFSZ is ignored because its default action would kill the child before the write could return
// an error.
INSTANTIATE_TEST_SUITE_P (Cases, PresetStoreFailedWrite, ::testing::Values (
    FailCase { "read-only folder",
               [] (const juce::File& t) { ::chmod (t.getParentDirectory().getFullPathName().toRawUTF8(), 0555); },
               {}, true },
    FailCase { "the disk fills up mid-write",
               [] (const juce::File&) {},
               [] {
                   // Writes past 4 KiB fail with EFBIG, as on a full disk.
                   ::signal (SIGXFSZ, SIG_IGN);
                   // Soft and hard limit are set to the same 4096 bytes.
                   rlimit r { 4096, 4096 };
                   ::setrlimit (RLIMIT_FSIZE, &r);
               },
               false }));

TEST_F (PresetStoreFiles, PresetFileFailsWhereNoFileCanBe)
{
    juce::MemoryBlock state ("s", 1);
    const auto object = pp::presetObject ("Synth", "X", state, {}, {});

    // The plugin's folder name is taken by a plain file.
    put (pp::dirFor ("Blocked"), "not a folder");
    EXPECT_FALSE (pp::writePresetFile (pp::fileFor ("Blocked", "X"), object));
    EXPECT_EQ (pp::dirFor ("Blocked").loadFileAsString(), "not a folder");

    // The preset's file name is taken by a folder.
    const auto target = pp::fileFor ("Synth", "X");
    // Puts a folder named X.json where the preset file belongs, and creates the plugin's folder on
    // the way.
    ASSERT_TRUE (target.createDirectory().wasOk());
    EXPECT_FALSE (pp::writePresetFile (target, object));
    EXPECT_TRUE (target.isDirectory());
    // The folder is still the sole entry, so the failed write left no temporary file beside it.
    EXPECT_EQ (namesIn (target.getParentDirectory()).joinIntoString ("|"), "X.json");
}

// ----------------------------------------------------------------- registry

TEST (PresetStoreShownRegistry, LookupCreatesAnEmptyRecordAndForgetRemovesOnlyThatOne)
{
    // Two locals provide distinct addresses to use as instance keys.
    int a = 0, b = 0;
    auto& registry = pp::shownRegistry();
    // Other tests in the same process may have left records, so later counts are relative to this
    // one.
    const auto sizeBefore = registry.size();

    auto& shownA = pp::shownFor (&a);
    EXPECT_EQ (shownA.name, "");
    EXPECT_FALSE (shownA.isUser);
    EXPECT_FALSE (shownA.modified);
    EXPECT_FALSE (shownA.known);
    EXPECT_EQ (shownA.programIndex, -1);
    EXPECT_EQ (registry.size(), sizeBefore + 1);

    // Assigned through the reference, so the stored record itself changes; the lookup by address
    // below shows that.
    shownA = { "Warm", true, true, true, -1 };
    pp::shownFor (&b).programIndex = 3;
    EXPECT_EQ (pp::shownFor (&a).name, "Warm") << "a second lookup finds the same record";
    EXPECT_EQ (registry.size(), sizeBefore + 2);

    pp::forgetShown (nullptr);
    EXPECT_EQ (registry.size(), sizeBefore + 2);

    // From here on shownA refers to an erased record and must not be used; the test looks the
    // address up again instead.
    pp::forgetShown (&a);
    EXPECT_EQ (registry.count (&a), 0u);
    // Asserted rather than expected, because at() throws when the key is missing.
    ASSERT_EQ (registry.count (&b), 1u);
    EXPECT_EQ (registry.at (&b).programIndex, 3);

    // This lookup creates a new record, so both addresses have to be forgotten once more to bring
    // the registry back to its first size.
    EXPECT_EQ (pp::shownFor (&a).name, "") << "a forgotten instance starts empty again";
    pp::forgetShown (&a);
    pp::forgetShown (&b);
    EXPECT_EQ (registry.size(), sizeBefore);
}
} // namespace
