/*
 * Builds a ThemeManager over a settings folder written for each test, then compares the theme, the
 * numbers and the log lines that come out. Most of it is a table: a case's files go into a
 * SettingsFolder, a LoggedManager reads that folder and collects the log, and the case's own check
 * gets both. Expected themes are built afresh from the built-in ones, so a check states just what
 * the files should have changed. The tests after the table cover what it cannot express, such as
 * folders, FIFOs and devices in place of files, a forced theme and a missing folder.
 */
#include "themes/BuiltinThemes.h"
#include "themes/ThemeManager.h"

#include "unit/themes/ThemeTestSupport.h"

#include <cctype>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>

using tes::test::firstDifference;
using tes::test::LoggedManager;
using tes::test::SettingsFolder;

namespace
{
// The top byte is alpha, so an opaque colour has to be written with a leading ff: 0xffabcdef, not
// 0xabcdef, which would be fully transparent.
juce::Colour c (juce::uint32 argb) { return juce::Colour (argb); }

// Compared in full, so a change to the wording of the log line has to be made here too. The name
// appears trimmed although the case writes it with spaces around it.
const char* const kRefusal =
    "[Theme] theme.txt names 'wireframe' - a classic-bar theme (no skylight) this build does not offer; Pocket Gear instead (the \"themes\" dev flag shows it)";

// One row of the table: the files to write, by name and content, the state of the "themes" flag,
// and the check to run on the finished manager and its log. A setting not listed in files has no
// file, so its default applies.
struct Case
{
    const char* name;
    std::map<std::string, std::string> files;
    bool themesFlag;
    std::function<void (const ThemeManager&, const juce::StringArray& log)> check;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes.
void PrintTo (const Case& k, std::ostream* os) { *os << k.name; }

// The whole log is compared as one text, so a missing, extra or reordered line fails. An empty
// expected list asserts that nothing was logged.
void expectOnly (const juce::StringArray& log, const juce::StringArray& expected)
{
    EXPECT_EQ (log.joinIntoString ("\n"), expected.joinIntoString ("\n"));
}

const Case kCases[] = {
    { "no files: Pocket Gear, defaults, silent", {}, false,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          // firstDifference gives an empty string when the two themes agree.
          EXPECT_EQ (firstDifference (m.current, buildPocketGear()), "");
          EXPECT_EQ (m.displayGamma, 1.0f);
          EXPECT_EQ (m.fontStyle, 1);
          EXPECT_EQ (m.waveStyle, 0);
          EXPECT_EQ (m.textScale, 1.0f);
          EXPECT_EQ (m.themes.size(), 4u);
          EXPECT_EQ (m.themes[2].id, "pocket-gear-hc");
          EXPECT_EQ (m.themes[3].displayName, "Transit Night");
          expectOnly (log, {});
      } },
    { "theme.txt selects the high-contrast variant", { { "theme.txt", "pocket-gear-hc\n" } }, false,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          EXPECT_EQ (firstDifference (m.current, buildPocketGearHighContrast()), "");
          EXPECT_EQ (m.current.id, "pocket-gear-hc");
          expectOnly (log, {});
      } },
    { "a classic-bar theme is refused without the flag", { { "theme.txt", "  wireframe \n" } }, false,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          // A refused theme falls back to the default one and costs exactly one log line.
          EXPECT_EQ (m.current.id, "pocket-gear");
          expectOnly (log, { kRefusal });
      } },
    { "the themes flag admits a classic-bar theme", { { "theme.txt", "transit-night" } }, true,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          EXPECT_EQ (firstDifference (m.current, buildTransitNight()), "");
          expectOnly (log, {});
      } },
    { "ids are case-sensitive and unknown ones silent", { { "theme.txt", "Pocket-Gear-HC" } }, true,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          // The themes flag is on here, so it is the spelling that is turned down and not the kind
          // of theme. Unlike a refusal this leaves no line.
          EXPECT_EQ (m.current.id, "pocket-gear");
          expectOnly (log, {});
      } },
    { "gamma above the range", { { "display-gamma.txt", "2.5" } }, false,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          // The file's gamma is limited to 0.7 to 1.6, so 2.5 becomes 1.6. The log reports the
          // value after limiting, with lift 0 and saturation 1 as the neutral values.
          EXPECT_EQ (m.displayGamma, 1.6f);
          expectOnly (log, { "[Theme] display transform: gamma 1.60, lift 0.000, sat 1.00 over 268 tokens" });
      } },
    { "gamma below the range", { { "display-gamma.txt", "0.1" } }, false,
      [] (const ThemeManager& m, const juce::StringArray&) { EXPECT_EQ (m.displayGamma, 0.7f); } },
    { "gamma that is not a number", { { "display-gamma.txt", "bright" } }, false,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          // Text without a number reads as 0, which the lower limit raises to 0.7. It does not
          // fall back to the default of 1.0, so the transform runs and is logged.
          EXPECT_EQ (m.displayGamma, 0.7f);
          expectOnly (log, { "[Theme] display transform: gamma 0.70, lift 0.000, sat 1.00 over 268 tokens" });
      } },
    // Text that is no finite number reads as 0 as well, and so becomes 0.7.
    { "gamma nan", { { "display-gamma.txt", "nan" } }, false,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          EXPECT_EQ (m.displayGamma, 0.7f);
          expectOnly (log, { "[Theme] display transform: gamma 0.70, lift 0.000, sat 1.00 over 268 tokens" });
      } },
    { "gamma inf", { { "display-gamma.txt", "inf" } }, false,
      [] (const ThemeManager& m, const juce::StringArray&) { EXPECT_EQ (m.displayGamma, 0.7f); } },
    { "gamma past float", { { "display-gamma.txt", "1e999" } }, false,
      [] (const ThemeManager& m, const juce::StringArray&) { EXPECT_EQ (m.displayGamma, 0.7f); } },
    { "design values that are no finite numbers read as 0",
      { { "design.txt", "display.gamma = nan\ndisplay.sat = -inf\nradius.widget = NaN\nglow.strength = 1e999" } }, false,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          // All four lines count as overrides even though each value reads as 0. Gamma from
          // design.txt has a lower limit of its own, 0.50 and not 0.70, while saturation may stay
          // at 0.
          expectOnly (log, { "[Design] design.txt loaded: 4 override(s)",
                             "[Theme] display transform: gamma 0.50, lift 0.000, sat 0.00 over 268 tokens" });
          EXPECT_EQ (m.current.radius.widget, 0.0f);
          EXPECT_EQ (m.current.glow.strength, 0.0f);
          EXPECT_GT (m.current.textPrimary.getBrightness(), 0.5f) << "the transform must not turn colours black";
      } },
    { "empty gamma: no transform", { { "display-gamma.txt", " \n" } }, false,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          // A file holding nothing but white space acts like a missing one and does not read as 0;
          // otherwise gamma would be 0.7 here.
          EXPECT_EQ (m.displayGamma, 1.0f);
          EXPECT_EQ (firstDifference (m.current, buildPocketGear()), "");
          expectOnly (log, {});
      } },
    { "gamma 1.2 over Pocket Gear's visible tokens", { { "display-gamma.txt", "1.2" } }, false,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          expectOnly (log, { "[Theme] display transform: gamma 1.20, lift 0.000, sat 1.00 over 268 tokens" });
          // #101214: each channel c^(1/1.2), saturation 1 keeps the channels.
          const auto curve = [] (int v) { return juce::roundToInt (std::pow ((float) v / 255.0f, 1.0f / 1.2f) * 255.0f); };
          // Worked out: 16 becomes 25, 18 becomes 28 and 20 becomes 31.
          EXPECT_EQ (m.current.surfaceCanvas, juce::Colour ((juce::uint8) curve (16), (juce::uint8) curve (18), (juce::uint8) curve (20)));
          // The curve is for the colour channels; alpha has to pass through unchanged, and a fully
          // transparent token has to stay transparent.
          EXPECT_EQ (m.current.browserSelBg.getAlpha(), 0x14);
          EXPECT_TRUE (m.current.titlebarStripe.isTransparent());
      } },
    { "wave and font styles are limited", { { "wavestyle.txt", "5" }, { "fontstyle.txt", "-3" } }, false,
      [] (const ThemeManager& m, const juce::StringArray&) {
          // Values outside the range go to its nearest end: 5 becomes 2 and -3 becomes 0. Neither
          // is replaced by the default, which is 0 for the wave style and 1 for the font style.
          EXPECT_EQ (m.waveStyle, 2);
          EXPECT_EQ (m.fontStyle, 0);
      } },
    { "colour line forms",
      { { "colors.txt",
          "textPrimary = #80ff0000\n"
          "textSecondary=#00ff00\n"
          "textTertiary = ff0000\n"           // no '#': skipped
          "textLabel = #12345\n"              // five digits: skipped
          "borderDefault = #1a2b3c4d5e\n"     // only the last eight digits count
          "borderSubtle = #ff-10-20-30\n"     // stray characters skipped, read as written
          "TextLabelDim = #ffffff\n"          // not a token: ignored
          "= #ffffff\n"
          "textInverse = #111111\n"
          "textInverse = #222222\n" } },      // the later line wins
      false,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          const auto pg = buildPocketGear();
          // Eight digits are alpha, red, green, blue. Six digits, as on the next line, get full
          // alpha.
          EXPECT_EQ (m.current.textPrimary, c (0x80ff0000));
          EXPECT_EQ (m.current.textSecondary, c (0xff00ff00));
          EXPECT_EQ (m.current.textTertiary, pg.textTertiary);
          EXPECT_EQ (m.current.textLabel, pg.textLabel);
          // Of the ten digits 1a2b3c4d5e the first two fall away, leaving 2b as alpha and 3c4d5e
          // as the colour.
          EXPECT_EQ (m.current.borderDefault, c (0x2b3c4d5e));
          EXPECT_EQ (m.current.borderSubtle, c (0xff102030));
          EXPECT_EQ (m.current.textLabelDim, pg.textLabelDim);
          EXPECT_EQ (m.current.textInverse, c (0xff222222));
          // Five names reach the theme, with textInverse counted once for its two lines. The sixth
          // entry is kept in the map although it changes no token checked here.
          EXPECT_EQ (m.colourOverrides.size(), 6u);
          expectOnly (log, {});
      } },
    { "an opaque red override", { { "colors.txt", "textPrimary = #ff0000" } }, false,
      [] (const ThemeManager& m, const juce::StringArray&) { EXPECT_EQ (m.current.textPrimary, c (0xffff0000)); } },
    { "overrides apply to a chosen theme too", { { "theme.txt", "wireframe" }, { "colors.txt", "surfaceCanvas = #abcdef" } }, true,
      [] (const ThemeManager& m, const juce::StringArray&) {
          EXPECT_EQ (m.current.id, "wireframe");
          EXPECT_EQ (m.current.surfaceCanvas, c (0xffabcdef));
      } },
    { "accent lifted until it reads on the darkest surface", { { "app-colors.txt", "accent = #101010" } }, false,
      [] (const ThemeManager& m, const juce::StringArray&) {
          // The key is the index that appColourKey uses, 1 for accent. The count is asserted first
          // because at() throws on a missing key.
          ASSERT_EQ (m.appColours.count (1), 1u);
          const auto accent = m.appColours.at (1);
          EXPECT_GE (tes::themes::contrastAgainst (accent, 0.003934847f), 5.0f);
          auto expected = c (0xff101010);
          // Repeats the lift in the same steps, each 8% of the way to white, the first taking 16
          // to about 35. The result is compared exactly, so the step size and the stop at 5.0 both
          // have to match the manager's.
          while (tes::themes::contrastAgainst (expected, 0.003934847f) < 5.0f)
              expected = expected.interpolatedWith (juce::Colours::white, 0.08f);
          EXPECT_EQ (accent, expected);
          // Every teal token follows, alpha kept.
          EXPECT_EQ (m.current.browserWave, accent);
          EXPECT_EQ (m.current.timelinePlayhead, accent);
          EXPECT_EQ (m.current.browserSelBg, accent.withAlpha ((juce::uint8) 0x14));
          // The ink is the dark or the white one, whichever contrasts more with the accent; a tie
          // goes to the dark one.
          const auto expectedInk = pocketGearContrast (accent, c (0xff141210)) >= pocketGearContrast (accent, juce::Colours::white)
                                       ? c (0xff141210) : juce::Colours::white;
          EXPECT_EQ (m.current.toolbarButtonActiveText, expectedInk);
          // This token takes hue and saturation from the accent but has a fixed brightness, so
          // lifting the accent does not light it up.
          EXPECT_EQ (m.current.mixerArcUnlit,
                     tes::themes::hsb (accent.getHue() - 0.013844132f, accent.getSaturation() * 0.40425533f / 0.7f, 0.18431373f));
      } },
    { "a light background is made dark and shifts the dark greys",
      { { "app-colors.txt", "background = #FFFFFF\nbackground = #ffffff" } }, false,
      [] (const ThemeManager& m, const juce::StringArray&) {
          // White is taken down to brightness 0.3, and that limited colour is what appColours
          // stores.
          const auto bg = juce::Colour::fromHSV (0.0f, 0.0f, 0.3f, 1.0f);
          EXPECT_EQ (m.appColours.at (2), bg);
          const auto pg = buildPocketGear();
          // #101214 moves by exactly the background's offset from #101214.
          EXPECT_EQ (m.current.surfaceCanvas, bg);
          EXPECT_EQ (m.current.browserPanelBg, bg);
          // Inks, display and toolbar tokens, translucent and light tokens stay.
          EXPECT_EQ (m.current.textOnAccent, pg.textOnAccent);
          EXPECT_EQ (m.current.displayBg, pg.displayBg);
          EXPECT_EQ (m.current.toolbarBg, pg.toolbarBg);
          EXPECT_EQ (m.current.timelineClipInkDark, pg.timelineClipInkDark);
          EXPECT_EQ (m.current.browserSelBg, pg.browserSelBg);
          EXPECT_EQ (m.current.textPrimary, pg.textPrimary);
          EXPECT_EQ (m.current.meterBackground, pg.meterBackground);
      } },
    { "topbar recolours the band", { { "app-colors.txt", "topbar = #80203040" } }, false,
      [] (const ThemeManager& m, const juce::StringArray&) {
          // The alpha of 80 in the file is dropped: the band is always opaque.
          const auto top = c (0xff203040);
          EXPECT_EQ (m.current.toolbarBandBg, top);
          // The inks are chosen for a brighter tone than the band itself. For #203040 brightness
          // goes from about 0.25 to 0.37; the cap at 1 matters for light bands, where the factor
          // would overshoot.
          const auto ink = pocketGearBandInks (tes::themes::hsb (top.getHue(), top.getSaturation(), std::min (1.0f, top.getBrightness() * 1.4651163f)));
          EXPECT_EQ (m.current.toolbarText, ink[0]);
          EXPECT_EQ (m.current.toolbarButtonBg, ink[1]);
          EXPECT_EQ (m.current.toolbarTextDim, ink[3]);
          EXPECT_EQ (m.current.displayBorder, ink[4]);
      } },
    { "side panel keeps its inks readable", { { "app-colors.txt", "sidepanel = #e0f0e0" } }, false,
      [] (const ThemeManager& m, const juce::StringArray&) {
          // The panel is read back from appColours and not taken from the file, because the
          // manager may have changed it to keep the inks readable.
          const auto panel = m.appColours.at (3);
          const auto tone = pocketGearPanelTones (panel, c (0xff1a1d20));
          // The weaker of the two contrasts has to reach 4.5, so both inks are readable.
          EXPECT_GE (std::min (tes::themes::contrastAgainst (panel, 0.82115877f), pocketGearContrast (panel, tone[5])), 4.5f);
          // The tones are worked out again with the page face the theme ended up with, since that
          // is the pair the applied tokens have to match.
          const auto applied = pocketGearPanelTones (panel, m.current.browserPageFace);
          EXPECT_EQ (m.current.browserTabSunkenFace, applied[0]);
          EXPECT_EQ (m.current.browserWellBezelDark, applied[4]);
          EXPECT_EQ (m.current.browserCountInk, applied[7]);
      } },
    { "unknown app keys fill the extra list",
      { { "app-colors.txt", "zzz = #abcdef\nzzz = #abcdef\nBad = #abcdef\nlong = #123456789\nrulernotches = #010203\n" } }, false,
      [] (const ThemeManager& m, const juce::StringArray&) {
          // Just zzz is kept, and once although it is listed twice. Bad differs from it in the
          // name alone and is still turned down, long has nine digits, and rulernotches is a known
          // key that goes to appColours instead.
          EXPECT_EQ (m.extraAppColours.joinIntoString ("|"), "zzz = #abcdef");
          EXPECT_EQ (m.appColours.at (4), c (0xff010203));
          EXPECT_EQ (m.current.surfaceCanvas, buildPocketGear().surfaceCanvas);
      } },
    { "app colours leave the high-contrast variant alone",
      { { "theme.txt", "pocket-gear-hc" }, { "app-colors.txt", "accent = #ff0000\nbackground = #202020\ntopbar = #102030" } }, false,
      [] (const ThemeManager& m, const juce::StringArray&) {
          // The three colours are still read and stored; it is applying them that this theme
          // leaves out.
          EXPECT_EQ (m.appColours.size(), 3u);
          EXPECT_EQ (firstDifference (m.current, buildPocketGearHighContrast()), "");
      } },
    { "design.txt of neutral values: counted, no transform", { { "design.txt", "display.sat = 1\ndisplay.gamma = 1\n" } }, false,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          // Overrides are counted by entry and not by effect, so two neutral values are reported
          // while no transform line follows.
          expectOnly (log, { "[Design] design.txt loaded: 2 override(s)" });
          EXPECT_EQ (firstDifference (m.current, buildPocketGear()), "");
      } },
    { "design.txt comments, later lines and unknown names",
      { { "design.txt", "# a comment\nradius.widget = 0 # square\nradius.md = 3\nradius.md = 5\nfoo.bar = 2\nnovalue =\n= 4\nplain line\n" } }, true,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          // The three are radius.widget, radius.md and the unknown foo.bar. The second radius.md
          // replaces the first, and lines without a name, a value or an equals sign do not count.
          // Text after a # is cut off, so "0 # square" reads as 0.
          expectOnly (log, { "[Design] design.txt loaded: 3 override(s)" });
          EXPECT_EQ (m.current.radius.widget, 0.0f);
          EXPECT_EQ (m.current.radius.md, 5.0f);
          EXPECT_EQ (m.designTokens.at ("foo.bar"), 2.0f);
      } },
    { "design values reach the chosen theme", { { "theme.txt", "transit-night" }, { "design.txt", "radius.widget = 0\nglow.strength = 2" } }, true,
      [] (const ThemeManager& m, const juce::StringArray&) {
          EXPECT_EQ (m.current.radius.widget, 0.0f);
          EXPECT_EQ (m.current.glow.strength, 2.0f);
          // radius.sm is not in design.txt, so it has to keep the chosen theme's own value.
          EXPECT_EQ (m.current.radius.sm, 14.0f);
      } },
    { "an empty design.txt is still reported", { { "design.txt", "" } }, false,
      [] (const ThemeManager&, const juce::StringArray& log) { expectOnly (log, { "[Design] design.txt loaded: 0 override(s)" }); } },
    { "the transform's limits and the design gamma",
      { { "display-gamma.txt", "1.6" }, { "design.txt", "display.gamma = 3\ndisplay.lift = 0.8\ndisplay.sat = -1" } }, false,
      [] (const ThemeManager& m, const juce::StringArray& log) {
          // The gamma in design.txt wins over the 1.6 in display-gamma.txt and may go past that
          // file's upper limit. Lift 0.8 is limited to 0.5 and saturation -1 to 0.
          expectOnly (log, { "[Design] design.txt loaded: 3 override(s)",
                             "[Theme] display transform: gamma 3.00, lift 0.500, sat 0.00 over 268 tokens" });
          // Saturation 0 leaves greys; lift 0.5 keeps every channel at least half way.
          EXPECT_EQ (m.current.browserWave.getRed(), m.current.browserWave.getBlue());
          // Half of 255 is 127.5, so 127 allows for rounding either way.
          EXPECT_GE (m.current.surfaceCanvas.getRed(), 127);
      } },
};

class ThemeSettings : public ::testing::TestWithParam<Case> {};

TEST_P (ThemeSettings, FolderGivesExpectedTheme)
{
    const auto& k = GetParam();
    // The folder is declared before the manager, so it is destroyed after it and the files exist
    // for as long as the manager does.
    SettingsFolder folder (k.files);
    LoggedManager m (folder.path(), k.themesFlag);
    k.check (*m.manager, m.lines);
}

// googletest allows only letters, digits and underscores in these names, so "gamma nan" becomes
// "gamma_nan". Names that differ in punctuation alone would come out equal, which googletest
// rejects, so a new case needs a name that stays distinct.
std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    std::string out;
    // The cast in the loop is needed because isalnum is undefined for a negative char.
    for (const char* p = info.param.name; *p != 0; ++p)
        out += std::isalnum ((unsigned char) *p) ? *p : '_';
    return out;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Files, ThemeSettings, ::testing::ValuesIn (kCases), caseName);

TEST (ThemeSettingsFiles, FoldersInPlaceOfFilesAreIgnored)
{
    SettingsFolder folder;
    // A folder under a settings name is passed over without a log line, unlike the FIFOs and
    // devices in the next test.
    for (const char* name : { "theme.txt", "design.txt", "colors.txt", "display-gamma.txt" })
        folder.path().getChildFile (name).createDirectory();
    LoggedManager m (folder.path());
    EXPECT_EQ (firstDifference (m.manager->current, buildPocketGear()), "");
    EXPECT_TRUE (m.lines.isEmpty());
}

// A FIFO would block the message thread in open(), /dev/zero would be read
// without end: each is refused with one line and leaves the default.
TEST (ThemeSettingsFiles, FifosAndDevicesInPlaceOfFilesAreRefused)
{
    // The order counts: the expected lines are joined and compared as one text, so this has to be
    // the order in which the manager reads the files.
    const char* const names[] = { "theme.txt", "display-gamma.txt", "wavestyle.txt", "fontstyle.txt",
                                  "colors.txt", "app-colors.txt", "design.txt" };
    for (const bool fifo : { true, false })
    {
        SCOPED_TRACE (fifo ? "FIFO" : "link to /dev/zero");
        SettingsFolder folder;
        juce::StringArray expected;
        for (const char* name : names)
        {
            const auto path = folder.path().getChildFile (name).getFullPathName();
            // Both calls return 0 on success. The link is followed, so the log has to name its
            // target, a character device, and not a link.
            ASSERT_EQ (fifo ? ::mkfifo (path.toRawUTF8(), 0644) : ::symlink ("/dev/zero", path.toRawUTF8()), 0);
            expected.add ("[Settings] " + path + " not read: " + (fifo ? "a FIFO" : "a character device")
                          + ", only regular files are read");
        }
        LoggedManager m (folder.path());
        EXPECT_EQ (firstDifference (m.manager->current, buildPocketGear()), "");
        EXPECT_EQ (m.manager->displayGamma, 1.0f);
        EXPECT_TRUE (m.manager->designTokens.empty());
        EXPECT_EQ (m.lines.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    }
}

TEST (ThemeSettingsFiles, ForcedThemeAndNoFolder)
{
    // An empty File stands for no settings folder. The forced id gives wireframe with the themes
    // flag off, where the same name in theme.txt is refused.
    LoggedManager none (juce::File(), false, "wireframe");
    EXPECT_EQ (firstDifference (none.manager->current, buildWireframe()), "");
    SettingsFolder folder ({ { "theme.txt", "pocket-gear-hc" }, { "colors.txt", "textPrimary = #123456" } });
    // The forced id wins over theme.txt, but the rest of the folder still applies, as the colour
    // from colors.txt shows.
    LoggedManager forced (folder.path(), false, "transit-night");
    EXPECT_EQ (forced.manager->current.id, "transit-night");
    EXPECT_EQ (forced.manager->current.textPrimary, c (0xff123456));
}

TEST (ThemeSettingsFiles, ExtraListHoldsSixteen)
{
    juce::String text;
    // Twenty distinct valid keys, keya to keyt, four more than the list holds.
    for (int i = 0; i < 20; ++i)
        text << "key" << juce::String::charToString ((juce::juce_wchar) ('a' + i)) << " = #a1b2c3\n";
    SettingsFolder folder ({ { "app-colors.txt", text.toStdString() } });
    LoggedManager m (folder.path());
    EXPECT_EQ (m.manager->extraAppColours.size(), 16);
    // The first sixteen are kept in file order, so the last one is 'a' + 15, which is keyp.
    EXPECT_EQ (m.manager->extraAppColours[15], "keyp = #a1b2c3");
}

TEST (ThemeSettingsFiles, AppColourKeys)
{
    // The position is the key used in appColours, so the order here has to agree with the at(1) to
    // at(4) lookups in the table.
    const char* names[] = { "topbar", "accent", "background", "sidepanel", "rulernotches" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (ThemeManager::appColourKey (i), names[i]);
    // An index past the last key gives an empty string.
    EXPECT_EQ (ThemeManager::appColourKey (5), "");
}
