// Settings files as a user's folder may hold them: regular files and links to
// them are read; FIFOs and devices, direct or behind a link, are refused at
// once with one line; a file past its bound is refused whole.

#include "app/SettingsFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace sf = tes::settingsfile;

namespace
{
// A folder of its own for one test, removed with the object. deleteRecursively does not follow
// links by default, so targets such as /dev/zero are not touched.
struct TempFolder
{
    juce::File dir = juce::File::createTempFile ("settingsfile");
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

// Returns void because ASSERT_EQ needs that; a failure leaves this helper, not the calling test.
// The target need not exist, which the dangling link case relies on.
void linkTo (const char* target, const juce::File& at)
{
    ASSERT_EQ (::symlink (target, at.getFullPathName().toRawUTF8()), 0);
}

struct Case
{
    const char* name;
    std::function<void (const juce::File&)> make; // makes the file at the path
    std::size_t maxBytes;
    // An empty optional means nothing was read; an empty string means a file was read and held no
    // bytes.
    std::optional<std::string> expected;
    const char* logged; // the end of the refusal line; empty: nothing logged
};

// The bound is inclusive: 8 bytes pass a bound of 8, and 9 are refused without a shortened result.
// Missing files, dangling links and folders give no content and no log line. The first case passes
// "\n" as line ending because JUCE's default would turn it into CR LF and change the bytes
// compared.
const Case kCases[] = {
    { "regular file", [] (const juce::File& f) { f.replaceWithText ("lab\n", false, false, "\n"); }, 64, "lab\n", "" },
    { "exactly the bound", [] (const juce::File& f) { f.replaceWithText ("12345678"); }, 8, "12345678", "" },
    { "one byte past the bound", [] (const juce::File& f) { f.replaceWithText ("123456789"); }, 8, std::nullopt,
      "not read: larger than 8 bytes" },
    { "empty file", [] (const juce::File& f) { f.create(); }, 8, "", "" },
    { "link to a regular file", [] (const juce::File& f)
      {
          const auto target = f.getSiblingFile ("real.txt");
          target.replaceWithText ("themes");
          linkTo (target.getFullPathName().toRawUTF8(), f);
      }, 64, "themes", "" },
    { "missing", [] (const juce::File&) {}, 64, std::nullopt, "" },
    { "dangling link", [] (const juce::File& f) { linkTo ("/nonexistent/flags.txt", f); }, 64, std::nullopt, "" },
    { "folder", [] (const juce::File& f) { f.createDirectory(); }, 64, std::nullopt, "" },
    { "FIFO", [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0644), 0); }, 64,
      std::nullopt, "not read: a FIFO, only regular files are read" },
    { "link to /dev/zero", [] (const juce::File& f) { linkTo ("/dev/zero", f); }, 1u << 20, std::nullopt,
      "not read: a character device, only regular files are read" },
    { "link to /dev/urandom", [] (const juce::File& f) { linkTo ("/dev/urandom", f); }, 1u << 20, std::nullopt,
      "not read: a character device, only regular files are read" },
    // /proc reports a size of 0 for a file that holds more.
    { "a file whose size says 0", [] (const juce::File& f) { linkTo ("/proc/self/maps", f); }, 16, std::nullopt,
      "not read: larger than 16 bytes" },
};

class SettingsFileRead : public ::testing::TestWithParam<Case> {};

TEST_P (SettingsFileRead, ReadsOnlyRegularFilesWithinTheBound)
{
    const auto& c = GetParam();
    TempFolder tmp;
    const auto file = tmp.dir.getChildFile ("settings.txt");
    c.make (file);

    juce::StringArray log;
    const auto got = sf::readBytes (file, c.maxBytes, [&log] (const juce::String& l) { log.add (l); });
    EXPECT_EQ (got, c.expected);
    // The whole log is compared, so a second line for the same refusal would fail too.
    if (*c.logged == 0)
        EXPECT_TRUE (log.isEmpty()) << log.joinIntoString ("\n");
    else
        EXPECT_EQ (log, juce::StringArray ("[Settings] " + file.getFullPathName() + " " + c.logged));
}

std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    // gtest accepts letters, digits and underscores in these names, so "link to /dev/zero" becomes
    // "link_to__dev_zero". The cast matters because isalnum is undefined for negative char values.
    std::string out;
    for (const char* p = info.param.name; *p != 0; ++p)
        out += std::isalnum ((unsigned char) *p) ? *p : '_';
    return out;
}

INSTANTIATE_TEST_SUITE_P (Files, SettingsFileRead, ::testing::ValuesIn (kCases), caseName);
} // namespace

TEST (SettingsFile, TextDropsAByteOrderMarkAndReplacesMalformedUtf8)
{
    TempFolder tmp;
    const auto file = tmp.dir.getChildFile ("theme.txt");
    // The literal is split because "\xffb" would be read as one hex escape. The lone 0xff byte
    // comes back as U+FFFD, which is ef bf bd in UTF-8.
    file.replaceWithData ("a\xff" "b", 3);
    EXPECT_EQ (sf::readText (file, 64, {}), juce::String::fromUTF8 ("a\xef\xbf\xbd" "b"));
    // Six bytes: three for the byte order mark, three for the text.
    file.replaceWithData ("\xef\xbb\xbf" "lab", 6);
    EXPECT_EQ (sf::readText (file, 64, {}), "lab");
}

TEST (SettingsFile, ChildNamesAreJoinedLiterally)
{
    const juce::File parent ("/tmp/settings-parent");
    // With getChildFile a leading tilde would mean a home folder; here it must stay part of the
    // name.
    for (const char* name : { "~Tilde.so.txt", "~", "plain.txt", "~root" })
        EXPECT_EQ (sf::childNamed (parent, name).getFullPathName(), juce::String ("/tmp/settings-parent/") + name) << name;
}
