// Window fit and size memory: placement against a fixed desktop, the memory
// text as written by hand or damaged, the memory files in a private HOME and
// the deferred fit on the message loop.

#include "editor/PluginWindowFit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace PluginWindowFit
{
// gtest finds this by argument-dependent lookup, so it has to stand in the namespace of Fit. A
// failed comparison then shows the rectangle and its flags instead of raw bytes.
void PrintTo (const Fit& f, std::ostream* os)
{
    *os << f.bounds.toString() << (f.scaled ? " scaled" : "") << (f.remembered ? " remembered" : "");
}
} // namespace PluginWindowFit

namespace
{
using PluginWindowFit::Fit;
using Rect = juce::Rectangle<int>;

// One display with a 1920 x 1040 user area at the origin: fit area 1904 x 1000 at 8, 32.
const Rect kUserArea { 0, 0, 1920, 1040 };

// The lookup ignores the rectangle it is asked about, as with a single display. userArea is
// captured by value because the parameter is gone by the time the lookup runs.
PluginWindowFit::AreaLookup oneDisplay (Rect userArea = kUserArea)
{
    return [userArea] (Rect) { return PluginWindowFit::fitAreaOf (userArea); };
}

Fit placed (Rect bounds, bool scaled = false, bool remembered = false) { return { bounds, scaled, remembered }; }


struct FitCase
{
    // Goes unchanged into the gtest name, so it may hold letters and digits but no blanks or
    // punctuation.
    const char* name;
    int width, height;
    const char* memory; // nullptr: no memory file
    Fit expected;
};

class FitTable : public ::testing::TestWithParam<FitCase> {};

// The memory text passes through the real parser before placement, so a row covers both steps. A
// remembered rectangle that is dropped must give the same result as having no memory.
TEST_P (FitTable, PlacesTheWindow)
{
    const auto& c = GetParam();
    std::optional<Rect> recalled;
    if (c.memory != nullptr)
        recalled = PluginWindowFit::readMemoryText (c.memory);
    const auto got = PluginWindowFit::fitWith (c.width, c.height, recalled, {}, oneDisplay());
    EXPECT_EQ (got, c.expected);
}

// The fit area's centre is 8 + 952 = 960 across and 32 + 500 = 532 down. For 4000 x 3000 the
// height decides: 1000 / 3000 gives 1333 x 1000, and 960 - 666 = 294. For 7616 x 200 the width
// decides: a quarter gives 1904 x 50, and the height is then raised to 120. A remembered place is
// clamped so that the window ends inside the area: 8 + 1904 - 800 = 1112 and 32 + 1000 - 600 =
// 432.
INSTANTIATE_TEST_SUITE_P (WorkedNumbers, FitTable, ::testing::Values (
    FitCase { "centred", 800, 600, nullptr, placed ({ 560, 232, 800, 600 }) },
    FitCase { "scaledToAThird", 4000, 3000, nullptr, placed ({ 294, 32, 1333, 1000 }, true) },
    FitCase { "raisedToTheSmallest", 200, 100, nullptr, placed ({ 840, 472, 240, 120 }) },
    FitCase { "rememberedInside", 300, 300, "100 50 800 600", placed ({ 100, 50, 800, 600 }, false, true) },
    FitCase { "rememberedAtTheCornerIsMovedIntoTheArea", 300, 300, "0 0 800 600", placed ({ 8, 32, 800, 600 }, false, true) },
    FitCase { "rememberedTooWideIsDropped", 800, 600, "100 50 2000 600", placed ({ 560, 232, 800, 600 }) },
    FitCase { "rememberedTooTallIsDropped", 800, 600, "100 50 800 1001", placed ({ 560, 232, 800, 600 }) },
    FitCase { "rememberedExactlyTheFitAreaIsKept", 800, 600, "8 32 1904 1000", placed ({ 8, 32, 1904, 1000 }, false, true) },
    FitCase { "rememberedPastTheBottomRightIsPulledBack", 800, 600, "5000 4000 800 600", placed ({ 1112, 432, 800, 600 }, false, true) },
    FitCase { "rememberedNegativeIsPulledToTheEdges", 800, 600, "-300 -20 800 600", placed ({ 8, 32, 800, 600 }, false, true) },
    FitCase { "rememberedTooNarrowIsNotUsed", 800, 600, "100 50 239 600", placed ({ 560, 232, 800, 600 }) },
    FitCase { "rememberedTooLowIsNotUsed", 800, 600, "100 50 800 119", placed ({ 560, 232, 800, 600 }) },
    FitCase { "rememberedSmallestIsUsed", 800, 600, "100 50 240 120", placed ({ 100, 50, 240, 120 }, false, true) },
    FitCase { "tooWideOnlyIsScaledByWidth", 3808, 500, nullptr, placed ({ 8, 407, 1904, 250 }, true) },
    FitCase { "scalingNeverGoesBelowTheSmallest", 7616, 200, nullptr, placed ({ 8, 472, 1904, 120 }, true) }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PluginWindowFit, FitAreaLeavesRoomForTheFrameAndNeverGoesNegative)
{
    // The frame takes 8 at the left and right, 32 at the top and 8 at the bottom, so 1920 x 1040
    // leaves 1904 x 1000.
    EXPECT_EQ (PluginWindowFit::fitAreaOf ({ 0, 0, 1920, 1040 }), Rect (8, 32, 1904, 1000));
    EXPECT_EQ (PluginWindowFit::fitAreaOf ({ 1920, -200, 1280, 1024 }), Rect (1928, -168, 1264, 984));
    // 12 - 16 and 30 - 40 would be negative; both sizes stop at 0 while the position still moves
    // by 8 and 32.
    EXPECT_EQ (PluginWindowFit::fitAreaOf ({ 10, 10, 12, 30 }), Rect (18, 42, 0, 0));
    EXPECT_EQ (PluginWindowFit::noDisplayFitArea(), Rect (0, 32, 1280, 688));
}

TEST (PluginWindowFit, ASecondDisplayIsUsedForItsOwnRectanglesAndTheAnchor)
{
    // The main display at the origin, a second one to its right.
    const Rect second { 1920, 0, 1280, 1024 };
    // A rectangle that does not touch the second display falls to the main one. That includes an
    // empty rectangle, since JUCE's intersects is false when a side is 0.
    const auto areas = [second] (Rect r)
    {
        return PluginWindowFit::fitAreaOf (r.intersects (second) ? second : kUserArea);
    };

    // A remembered place on the second display stays there.
    EXPECT_EQ (PluginWindowFit::fitWith (800, 600, Rect (2000, 100, 800, 600), {}, areas),
               placed ({ 2000, 100, 800, 600 }, false, true));
    // A size that fits the main display but not the second one is dropped there.
    EXPECT_EQ (PluginWindowFit::fitWith (800, 600, Rect (2000, 100, 1800, 600), {}, areas),
               placed ({ 560, 232, 800, 600 }));
    // Centring on the anchor's display: fit area 1264 x 984 at 1928, 32.
    EXPECT_EQ (PluginWindowFit::fitWith (800, 600, std::nullopt, Rect (2100, 50, 10, 10), areas),
               placed ({ 2160, 224, 800, 600 }));
    // An anchor without height names the main display.
    EXPECT_EQ (PluginWindowFit::fitWith (800, 600, std::nullopt, Rect (2100, 50, 10, 0), areas),
               placed ({ 560, 232, 800, 600 }));
}

TEST (PluginWindowFit, AWindowOnADisplayThatIsGoneIsClampedIntoTheMainOne)
{
    // x = 2500 is pulled back to 1112, the last place where 800 still fits; y = 300 already lies
    // between 32 and 432 and stays. The size and the remembered flag survive the move.
    EXPECT_EQ (PluginWindowFit::fitWith (800, 600, Rect (2500, 300, 800, 600), {}, oneDisplay()),
               placed ({ 1112, 300, 800, 600 }, false, true));
}

TEST (PluginWindowFit, NoDisplayCentresInTheNoDisplayArea)
{
    // Adding the frame's room back to the no-display area gives this user area: 1280 + 16 = 1296
    // and 688 + 40 = 728. The assertion below guards that, as the expected numbers depend on it.
    const auto none = oneDisplay ({ -8, 0, 1296, 728 }); // fit area as without a display
    ASSERT_EQ (PluginWindowFit::fitAreaOf ({ -8, 0, 1296, 728 }), PluginWindowFit::noDisplayFitArea());
    EXPECT_EQ (PluginWindowFit::fitWith (800, 600, std::nullopt, {}, none), placed ({ 240, 76, 800, 600 }));
    // The height decides the scale: 688 / 1376 is one half, so 1280 becomes 640 and is centred at
    // (1280 - 640) / 2 = 320.
    EXPECT_EQ (PluginWindowFit::fitWith (1280, 1376, std::nullopt, {}, none), placed ({ 320, 32, 640, 688 }, true));
}

struct TextCase
{
    const char* name;
    const char* text;
    std::optional<Rect> expected;
};

// Parsing alone, without the size limits: a width of 80 is still returned here and is turned down
// later, when fitWith places the window.
class MemoryText : public ::testing::TestWithParam<TextCase> {};

TEST_P (MemoryText, ReadsLikeStrtol)
{
    EXPECT_EQ (PluginWindowFit::readMemoryText (GetParam().text), GetParam().expected);
}

// Outer blanks are dropped before the text is split at single blanks, so the leading ones do not
// shift the numbers as a doubled inner blank does. A tab stays inside its token: "1\t2" reads as
// 1, and 3 becomes the y. The huge values fit a 64-bit long, so they need a clamp to int of their
// own. Fewer than four tokens give no rectangle at all.
INSTANTIATE_TEST_SUITE_P (Texts, MemoryText, ::testing::Values (
    TextCase { "plain", "120 80 800 600", Rect (120, 80, 800, 600) },
    TextCase { "trailingLineEnd", "120 80 800 600\r\n", Rect (120, 80, 800, 600) },
    TextCase { "surroundingBlanks", "  120 80 800 600  ", Rect (120, 80, 800, 600) },
    // Two blanks give an empty token that reads as 0; the numbers shift along.
    TextCase { "twoBlanksShiftTheNumbers", "120  80 800 600", Rect (120, 0, 80, 800) },
    TextCase { "negativeAndPlusSigns", "-1920 +40 800 600", Rect (-1920, 40, 800, 600) },
    TextCase { "readingStopsAtTheFirstNonDigit", "12px 8.9 800x 600;", Rect (12, 8, 800, 600) },
    TextCase { "tokenWithoutDigitsReadsAsZero", "a b 800 600", Rect (0, 0, 800, 600) },
    TextCase { "extraTokensAreIgnored", "1 2 800 600 77 junk", Rect (1, 2, 800, 600) },
    TextCase { "tabsAreNotSeparators", "1\t2 3 800 600", Rect (1, 3, 800, 600) },
    TextCase { "hugeNumbersAreHeldAtIntsEnds", "99999999999 -99999999999 800 600", Rect (INT_MAX, INT_MIN, 800, 600) },
    TextCase { "threeTokens", "120 80 800", std::nullopt },
    TextCase { "empty", "", std::nullopt },
    TextCase { "onlyBlanks", "      ", std::nullopt }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PluginWindowFit, ATwoBlankMemoryWithANarrowWidthIsNotUsed)
{
    // "100  50 800 600" reads as 100, 0, 50, 800: 50 wide is below 240.
    const auto recalled = PluginWindowFit::readMemoryText ("100  50 800 600");
    // The unwanted width is refused by the fit and not by the parser, so the window is centred at
    // its own size.
    EXPECT_EQ (PluginWindowFit::fitWith (800, 600, recalled, {}, oneDisplay()), placed ({ 560, 232, 800, 600 }));
}

TEST (PluginWindowFit, MemoryTextIsFourNumbersWithoutALineEnd)
{
    // The text must read back through readMemoryText, so the order is x, y, width, height with
    // single blanks between them.
    EXPECT_EQ (PluginWindowFit::memoryText ({ 120, 80, 800, 600 }), "120 80 800 600");
    EXPECT_EQ (PluginWindowFit::memoryText ({ -5, -1, 240, 120 }), "-5 -1 240 120");
}

// HOME (and so ~/.config) in a fresh temporary folder for one test.
class PrivateConfig : public ::testing::Test
{
protected:
    // The old values are copied into strings before setenv runs, because the pointers from getenv
    // may no longer hold them afterwards. XDG_CONFIG_HOME is cleared since it could lead the
    // settings away from the private HOME.
    void SetUp() override
    {
        if (auto* h = std::getenv ("HOME"))
            oldHome = h;
        if (auto* x = std::getenv ("XDG_CONFIG_HOME"))
            oldXdg = x;
        home = juce::File::createTempFile ("fit-home");
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");
    }

    // The environment belongs to the whole process, so later tests would otherwise inherit a HOME
    // that has been deleted. A variable that was unset is told from an empty one by the optional.
    void TearDown() override
    {
        if (oldHome)
            setenv ("HOME", oldHome->c_str(), 1);
        if (oldXdg)
            setenv ("XDG_CONFIG_HOME", oldXdg->c_str(), 1);
        home.deleteRecursively();
    }

    // Spelled out here rather than asked from the tested code, so a change of the folder shows as
    // a failure.
    juce::File folder() const { return home.getChildFile (".config/Tessivar/plugin-windows"); }

    juce::File home;
    std::optional<std::string> oldHome, oldXdg;
};

TEST_F (PrivateConfig, MemoryFileNamesAreLegalAndTrimmed)
{
    // Illegal characters are removed, not replaced: "a/b:c*d" becomes "abcd". When nothing is
    // left, the name falls back to "plugin".
    const struct { const char* key; const char* file; } cases[] = {
        { "MVerb-4d566572", "MVerb-4d566572.txt" },
        { "a/b:c*d", "abcd.txt" },
        { "  spaced  ", "spaced.txt" },
        { "///", "plugin.txt" },
        { "", "plugin.txt" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PluginWindowFit::memoryFile (c.key), folder().getChildFile (c.file)) << c.key;
}

TEST_F (PrivateConfig, RememberWritesExactlyTheFourNumbersAndFitRecallsThem)
{
    PluginWindowFit::remember ("TesTestPlugin", { 120, 80, 800, 600 });
    const auto file = folder().getChildFile ("TesTestPlugin.txt");
    ASSERT_TRUE (file.existsAsFile());
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    EXPECT_EQ (bytes.toString(), "120 80 800 600");
    // Counts the bytes on disk, 3 + 2 + 3 + 3 digits and 3 blanks, so an added line end or byte
    // order mark would show.
    EXPECT_EQ (bytes.getSize(), 14u);

    // A second settle replaces the whole content.
    PluginWindowFit::remember ("TesTestPlugin", { 7, 9, 300, 200 });
    // The new text is shorter than the old one, so an overwrite without truncation would leave old
    // digits behind.
    EXPECT_EQ (file.loadFileAsString(), "7 9 300 200");

    const auto areas = PluginWindowFit::desktopAreas();
    const auto area = areas ({});
    // On a smaller desktop the remembered size would be dropped and the checks below could not
    // hold. The position is left unchecked because the real desktop may move it.
    if (area.getWidth() < 300 || area.getHeight() < 200)
        GTEST_SKIP() << "the desktop is too small for this check";
    const auto got = PluginWindowFit::fit (800, 600, false, "TesTestPlugin", {});
    EXPECT_TRUE (got.remembered);
    EXPECT_EQ (got.bounds.getWidth(), 300);
    EXPECT_EQ (got.bounds.getHeight(), 200);
}

TEST_F (PrivateConfig, TooSmallBoundsAndAnEmptyKeyWriteNothing)
{
    // Each of the first two is one below a limit, 240 wide or 120 high. The last has a good size,
    // so the empty key alone must stop it.
    PluginWindowFit::remember ("narrow", { 0, 0, 239, 600 });
    PluginWindowFit::remember ("low", { 0, 0, 800, 119 });
    PluginWindowFit::remember ("", { 0, 0, 800, 600 });
    // The folder itself must be absent too, so a refused call leaves no trace.
    EXPECT_FALSE (folder().exists());
}

TEST_F (PrivateConfig, AnEmptyKeyReadsNoFileAndAFolderIsNoMemory)
{
    folder().createDirectory();
    // memoryFile gives this very name for an empty key, so a valid memory is put there to prove
    // that the fit does not open it.
    folder().getChildFile ("plugin.txt").replaceWithText ("100 50 800 600");
    EXPECT_FALSE (PluginWindowFit::fit (800, 600, false, "", {}).remembered);

    folder().getChildFile ("dir.txt").createDirectory();
    EXPECT_FALSE (PluginWindowFit::fit (800, 600, false, "dir", {}).remembered);
}

TEST_F (PrivateConfig, TwoKeysWithTheSameLegalNameShareOneFile)
{
    PluginWindowFit::remember ("a:b", { 1, 2, 300, 200 });
    // The colon is dropped from "a:b", so both keys lead to ab.txt and the later write wins.
    EXPECT_EQ (PluginWindowFit::memoryFile ("ab").loadFileAsString(), "1 2 300 200");
}

// getChildFile would read these as home folders ("~" alone, or user Tilde's).
TEST_F (PrivateConfig, KeysStartingWithATildeKeepTheirMemoryInTheFolder)
{
    for (const juce::String key : { "~Tilde.so", "~", "~root" })
    {
        SCOPED_TRACE (key);
        const auto file = PluginWindowFit::memoryFile (key);
        // Compared as plain text, because building the expected file with getChildFile would
        // resolve the tilde and hide the difference.
        EXPECT_EQ (file.getFullPathName(), folder().getFullPathName() + "/" + key + ".txt");
        PluginWindowFit::remember (key, { 1, 2, 300, 200 });
        EXPECT_EQ (file.loadFileAsString(), "1 2 300 200");
    }
    // Three keys must give three files directly in this folder: none shares a name with another or
    // ends up elsewhere.
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFiles), 3);
}

// Read as a memory, a FIFO would block the message thread inside the fit and
// /dev/zero would fill the memory; neither is a memory, and the next settle
// puts a real file in its place.
TEST_F (PrivateConfig, AFifoOrADeviceIsNoMemory)
{
    // The folder has to exist first, since mkfifo and symlink do not create parents.
    folder().createDirectory();
    ASSERT_EQ (::mkfifo (folder().getChildFile ("fifo.txt").getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ (::symlink ("/dev/zero", folder().getChildFile ("zero.txt").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("/dev/urandom", folder().getChildFile ("random.txt").getFullPathName().toRawUTF8()), 0);
    for (const char* key : { "fifo", "zero", "random" })
    {
        SCOPED_TRACE (key);
        // The fit has to run before remember, which replaces the special file with a regular one.
        EXPECT_FALSE (PluginWindowFit::fit (800, 600, false, key, {}).remembered);
        PluginWindowFit::remember (key, { 1, 2, 300, 200 });
        EXPECT_TRUE (PluginWindowFit::memoryFile (key).existsAsFile());
        // A write through the link would go to the device and leave the link in place, so the link
        // itself must be gone.
        EXPECT_FALSE (PluginWindowFit::memoryFile (key).isSymbolicLink());
        EXPECT_EQ (PluginWindowFit::memoryFile (key).loadFileAsString(), "1 2 300 200");
    }
}

TEST_F (PrivateConfig, AnUnwritableFolderIsIgnored)
{
    // A file where the folder should be: nothing written, nothing thrown.
    home.getChildFile (".config/Tessivar").createDirectory();
    // A regular file blocks the folder's path even when the tests run as root, where removing
    // write permission would not stop anything.
    folder().replaceWithText ("in the way");
    PluginWindowFit::remember ("x", { 0, 0, 800, 600 });
    EXPECT_EQ (folder().loadFileAsString(), "in the way");
}

// The deferred fit, on a real message loop.
class FitAfterShow : public ::testing::Test
{
protected:
    // Runs the message loop until nothing posted before this call is left.
    void drain()
    {
        bool reached = false;
        // Posted messages are delivered in order, so once this marker has run, those posted
        // earlier have run too. The loop gives up after 2000 turns of 5 ms, about ten seconds.
        juce::MessageManager::callAsync ([&reached] { reached = true; });
        for (int i = 0; i < 2000 && ! reached; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        ASSERT_TRUE (reached);
    }

    // Lives as long as the fixture, so the message manager is up before the test body and outlasts
    // the components made in it.
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_F (FitAfterShow, AComponentGoneBeforeTheTurnIsLeftAlone)
{
    int calls = 0;
    {
        // The inner scope ends the component while its fit is still queued; the queued call must
        // notice that and not touch the dead object.
        juce::Component c;
        PluginWindowFit::fitAfterShow (c, [&calls] { ++calls; });
    }
    drain();
    EXPECT_EQ (calls, 0);
}

TEST_F (FitAfterShow, AComponentThatIsNotShowingIsLeftAlone)
{
    int calls = 0;
    juce::Component c;
    c.setVisible (true); // visible but on no desktop: not showing
    PluginWindowFit::fitAfterShow (c, [&calls] { ++calls; });
    // Checked before the loop runs, to tell a call made at once from one made on the later turn.
    EXPECT_EQ (calls, 0) << "ran before the next turn";
    drain();
    EXPECT_EQ (calls, 0);
}

TEST_F (FitAfterShow, AShowingWindowIsFittedOnTheNextTurn)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no X display";
    int calls = 0;
    juce::Component c;
    c.setSize (300, 200);
    // Gives the component a native window; together with setVisible this makes it count as
    // showing.
    c.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    c.setVisible (true);
    PluginWindowFit::fitAfterShow (c, [&calls] { ++calls; });
    EXPECT_EQ (calls, 0);
    drain();
    // Exactly one call: a fit that ran both at once and on the turn, or posted itself again, would
    // fail here.
    EXPECT_EQ (calls, 1);
}
} // namespace
