// tessivar-sbx themes: the picture is read back and its swatches compared
// with the themes the library builds for the same settings.

#include "e2e/cli/CliTestSupport.h"

#include "pills/PillLook.h"
#include "pills/TypingModeChip.h"
#include "themes/BuiltinThemes.h"
#include "themes/ThemePreview.h"

namespace tes::e2e::cli
{
namespace
{
namespace preview = tes::themes::preview;

// Gives an invalid image when the file is missing or cannot be decoded, so callers assert
// isValid() before they look at pixels.
juce::Image readPng (const fs::path& file)
{
    return juce::ImageFileFormat::loadFrom (juce::File (file.string()));
}

// Every opaque token's swatch centre has its exact colour; a transparent
// token shows the checkerboard.
void expectSwatches (const juce::Image& image, int section, const ThemeColors& t)
{
    // The registry position doubles as the swatch index passed to swatchBounds, so the picture has
    // to lay out its swatches in registry order.
    const auto& reg = themeTokenRegistry();
    int checked = 0;
    for (size_t i = 0; i < reg.size(); ++i)
    {
        const auto colour = t.*(reg[i].field);
        const auto r = preview::swatchBounds (section, (int) i);
        // getBottomRight() lies one past the last pixel, hence the larger offset there. With a
        // swatch covering x 10 to 29, the corner samples fall on 12 and 27, each with two pixels
        // between it and the edge.
        for (const auto& p : { r.getCentre(), r.getTopLeft() + juce::Point<int> (2, 2), r.getBottomRight() - juce::Point<int> (3, 3) })
        {
            const auto px = image.getPixelAt (p.x, p.y);
            // A failed ASSERT leaves only this helper, not the test that called it. A partly
            // transparent token takes neither branch: its pixels are not compared, yet it still
            // counts as checked.
            if (colour.isOpaque())
                ASSERT_EQ (px, colour) << reg[i].name << " in section " << section;
            else if (colour.isTransparent())
                ASSERT_TRUE (px == preview::kCheckerLight || px == preview::kCheckerDark) << reg[i].name;
        }
        ++checked;
    }
    // Pins the size of the registry, so adding or removing a token fails here until the number is
    // updated.
    EXPECT_EQ (checked, 270);
}

// No X server: an empty DISPLAY would make Xlib try ":0.0", which may be
// another test's server (the crash tests start one) that goes away mid-run.
std::map<std::string, std::string> headless() { return { { "DISPLAY", ":65535" } }; }
} // namespace

TEST (ThemesTool, AllFourBuiltInsWithoutADisplay)
{
    PrivateHome home ("themes-all");
    const auto out = home.path() / "all.png";
    const auto r = runTool (home, { "themes", "--out", out.string() }, headless());
    ASSERT_EQ (r.code(), 0) << r.all();
    // One line per theme, id and display name split by a tab, in the same order as the sections of
    // the picture.
    EXPECT_EQ (r.out, "wireframe\tWireframe\npocket-gear\tPocket Gear\npocket-gear-hc\tPocket Gear (high contrast)\ntransit-night\tTransit Night\n");
    const auto image = readPng (out);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getBounds(), preview::imageBounds (4));
    // The array index is the section number below, so this order must match the order in which the
    // tool draws the themes.
    const ThemeColors themes[] = { buildWireframe(), buildPocketGear(), buildPocketGearHighContrast(), buildTransitNight() };
    for (int s = 0; s < 4; ++s)
        expectSwatches (image, s, themes[s]);
    // No partial file may stay beside the finished picture.
    EXPECT_FALSE (fs::exists (home.path() / ".all.png.part"));
}

TEST (ThemesTool, SettingsFolderDecidesTheTheme)
{
    PrivateHome home ("themes-settings");
    const auto dir = home.path() / "mine";
    writeText (dir / "theme.txt", "pocket-gear\n");
    writeText (dir / "colors.txt", "textPrimary = #ff0000\nsurfaceCanvas = #80ffffff\n");
    writeText (dir / "app-colors.txt", "accent = #e040a0\n");
    writeText (dir / "display-gamma.txt", "1.2\n");
    const auto out = home.path() / "mine.png";
    const auto r = runTool (home, { "themes", "--settings", dir.string(), "--out", out.string() }, headless());
    ASSERT_EQ (r.code(), 0) << r.all();
    // Shows that the gamma file was read. The 268 here is counted separately from the 270 registry
    // entries in expectSwatches, so a change to the token set can affect both numbers.
    EXPECT_NE (r.err.find ("[Theme] display transform: gamma 1.20, lift 0.000, sat 1.00 over 268 tokens"), std::string::npos) << r.err;

    // The expected colours come from the library reading the same folder, not from literals, so
    // overrides and gamma need no hand calculation here. The callback drops the messages it is
    // given.
    ThemeManager expected (juce::File (dir.string()), false, [] (const juce::String&) {});
    const auto image = readPng (out);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getBounds(), preview::imageBounds (1));
    expectSwatches (image, 0, expected.current);
    // Without this, the comparison above would also pass if the tool and the library both ignored
    // the folder and gave plain Pocket Gear.
    EXPECT_NE (expected.current.browserWave, buildPocketGear().browserWave);
}

// A classic-bar theme is refused without the "themes" developer flag and
// shown with it, from the settings folder's flag file or the environment, as
// a worker reading those settings would.
TEST (ThemesTool, TheThemesFlagAdmitsAClassicBarTheme)
{
    struct Case
    {
        const char* name;
        bool flagFile;
        const char* env;
        bool admitted;
    };
    const Case cases[] = {
        { "no flag", false, nullptr, false },
        { "flag file", true, nullptr, true },
        { "environment", false, "probes;themes", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PrivateHome home ("themes-flag");
        const auto dir = home.path() / "mine";
        writeText (dir / "theme.txt", "transit-night\n");
        if (c.flagFile)
            writeText (dir / "dev-flags.txt", "themes # show them all\n");
        auto env = headless();
        // For a null entry the variable is left out of the map altogether, not set to an empty
        // string.
        if (c.env != nullptr)
            env["TES_DEV_FLAGS"] = c.env;
        const auto out = home.path() / "mine.png";
        const auto r = runTool (home, { "themes", "--settings", dir.string(), "--out", out.string() }, env);
        ASSERT_EQ (r.code(), 0) << r.all();
        // The message must be absent exactly when the theme is admitted: in the "no flag" row
        // find() succeeds, so both sides are false.
        EXPECT_EQ (r.err.find ("a classic-bar theme (no skylight) this build does not offer") == std::string::npos, c.admitted) << r.err;
        const auto image = readPng (out);
        ASSERT_TRUE (image.isValid());
        // Refusal is not an error: the tool still exits with 0 and draws Pocket Gear in place of
        // the theme asked for.
        expectSwatches (image, 0, c.admitted ? buildTransitNight() : buildPocketGear());
    }
}

TEST (ThemesTool, NamedThemeAndRefusedInput)
{
    PrivateHome home ("themes-named");
    const auto out = home.path() / "night.png";
    auto r = runTool (home, { "themes", "--theme", "transit-night", "--out=" + out.string() }, headless());
    ASSERT_EQ (r.code(), 0) << r.all();
    const auto image = readPng (out);
    ASSERT_TRUE (image.isValid());
    expectSwatches (image, 0, buildTransitNight());

    struct Case { std::vector<std::string> args; int code; };
    const Case cases[] = {
        { { "themes" }, 2 },
        { { "themes", "--theme", "Transit-Night", "--out", (home.path() / "x.png").string() }, 2 },
        { { "themes", "--out" }, 2 },
        { { "themes", "--out", (home.path() / "x.png").string(), "extra" }, 2 },
        { { "themes", "--settings", (home.path() / "missing").string(), "--out", (home.path() / "x.png").string() }, 5 },
        { { "themes", "--out", (home.path() / "no-such-dir" / "x.png").string() }, 5 },
    };
    for (const auto& k : cases)
    {
        r = runTool (home, k.args, headless());
        EXPECT_EQ (r.code(), k.code) << r.all();
    }
    EXPECT_FALSE (fs::exists (home.path() / "x.png"));
}
// The chip band holds the worker's own chips, pixel for pixel as they
// paint themselves over the band with each section's theme: the typing
// chip with its two icons, not a text of its own.
TEST (ThemesTool, TheChipsAreTheWorkersOwn)
{
    PrivateHome home ("themes-chips");
    const auto out = home.path() / "all.png";
    const auto r = runTool (home, { "themes", "--out", out.string() }, headless());
    ASSERT_EQ (r.code(), 0) << r.all();
    const auto image = readPng (out);
    ASSERT_TRUE (image.isValid());

    const juce::ScopedJuceInitialiser_GUI gui;
    const char* const ids[] = { "wireframe", "pocket-gear", "pocket-gear-hc", "transit-night" };
    for (int s = 0; s < 4; ++s)
    {
        const ThemeManager manager (juce::File(), false, [] (const juce::String&) {}, ids[s]);
        const tes::pills::ScopedThemeSource source (manager);
        const auto& t = manager.current;
        const auto chips = preview::sampleChips();
        ASSERT_EQ ((int) chips.size(), preview::chipCount());
        EXPECT_TRUE (chips[0]->showsIcons() && chips[0]->kind() == TypingModeChip::typingKind);
        for (int i = 0; i < preview::chipCount(); ++i)
        {
            SCOPED_TRACE (std::string (ids[s]) + " chip " + std::to_string (i));
            const auto bounds = preview::chipBounds (s, i);
            auto& chip = *chips[(size_t) i];
            chip.setSize (bounds.getWidth(), bounds.getHeight());
            juce::Image own (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true, juce::SoftwareImageType());
            {
                juce::Graphics g (own);
                g.fillAll (t.toolbarBandBg.isTransparent() ? t.titlebarBg : t.toolbarBandBg);
                chip.paint (g);
            }
            // Anti-aliased edges may round one step apart at another origin.
            int differing = 0;
            for (int y = 0; y < own.getHeight(); ++y)
                for (int x = 0; x < own.getWidth(); ++x)
                {
                    const auto a = image.getPixelAt (bounds.getX() + x, bounds.getY() + y), b = own.getPixelAt (x, y);
                    differing += std::abs (a.getRed() - b.getRed()) > 2 || std::abs (a.getGreen() - b.getGreen()) > 2
                                 || std::abs (a.getBlue() - b.getBlue()) > 2;
                }
            EXPECT_EQ (differing, 0);
        }
    }
}

// The menu is the preset pill's own: the user's presets under "Your
// presets", the programs, the rename, delete and folder rows, and nothing
// the pill's menu does not have.
TEST (ThemesTool, TheMenuIsThePresetPillsOwn)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    std::vector<std::string> rows;
    const auto menu = preview::sampleMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        rows.push_back (item.isSeparator ? "---" : (item.isSectionHeader ? "[" + item.text + "]" : item.text).toStdString()
                                                       + (item.isTicked ? " *" : ""));
    }
    EXPECT_EQ (rows, (std::vector<std::string> { "[Your presets]", "Night Drive *", "Soft Keys", "---", "Init", "Warm Pad",
                                                 "Glass Bells", "---", "Rename this preset...", "Delete this preset",
                                                 "Open the presets folder" }));
}

// Under each name its hex value, as the colour files write colours.
TEST (ThemesTool, EachSwatchShowsItsHexValue)
{
    const std::pair<juce::uint32, const char*> cases[] = {
        { 0xff101214, "#101214" }, { 0x80ffffff, "#80ffffff" }, { 0x00000000, "#00000000" }, { 0xff0000ff, "#0000ff" }
    };
    for (const auto& [argb, text] : cases)
        EXPECT_EQ (preview::hexOf (juce::Colour (argb)), text);

    PrivateHome home ("themes-hex");
    const auto out = home.path() / "gear.png";
    const auto r = runTool (home, { "themes", "--theme", "pocket-gear", "--out", out.string() }, headless());
    ASSERT_EQ (r.code(), 0) << r.all();
    const auto image = readPng (out);
    ASSERT_TRUE (image.isValid());
    // Ink on the line below every name, and only there: the next cell's swatch starts after it.
    const auto background = juce::Colour (0xfff4f4f4);
    for (int i = 0; i < (int) themeTokenRegistry().size(); ++i)
    {
        const auto sw = preview::swatchBounds (0, i);
        int inked = 0;
        for (int y = sw.getBottom() + 16; y < sw.getBottom() + 26; ++y)
            for (int x = sw.getX(); x < sw.getX() + 40; ++x)
                inked += image.getPixelAt (x, y) != background;
        EXPECT_GT (inked, 10) << themeTokenRegistry()[(size_t) i].name;
    }
}
} // namespace tes::e2e::cli
