/*
 * Checks the table of theme tokens, the colour functions and the four built-in themes made with
 * them. The registry ties each token name to a pointer to a ThemeColors member, which lets tests
 * go through a whole theme without naming its fields. Colour functions are tested first against
 * fixed numbers or a walk repeated step by step; the theme tests then compare finished themes with
 * literals or with the output of those same functions. Each theme is built afresh by value, so the
 * tests share no state and can run in any order.
 */
#include "themes/BuiltinThemes.h"

#include "unit/themes/ThemeTestSupport.h"

using tes::test::firstDifference;
using tes::test::visibleTokens;

namespace
{
// Alpha comes first, so an opaque colour needs the leading ff and a plain 0 is fully transparent.
juce::Colour c (juce::uint32 argb) { return juce::Colour (argb); }

// Gives the largest difference in any one channel, alpha included, so a limit of 1 allows each
// channel to be off by one. The 8-bit channel values are promoted to int before the subtraction,
// which may therefore go below zero.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
}
} // namespace

TEST (ThemeTokens, RegistryHoldsTheNamesInOrderAndFindsThem)
{
    const auto& reg = themeTokenRegistry();
    // Size and constant are checked separately, so a token added to one and not the other fails
    // here. The names at the front, at index 107 and at the back pin the order.
    ASSERT_EQ (reg.size(), 270u);
    EXPECT_EQ (kThemeTokenCount, 270);
    EXPECT_STREQ (reg.front().name, "surfaceCanvas");
    EXPECT_STREQ (reg[107].name, "toolbarBandBg");
    EXPECT_STREQ (reg.back().name, "dialogAccentInk");
    for (const auto& e : reg)
        EXPECT_EQ (findThemeToken (e.name), e.field) << e.name;
    // Lookup is case-sensitive, and an unknown or empty name gives a null pointer that callers
    // must test before using it as a member pointer.
    EXPECT_EQ (findThemeToken ("TextPrimary"), nullptr);
    EXPECT_EQ (findThemeToken (""), nullptr);
}

TEST (ThemeTokens, DefaultsAreTransparentButWaveAndDialog)
{
    const ThemeColors t;
    // Ten of the 270 tokens show before a theme sets anything.
    EXPECT_EQ (visibleTokens (t), 10);
    EXPECT_EQ (t.waveStyle1Low, c (0xffd9453e));
    EXPECT_EQ (t.dialogAccentInk, c (0xff141210));
    EXPECT_EQ (t.radius.md, 4.0f);
    EXPECT_EQ (t.chipRadius, -1.0f);
    // Presets are strings of eight hex digits with alpha first, not Colour values.
    EXPECT_EQ (defaultTrackColourPresets().front(), "fffdb4f6");
    EXPECT_EQ (defaultTrackColourPresets().back(), "ffc978fe");
}

TEST (ColourMath, ContrastIsTheWcagRatio)
{
    // White on black is (1 + 0.05) / (0 + 0.05) = 21. The lighter colour goes on top of the
    // fraction, so swapping the arguments changes nothing, and a colour against itself gives 1.
    EXPECT_NEAR (pocketGearContrast (juce::Colours::white, juce::Colours::black), 21.0f, 1e-4f);
    EXPECT_NEAR (pocketGearContrast (juce::Colours::black, juce::Colours::white), 21.0f, 1e-4f);
    EXPECT_FLOAT_EQ (pocketGearContrast (c (0xff3fd2c7), c (0xff3fd2c7)), 1.0f);
    // Luminances the recolouring quotes as constants.
    EXPECT_NEAR (tes::themes::luminance (c (0xff0b0d0f)), 0.003934847f, 1e-7f);
    // The tolerance is wider than for the dark colour above because floats near 0.8 are spaced
    // much further apart than those near 0.004.
    EXPECT_NEAR (tes::themes::luminance (c (0xffe8eaed)), 0.82115877f, 1e-6f);
}

TEST (ColourMath, BandInks)
{
    struct Case { juce::uint32 band; juce::uint32 text; };
    // One dark green, two light bands and pure black: dark bands must get the light text #F7F7F9,
    // light ones the dark text #141210.
    for (const auto& k : { Case { 0xff0f7e3e, 0xfff7f7f9 }, Case { 0xffe0e0e0, 0xff141210 }, Case { 0xffffd663, 0xff141210 },
                           Case { 0xff000000, 0xfff7f7f9 } })
    {
        SCOPED_TRACE (c (k.band).toDisplayString (false).toStdString());
        const auto ink = pocketGearBandInks (c (k.band));
        EXPECT_EQ (ink[0], c (k.text));
        // ink[0] is the text and ink[1] the button face it is drawn on, so this pair has to be
        // readable, whatever the band.
        EXPECT_GE (pocketGearContrast (ink[0], ink[1]), 5.2f);
        // The side is chosen by luminance, with 0.45 as the border. #0F7E3E has about 0.15 and
        // counts as dark, so "away" is white and "back" is black; for #E0E0E0, at about 0.75, it
        // is the other way round.
        const bool light = tes::themes::luminance (c (k.band)) > 0.45f;
        const auto away = light ? juce::Colours::black : juce::Colours::white;
        const auto back = light ? juce::Colours::white : juce::Colours::black;
        // The other inks derive from the first two and the band: the face moved 12 percent back,
        // the text mixed with 38 percent of the face, and the band moved 30 percent away. A change
        // to text or face thus moves these as well.
        EXPECT_EQ (ink[2], ink[1].interpolatedWith (back, 0.12f));
        EXPECT_EQ (ink[3], ink[0].interpolatedWith (ink[1], 0.38f));
        EXPECT_EQ (ink[4], c (k.band).interpolatedWith (away, 0.30f));
    }
    // #0F7E3E: lightened first, then darkened step by step until the light
    // text reads on it.
    auto face = c (0xff0f7e3e).interpolatedWith (juce::Colours::white, 0.16f);
    int steps = 0;
    // Each step is rounded to 8-bit channels, so the walk has to be repeated step by step; one
    // larger mix could end on a slightly different colour. The limit of 18 steps ends it even if
    // the contrast is not reached.
    for (; steps < 18 && pocketGearContrast (c (0xfff7f7f9), face) < 5.2f; ++steps)
        face = face.interpolatedWith (juce::Colours::black, 0.08f);
    // Makes sure the example really needs several darkening steps, since otherwise the comparison
    // below would prove little about the loop.
    EXPECT_GT (steps, 1);
    EXPECT_EQ (pocketGearBandInks (c (0xff0f7e3e))[1], face);
}

TEST (ColourMath, PanelTonesOfTheDefaultPanelAreTheDefaultTones)
{
    // The tones are defined as the relation the defaults have to #056127.
    const auto tone = pocketGearPanelTones (c (0xff056127), c (0xff1a1d20));
    const juce::uint32 expected[] = { 0xff056127, 0xff45a873, 0xff023415, 0xff2e7d51, 0xff033d1c, 0xffdff2e5, 0xffa9d4b8, 0xff6bcf93 };
    // Rounding may move a channel by one when a tone is worked out from the panel, hence a
    // distance and not equality.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_LE (channelDistance (tone[i], c (expected[i])), 1) << "tone " << i << " " << tone[i].toDisplayString (true);
    // A translucent panel gives an opaque tone 0.
    EXPECT_EQ (pocketGearPanelTones (c (0x80056127), c (0xff1a1d20))[0], c (0xff056127));
    // A near-black panel on a light page: inks lifted to 4.5 where 40 steps allow.
    const auto dark = pocketGearPanelTones (c (0xff020302), c (0xff1a1d20));
    // Tones 5 to 7 are the inks, and only these have a contrast floor here; the first five are not
    // checked for this panel.
    for (size_t i = 5; i < 8; ++i)
        EXPECT_GE (pocketGearContrast (dark[i], c (0xff1a1d20)), 4.5f) << i;
}

TEST (ColourMath, ChannelMixRoundsHalfToEven)
{
    // 0 + 0.5 * (5 - 0) = 2.5 -> 2, 1 + 0.5 * 2 = 2 -> 2, 3 + 0.5 * 0 -> 3; alpha dropped.
    EXPECT_EQ (tes::themes::mix (c (0x80000103), c (0xff050303), 0.5f), c (0xff020203));
    // Together with the 2.5 above this settles the rounding rule: rounding half up would turn 2.5
    // into 3, and cutting off would turn 3.5 into 3.
    EXPECT_EQ (tes::themes::mix (c (0xff000000), c (0xff070000), 0.5f), c (0xff040000)); // 3.5 -> 4
}

TEST (BuiltinThemes, IdentityAndStyleFields)
{
    struct Case
    {
        ThemeColors t;
        const char* id;
        const char* name;
        int skylight;
        float chipRadius, panelMenus, widget;
        bool strong, chip;
        int visible;
    };
    // The last number is how many tokens are visible. A token added to or dropped from a theme
    // changes it, so it must be updated along with the builder.
    const Case cases[] = {
        { buildWireframe(), "wireframe", "Wireframe", 0, -1.0f, 0.0f, 0.0f, false, false, 132 },
        { buildPocketGear(), "pocket-gear", "Pocket Gear", 1, 0.0f, 2.0f, 0.0f, false, false, 268 },
        { buildPocketGearHighContrast(), "pocket-gear-hc", "Pocket Gear (high contrast)", 1, 0.0f, 2.0f, 0.0f, false, false, 268 },
        { buildTransitNight(), "transit-night", "Transit Night", 0, -1.0f, 0.0f, 10.0f, true, true, 132 },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.id);
        EXPECT_EQ (k.t.id, k.id);
        EXPECT_EQ (k.t.displayName, k.name);
        EXPECT_EQ (k.t.fontFamily, "Arial");
        EXPECT_EQ (k.t.skylightBars, k.skylight);
        EXPECT_EQ (k.t.chipRadius, k.chipRadius);
        EXPECT_EQ (k.t.panelMenus, k.panelMenus);
        EXPECT_EQ (k.t.radius.widget, k.widget);
        EXPECT_EQ (k.t.strongText, k.strong);
        EXPECT_EQ (k.t.chipStyle, k.chip);
        EXPECT_EQ (k.t.outlineWidth, 1.0f);
        EXPECT_EQ (visibleTokens (k.t), k.visible);
        // Transparent in all four themes, although the count of visible tokens differs between
        // them.
        EXPECT_TRUE (k.t.titlebarStripe.isTransparent());
        EXPECT_EQ (k.t.trackColourPresets, defaultTrackColourPresets());
    }
    const auto wire = buildWireframe();
    // Wireframe has square corners throughout. The default medium radius is 4, so the builder has
    // to set these to zero itself.
    for (const float r : { wire.radius.step, wire.radius.xs, wire.radius.sm, wire.radius.md, wire.radius.lg, wire.radius.widget })
        EXPECT_EQ (r, 0.0f);
    const auto night = buildTransitNight();
    EXPECT_EQ (night.radius.step, 2.0f);
    EXPECT_EQ (night.radius.sm, 14.0f);
    EXPECT_EQ (night.shadow.softness, 1.0f);
    EXPECT_EQ (night.glow.strength, 0.5f);
    // Left transparent on purpose of the expected values: with titlebarStripe, also transparent,
    // this fits 268 visible tokens out of 270.
    EXPECT_TRUE (buildPocketGear().automationInkAlt.isTransparent());
}

TEST (BuiltinThemes, BuildingTwiceGivesTheSameValues)
{
    // The list holds function pointers, and each builder runs twice within one comparison. An
    // empty string means no difference; anything else says where the two results part.
    for (auto build : { buildWireframe, buildPocketGear, buildPocketGearHighContrast, buildTransitNight })
        EXPECT_EQ (firstDifference (build(), build()), "");
}

TEST (BuiltinThemes, WireframeIsBlackOnWhite)
{
    const auto t = buildWireframe();
    // The alternate rows are black at alpha 10 of 255, about 4 percent, so they tint what lies
    // beneath. Wave and dialog colours are not reduced to black and white, and 0 marks tokens this
    // theme leaves transparent.
    const std::pair<juce::Colour, juce::uint32> rows[] = {
        { t.surfaceCanvas, 0xffffffff }, { t.stepComboBg, 0xffffffff }, { t.surfaceAltRow, 0x0a000000 },
        { t.pianoAltRow, 0x0a000000 },   { t.controlTrack, 0xffdedede }, { t.effectBypassedBg, 0xffefefef },
        { t.inputPlaceholder, 0xffb0b0b0 }, { t.timelineFadeOverlay, 0xff909090 }, { t.meterRms, 0xff777777 },
        { t.borderSubtle, 0xff000000 },  { t.toolbarButtonText, 0xff000000 }, { t.accentPrimary, 0xff000000 },
        { t.inputBorder, 0xff000000 },   { t.waveStyle2Mid, 0xffe6a53a }, { t.toolbarBandBg, 0 },
        { t.collabPresence6, 0 },        { t.dialogBand, 0xff8b1e2d },
    };
    for (size_t i = 0; i < std::size (rows); ++i)
        EXPECT_EQ (rows[i].first, c (rows[i].second)) << "row " << i;
}

TEST (BuiltinThemes, PocketGearDerivedInksAndAnchors)
{
    const auto t = buildPocketGear();
    // The inks are derived from #0F7E3E, while the band token itself is expected to be the darker
    // #0A562A. Deriving them from toolbarBandBg would give other colours.
    const auto ink = pocketGearBandInks (c (0xff0f7e3e));
    // Rows with ink[...] check that a token takes the derived value, so they follow a change in
    // pocketGearBandInks; the literal rows do not. ink[4] serves two tokens, the button edge and
    // the display border. browserSelBg has alpha 20 of 255, about 8 percent.
    const std::pair<juce::Colour, juce::Colour> rows[] = {
        { t.toolbarButtonActiveText, c (0xff141210) }, { t.dialogBandInk, c (0xfff2f7fa) },
        { t.dialogAccentInk, c (0xff141210) },         { t.toolbarText, ink[0] },
        { t.toolbarButtonText, ink[0] },               { t.toolbarButtonBg, ink[1] },
        { t.toolbarTextDim, ink[3] },                  { t.toolbarButtonEdge, ink[4] },
        { t.displayBorder, ink[4] },                   { t.toolbarBandBg, c (0xff0a562a) },
        { t.toolbarBg, c (0xff0c0c0e) },               { t.surfaceCanvas, c (0xff101214) },
        { t.surfaceRaised, c (0xff23262a) },           { t.borderDefault, c (0xff35353b) },
        { t.textPrimary, c (0xffe8e8ec) },             { t.browserSelBg, c (0x143fd2c7) },
        { t.timelineLaneBg, c (0xff1d2023) },          { t.signalRecord, c (0xffef5350) },
        { t.collabRecord, c (0xffee352e) },            { t.accentPrimary, c (0xff000000) },
        { t.accentSubtle, c (0xff909090) },            { t.meterRms, c (0xff777777) },
        { t.meterBackground, c (0xffffffff) },         { t.stepRecOffBg, c (0xffffffff) },
    };
    // The row number and the actual colour go into the message because the table does not carry
    // token names.
    for (size_t i = 0; i < std::size (rows); ++i)
        EXPECT_EQ (rows[i].first, rows[i].second) << "row " << i << " " << rows[i].first.toDisplayString (true);
}

TEST (BuiltinThemes, HighContrastWalk)
{
    // The plain theme is the reference for what the high contrast version may change: colours can
    // get lighter, alpha cannot.
    const auto base = buildPocketGear();
    const auto hc = buildPocketGearHighContrast();
    // Already above 7.0 on #23262A: stays.
    EXPECT_EQ (hc.textPrimary, c (0xffe8e8ec));
    // #35353B on #101214 is brightened in steps of 0.08 until it reaches 3.0.
    auto expected = c (0xff35353b);
    int steps = 0;
    // The loop ends because each step moves closer to white, whose contrast with #101214 is far
    // above 3. As in the band test, repeated rounding makes the number of steps part of the
    // result.
    while (pocketGearContrast (expected, c (0xff101214)) < 3.0f)
    {
        expected = expected.interpolatedWith (juce::Colours::white, 0.08f);
        ++steps;
    }
    // If the border already met 3.0, the loop would not run and the next check would only show an
    // unchanged colour.
    EXPECT_GT (steps, 0);
    EXPECT_EQ (hc.borderDefault, expected);
    // The border also has to stand out from surfaceBase, not just from the #101214 used in the
    // walk.
    EXPECT_GE (pocketGearContrast (hc.borderDefault, hc.surfaceBase), 3.0f);
    // Not lighter than its background (black on #23262A): untouched.
    EXPECT_EQ (hc.rulerText, base.rulerText);
    // The translucent hover keeps its alpha whatever happens to its colour.
    for (const auto& e : themeTokenRegistry())
        EXPECT_EQ ((hc.*(e.field)).getAlpha(), (base.*(e.field)).getAlpha()) << e.name;
    // The floor depends on the token: 3.0 for the border above, 4.5 for the dimmed toolbar text
    // and disabled text, 7.0 for the dimmed display text. Each is measured against its own
    // background.
    EXPECT_GE (pocketGearContrast (hc.toolbarTextDim, hc.toolbarBandBg), 4.5f);
    EXPECT_GE (pocketGearContrast (hc.textDisabled, hc.surfaceRaised), 4.5f);
    EXPECT_GE (pocketGearContrast (hc.displayTextDim, hc.displayBg), 7.0f);
}

TEST (BuiltinThemes, TransitNightMixes)
{
    const auto t = buildTransitNight();
    using T = ThemeColors;
    // Each row lists member pointers that must share one colour, so tokens meant to match are
    // changed together. The values are final results after mixing and are exact, so a different
    // rounding or mixing order in the builder shows up here. The tab text is white at alpha 179 of
    // 255, about 70 percent, and the last row holds the fully transparent tokens.
    const std::pair<std::vector<juce::Colour T::*>, juce::uint32> rows[] = {
        { { &T::surfaceCanvas }, 0xff16171d },
        { { &T::surfaceBase }, 0xff202129 },
        { { &T::surfaceRaised }, 0xff292b33 },
        { { &T::surfaceElevated, &T::meterBackground, &T::pianoGridSnap, &T::effectBypassedBg, &T::stepFillOffBg }, 0xff353741 },
        { { &T::surfaceOverlay, &T::meterSilent, &T::controlTrack }, 0xff444652 },
        { { &T::surfaceSunken }, 0xff101115 },
        { { &T::surfaceSelected }, 0xff43383e },
        { { &T::surfaceFolder, &T::pianoAltRow }, 0xff1b1c22 },
        { { &T::surfaceFolderSelected }, 0xff453a40 },
        { { &T::surfaceListHovered, &T::inputBackground, &T::monitorBg }, 0xff26272f },
        { { &T::borderSubtle }, 0xff24252d },
        { { &T::borderDivider }, 0xff3d3f4a },
        { { &T::borderDefault, &T::controlBorder, &T::inputBorder }, 0xff5e606a },
        { { &T::toolbarBg, &T::tabStripBg }, 0xff0d0e11 },
        { { &T::buttonSecondaryBg, &T::buttonPrimaryBg, &T::toolbarButtonBg, &T::stepComboBg }, 0xff3b3d47 },
        { { &T::timelineFadeOverlay }, 0xff535560 },
        { { &T::pianoKeyBlack }, 0xff0b0c0e },
        { { &T::stripBusBg }, 0xff1d1f25 },
        { { &T::stripMasterBg }, 0xff302c3c },
        { { &T::stepRecOffBg }, 0xff553b42 },
        // Accent, warm text and some of the fixed palette.
        { { &T::accentPrimary, &T::borderFocus, &T::titlebarLogoBg, &T::buttonToggledBg }, 0xffd9785f },
        { { &T::textAccentWarm }, 0xffe8e2d4 },
        { { &T::textPrimary, &T::inputText }, 0xfff0f0ec },
        { { &T::surfaceAltRow }, 0x0affffff },
        { { &T::tabInactiveText }, 0xb3ffffff },
        { { &T::titlebarBg }, 0xff000000 },
        { { &T::toolbarBandBg, &T::browserPanelBg, &T::collabPresence6, &T::titlebarStripe }, 0 },
    };
    // A failing row can hold several tokens, and the message gives only the row and the actual
    // colour; the position in the list has to be found from that.
    for (size_t i = 0; i < std::size (rows); ++i)
        for (auto f : rows[i].first)
            EXPECT_EQ (t.*f, c (rows[i].second)) << "row " << i << " " << (t.*f).toDisplayString (true);
}
