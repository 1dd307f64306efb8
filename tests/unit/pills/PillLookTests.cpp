/*
 * Tests how the pills' drawing follows the theme: the outline path of a chip, the colours and
 * border of popup menus, the chip and menu fonts, and the icons. Most menu and font cases write
 * settings files, load a manager from them and install it through ScopedThemeSource, after which
 * menuLook and chipFont answer from that manager's current theme. Drawing is checked by rendering
 * into a transparent software image and reading single pixels back.
 */
#include "pills/PillIcons.h"
#include "pills/PillLook.h"
#include "resources/EmbeddedFonts.h"
#include "themes/BuiltinThemes.h"

#include "unit/themes/ThemeTestSupport.h"
#include "unit/GuiSuite.h"

#include <BinaryData.h>

using tes::test::LoggedManager;
using tes::test::SettingsFolder;

namespace
{
class PillLook : public tes::test::GuiSuite
{
};

// A manager from a folder of settings files, kept alive with its folder.
struct Managed
{
    // Declared before logged because members are built in this order: the files must exist when
    // the manager loads them, and they are removed only after it is gone.
    SettingsFolder folder;
    LoggedManager logged;
    Managed (const std::map<std::string, std::string>& files, bool themesFlag = true)
        : folder (files), logged (folder.path(), themesFlag) {}
    ThemeManager& get() { return *logged.manager; }
};

// Returns the control and end point of each quadratic segment in path order. Lines and cubic
// curves are skipped, so a plain rounded rectangle, which JUCE builds from cubics, would give an
// empty list.
std::vector<std::pair<juce::Point<float>, juce::Point<float>>> quadraticCorners (const juce::Path& p)
{
    std::vector<std::pair<juce::Point<float>, juce::Point<float>>> out;
    juce::Path::Iterator it (p);
    while (it.next())
        if (it.elementType == juce::Path::Iterator::quadraticTo)
            out.push_back ({ { it.x1, it.y1 }, { it.x2, it.y2 } });
    return out;
}

// Starts cleared, so an alpha of 0 later means that nothing was drawn there.
juce::Image blank (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    return image;
}
} // namespace

TEST_F (PillLook, ChipPathPlainAndUneven)
{
    const auto night = buildTransitNight();
    ASSERT_TRUE (night.chipStyle);
    juce::Path plain;
    // At 9 wide, even a theme with chipStyle set falls back to the plain rounded rectangle.
    plain.addRoundedRectangle (juce::Rectangle<float> (0, 0, 9, 22), 4.0f);
    EXPECT_EQ (night.chipPath ({ 0, 0, 9, 22 }, 4.0f).toString(), plain.toString());

    juce::Path wide;
    wide.addRoundedRectangle (juce::Rectangle<float> (0, 0, 80, 26), 5.0f);
    EXPECT_EQ (buildPocketGear().chipPath ({ 0, 0, 80, 26 }, 5.0f).toString(), wide.toString());

    struct Case { juce::Rectangle<float> r; float u; };
    // u is the unit that the corner sizes are multiples of. The expected units agree with height /
    // 26 kept within 0.5 to 1.4: 26 gives 1, 52 gives 2 and is held at 1.4, 10 gives about 0.38
    // and is raised to 0.5. The radius passed in stays 4 throughout and does not show in the
    // corners.
    for (const auto& k : { Case { { 0, 0, 80, 26 }, 1.0f }, Case { { 10, 5, 80, 52 }, 1.4f }, Case { { 0, 0, 40, 10 }, 0.5f } })
    {
        const auto p = night.chipPath (k.r, 4.0f);
        const auto corners = quadraticCorners (p);
        ASSERT_EQ (corners.size(), 4u);
        // Clockwise from the top right: 7u, 3u, 6u, then 2u at the top left.
        const float expected[] = { 7.0f, 3.0f, 6.0f, 2.0f };
        for (size_t i = 0; i < 4; ++i)
        {
            const auto [control, end] = corners[i];
            // The control point sits on the rectangle's own corner and the end point on the next
            // edge, so just one coordinate differs and the sum is the corner's size. At u 1.4 the
            // four are 9.8, 4.2, 8.4 and 2.8.
            EXPECT_NEAR (std::abs (control.x - end.x) + std::abs (control.y - end.y), expected[i] * k.u, 1e-4f) << i;
        }
        juce::Path::Iterator it (p);
        ASSERT_TRUE (it.next());
        EXPECT_EQ (it.elementType, juce::Path::Iterator::startNewSubPath);
        // The path starts on the top edge just after the top left corner: for the second case at
        // 10 + 2.8 = 12.8.
        EXPECT_FLOAT_EQ (it.x1, k.r.getX() + 2.0f * k.u);
        EXPECT_FLOAT_EQ (it.y1, k.r.getY());
        EXPECT_TRUE (p.getBounds() == k.r) << p.getBounds().toString();
        EXPECT_TRUE (p.toString().endsWith ("z"));
    }
}

TEST_F (PillLook, MenuColoursFollowThePanelRule)
{
    struct Case
    {
        const char* name;
        std::map<std::string, std::string> files;
        bool panel;
    };
    // With no files the default theme applies. The second case keeps that theme and changes one
    // colour to alpha 00, which is enough to switch the menus back to the general surface colours.
    const Case cases[] = {
        { "pocket gear draws panel menus", {}, true },
        { "a transparent lane background ends it", { { "colors.txt", "timelineLaneBg = #00102030" } }, false },
        { "wireframe has no panel menus", { { "theme.txt", "wireframe" } }, false },
        { "transit night has no panel menus", { { "theme.txt", "transit-night" } }, false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        Managed m (k.files);
        // Must be in place before the look is asked for colours. Declared after the manager, it is
        // also taken down before the manager goes.
        const tes::pills::ScopedThemeSource source (m.get());
        const auto& t = m.get().current;
        auto& look = tes::pills::menuLook();
        using PM = juce::PopupMenu;
        EXPECT_EQ (look.findColour (PM::backgroundColourId), k.panel ? t.browserPanelBg : t.surfaceElevated);
        EXPECT_EQ (look.findColour (PM::textColourId), k.panel ? t.browserFg : t.textPrimary);
        EXPECT_EQ (look.findColour (PM::headerTextColourId), k.panel ? t.browserFgDim : t.textSecondary);
        EXPECT_EQ (look.findColour (PM::highlightedBackgroundColourId),
                   k.panel ? t.browserWave.withAlpha ((juce::uint8) 0x24) : t.accentPrimary.withAlpha ((juce::uint8) 0x38));
        EXPECT_EQ (look.findColour (PM::highlightedTextColourId), k.panel ? t.browserFgEmph : t.textPrimary);
        // No flags means the menu window does not ask for a drop shadow, which JUCE's default look
        // would.
        EXPECT_EQ (look.getMenuWindowFlags(), 0);

        auto image = blank (40, 30);
        {
            juce::Graphics g (image);
            look.drawPopupMenuBackground (g, 40, 30);
        }
        EXPECT_EQ (image.getPixelAt (20, 15), k.panel ? t.browserPanelBg : t.surfaceElevated);
        // Half way down the left edge, clear of the corners, this pixel belongs to the border.
        EXPECT_EQ (image.getPixelAt (0, 15), k.panel ? t.browserChipEdge : t.borderDefault);
    }
}

TEST_F (PillLook, MenuOutlineWidthIsRounded)
{
    for (const auto& [width, pixels] : { std::pair { 1.4f, 1 }, std::pair { 1.6f, 2 }, std::pair { 0.4f, 0 } })
    {
        Managed m (std::map<std::string, std::string> { { "theme.txt", "wireframe" } });
        // The values go straight into the manager's current theme. Both colours are opaque, so
        // each pixel is exactly one or the other and a blended edge would fail.
        m.get().current.outlineWidth = width;
        m.get().current.surfaceElevated = juce::Colour (0xff204060);
        m.get().current.borderDefault = juce::Colour (0xffff0000);
        const tes::pills::ScopedThemeSource source (m.get());
        auto image = blank (40, 30);
        {
            juce::Graphics g (image);
            tes::pills::menuLook().drawPopupMenuBackground (g, 40, 30);
        }
        // For 1.6 the border takes columns 0 and 1 and the fill starts at 2; for 0.4 it rounds to
        // nothing and column 0 is already fill.
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ (image.getPixelAt (x, 15), x < pixels ? juce::Colour (0xffff0000) : juce::Colour (0xff204060))
                << "width " << width << " x " << x;
        EXPECT_EQ (image.getPixelAt (39, 15), pixels > 0 ? juce::Colour (0xffff0000) : juce::Colour (0xff204060));
    }
}

TEST_F (PillLook, EmbeddedFacesAndFonts)
{
    int size = 0;
    ASSERT_NE (BinaryData::getNamedResource ("IBMPlexSansRegular_ttf", size), nullptr);
    // Guards against an empty or stub resource under the right name.
    EXPECT_GT (size, 100000);
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("IBMPlexSansRegular_ttf"), "IBMPlexSans-Regular.ttf");
    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("IBMPlexSansSemiBold_ttf"), "IBMPlexSans-SemiBold.ttf");
    EXPECT_EQ (BinaryData::namedResourceListSize, 2);

    const auto regular = tes::resources::plexSansRegular();
    const auto semi = tes::resources::plexSansSemiBold();
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (semi, nullptr);
    // Equal pointers show that the second call returns the same typeface object.
    EXPECT_EQ (regular, tes::resources::plexSansRegular()); // made once
    EXPECT_EQ (regular->getName(), "IBM Plex Sans");
    EXPECT_EQ (regular->getStyle(), "Regular");
    EXPECT_EQ (semi->getStyle(), "SemiBold");

    struct Case { const char* name; std::map<std::string, std::string> files; float scale; float chipHeight; juce::String chipFace, menuFace, menuStyle; };
    // Chip text is 12 and menu text 13 times the scale, so a scale of 2 gives 24 and 26. A theme
    // with strong text changes the menu style: SemiBold with the embedded faces, Bold with system
    // fonts, where the chip and the menu also take different typefaces.
    const Case cases[] = {
        { "embedded faces", {}, 1.0f, 12.0f, "IBM Plex Sans", "IBM Plex Sans", "Regular" },
        { "strong text takes the semibold face", { { "theme.txt", "transit-night" } }, 2.0f, 24.0f, "IBM Plex Sans", "IBM Plex Sans", "SemiBold" },
        { "tiny scale is kept at 0.1", {}, 0.0f, 0.1f, "IBM Plex Sans", "IBM Plex Sans", "Regular" },
        { "huge scale is kept at 10000", {}, 1.0e6f, 10000.0f, "IBM Plex Sans", "IBM Plex Sans", "Regular" },
        { "system fonts", { { "fontstyle.txt", "0" } }, 1.0f, 12.0f, juce::Font::getDefaultSansSerifFontName(), "Arial", "Regular" },
        { "system fonts, strong", { { "fontstyle.txt", "0" }, { "theme.txt", "transit-night" } }, 1.0f, 12.0f,
          juce::Font::getDefaultSansSerifFontName(), "Arial", "Bold" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        Managed m (k.files);
        // Set on the manager after loading, so that extreme scales reach the font code directly.
        m.get().textScale = k.scale;
        const tes::pills::ScopedThemeSource source (m.get());
        const auto chip = tes::pills::chipFont();
        EXPECT_FLOAT_EQ (chip.getHeight(), k.chipHeight);
        EXPECT_EQ (chip.getTypefaceName(), k.chipFace);
        const auto menu = tes::pills::menuLook().getPopupMenuFont();
        EXPECT_FLOAT_EQ (menu.getHeight(), juce::jlimit (0.1f, 10000.0f, 13.0f * k.scale)); // the font's own limits
        EXPECT_EQ (menu.getTypefaceName(), k.menuFace);
        EXPECT_EQ (menu.getTypefaceStyle(), k.menuStyle);
    }
}

TEST_F (PillLook, IconsParseOnceAndDrawCentred)
{
    // A string of our own, so the count is not shared with other tests.
    static const char* const square = "M0 0h10v10H0z";
    // The counter is shared across the process, so the test compares against its value now rather
    // than against zero.
    const int before = BootstrapIcons::parsedCount();
    auto image = blank (40, 20);
    {
        juce::Graphics g (image);
        BootstrapIcons::draw (g, square, { 0, 0, 40, 20 }, juce::Colour (0xff00ff00));
        BootstrapIcons::draw (g, square, { 0, 0, 40, 20 }, juce::Colour (0xff00ff00));
    }
    EXPECT_EQ (BootstrapIcons::parsedCount(), before + 1);
    // Proportions kept, centred: a 20 x 20 square from x 10 to 30.
    EXPECT_EQ (image.getPixelAt (20, 10), juce::Colour (0xff00ff00));
    EXPECT_EQ (image.getPixelAt (12, 2), juce::Colour (0xff00ff00));
    // Stretching the square to the full 40 x 20 target would colour this pixel and the one at 32.
    EXPECT_EQ (image.getPixelAt (8, 10).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (32, 10).getAlpha(), 0);

    // A target without width, an empty path or a clipped context draw nothing.
    auto untouched = blank (20, 20);
    {
        juce::Graphics g (untouched);
        BootstrapIcons::draw (g, square, { 5, 5, 0, 10 }, juce::Colours::red);
        BootstrapIcons::draw (g, square, { 5, 5, 10, 0 }, juce::Colours::red);
        BootstrapIcons::draw (g, "", { 0, 0, 20, 20 }, juce::Colours::red);
        BootstrapIcons::draw (g, nullptr, { 0, 0, 20, 20 }, juce::Colours::red);
        // Emptying the clip comes last, since it would hide a stray mark from any draw call after
        // it.
        g.reduceClipRegion (juce::Rectangle<int>());
        BootstrapIcons::draw (g, tes::pills::icons::power, { 0, 0, 20, 20 }, juce::Colours::red);
    }
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ (untouched.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;

    // An icon constant that failed to parse would leave an empty path and so draw nothing.
    for (const char* icon : { tes::pills::icons::power, tes::pills::icons::reset, tes::pills::icons::save })
        EXPECT_FALSE (BootstrapIcons::path (icon).isEmpty());
}
