/*
 * Builds the four built-in themes as filled ThemeColors values and holds the colour arithmetic
 * they rest on: luminance, contrast ratio, blending and hue-shifted shades. Pocket Gear starts
 * from Wireframe and overwrites tokens; its high contrast form starts from Pocket Gear and
 * lightens inks that fall short of a ratio. Transit Night starts from a plain ThemeColors instead.
 * A token that a builder leaves alone keeps the value of the layer below, so a change to a lower
 * layer can show in the themes above it. Within a builder later writes win, so the order of the
 * statements matters.
 */
#include "themes/BuiltinThemes.h"

#include <cmath>
#include <initializer_list>

namespace tes::themes
{
namespace
{
// Turns an sRGB channel from 0 to 1 into linear light: a straight segment near black, a power
// curve above it. A stored 0.5 comes out near 0.214, so stored channels cannot be weighted
// directly for luminance.
float linear (float c)
{
    return c <= 0.04045f ? c / 12.92f : std::pow ((c + 0.055f) / 1.055f, 2.4f);
}

// Hue is a circle: -0.01 becomes 0.99 and 1.2 becomes 0.2.
float wrapHue (float h) { return h - std::floor (h); }

// Pairs a pointer to a ThemeColors member with its colour, so a theme can be written as a table
// instead of one assignment per token.
struct TokenValue
{
    juce::Colour ThemeColors::* field;
    juce::uint32 argb;
};

// Writes in list order, so a field listed twice ends with its last value. The top byte is alpha:
// 0x143fd2c7 is teal at 20/255, about 8%.
void set (ThemeColors& t, std::initializer_list<TokenValue> values)
{
    for (const auto& v : values)
        t.*(v.field) = juce::Colour (v.argb);
}

void setAll (ThemeColors& t, juce::uint32 argb, std::initializer_list<juce::Colour ThemeColors::*> fields)
{
    for (auto f : fields)
        t.*f = juce::Colour (argb);
}

// Finds a token's place by comparing member pointers. The result is -1 for a field the registry
// does not hold, so a caller that uses it as an index must pass a registered field.
int registryIndex (juce::Colour ThemeColors::* field)
{
    const auto& reg = themeTokenRegistry();
    for (size_t i = 0; i < reg.size(); ++i)
        if (reg[i].field == field)
            return (int) i;
    return -1;
}

// Lifts c against g until it is lighter and reaches the ratio.
juce::Colour lift (juce::Colour c, juce::Colour g, float ratio)
{
    // Each step covers 8% of the remaining way to white. The cap ends the loop on a ground so
    // light that even white cannot reach the ratio; the colour is then nearly white and is
    // returned as it is.
    for (int i = 0; i < 40; ++i)
    {
        // Contrast is the same in both directions, so the ratio alone would accept a colour that
        // is darker than the ground. The luminance test rules that out.
        if (luminance (c) > luminance (g) && pocketGearContrast (c, g) >= ratio)
            break;
        c = towardsWhite (c, 0.08f);
    }
    return c;
}

// Readable ink on a fill: the lighter candidate when white contrasts more.
juce::Colour inkOn (juce::Colour fill, juce::Colour lightInk, juce::Colour darkInk)
{
    // The choice is made with plain white and 0xff141210, not with the two inks passed in, whose
    // own contrast is not measured. The switch lies at a fill luminance of about 0.19, and a tie
    // gives the dark ink.
    return pocketGearContrast (juce::Colours::white, fill) > pocketGearContrast (juce::Colour (0xff141210), fill)
               ? lightInk
               : darkInk;
}
} // namespace

// The weights add up to 1, so the result runs from 0 for black to 1 for white. Alpha plays no
// part: a translucent colour is measured as if it were opaque.
float luminance (juce::Colour c)
{
    return 0.2126f * linear (c.getFloatRed()) + 0.7152f * linear (c.getFloatGreen()) + 0.0722f * linear (c.getFloatBlue());
}

// Takes the second colour as a luminance already worked out, which spares a caller that tests many
// colours against one ground from computing it again.
float contrastAgainst (juce::Colour c, float other)
{
    const float l = luminance (c);
    return (std::max (l, other) + 0.05f) / (std::min (l, other) + 0.05f);
}

// The blend moves alpha along with the channels, so a translucent colour also grows more opaque. A
// caller that must keep the alpha has to put it back itself.
juce::Colour towardsWhite (juce::Colour c, float t) { return c.interpolatedWith (juce::Colours::white, t); }
juce::Colour towardsBlack (juce::Colour c, float t) { return c.interpolatedWith (juce::Colours::black, t); }

// Callers pass shifted hues and scaled saturations that can leave 0 to 1. The hue wraps round,
// while saturation and brightness stop at the ends. The result is opaque.
juce::Colour hsb (float h, float s, float b)
{
    return juce::Colour::fromHSV (wrapHue (h), juce::jlimit (0.0f, 1.0f, s), juce::jlimit (0.0f, 1.0f, b), 1.0f);
}

// Blends the stored channels directly and gives an opaque colour whatever alpha a and b have. With
// t at 0 the result has a's channels, with t at 1 it has b's.
juce::Colour mix (juce::Colour a, juce::Colour b, float t)
{
    const auto channel = [t] (juce::uint8 x, juce::uint8 y)
    {
        // Rounded to the nearest step: from 22 to 68 with t = 0.22 gives 32.12, so 32. The clamp
        // keeps a t outside 0 to 1 from wrapping the byte.
        const float v = (float) x + t * ((float) y - (float) x);
        return (juce::uint8) juce::jlimit (0L, 255L, std::lrint (v));
    };
    return juce::Colour (channel (a.getRed(), b.getRed()), channel (a.getGreen(), b.getGreen()),
                         channel (a.getBlue(), b.getBlue()));
}

// Derives four mixer and sampler colours from one accent. Hue follows the accent by small offsets
// and saturation scales with it, while brightness is fixed, so a dark accent does not darken them.
// The divisor 0.7 is the saturation of 0xff3fd2c7, (210 - 63) / 210; for that accent the factors
// before it apply unchanged.
void applyAccentShades (ThemeColors& t, juce::Colour accent)
{
    const float h = accent.getHue(), s = accent.getSaturation();
    t.mixerNoteFxRow = hsb (h + 0.012471616f, s * 0.46551725f / 0.7f, 0.22745098f);
    // A copy, so the line above has to run first.
    t.samplerSliceBlack = t.mixerNoteFxRow;
    t.mixerArcUnlit = hsb (h - 0.013844132f, s * 0.40425533f / 0.7f, 0.18431373f);
    t.samplerSliceWhite = hsb (h - 0.0073696375f, s * 0.18025751f / 0.7f, 0.9137255f);
}
} // namespace tes::themes

using namespace tes::themes;

// The ratio runs from 1 for equal luminance to 1.05 / 0.05 = 21 for black against white, and the
// order of the arguments does not matter. The added 0.05 also keeps the divisor above zero when
// one colour is black.
float pocketGearContrast (juce::Colour a, juce::Colour b)
{
    const float la = luminance (a), lb = luminance (b);
    return (std::max (la, lb) + 0.05f) / (std::min (la, lb) + 0.05f);
}

// Returns, in order, the main ink, a face for that ink to stand on, a deeper variant of the face,
// a dimmed ink and an edge colour. Callers pick them by index, so the order must stay.
std::array<juce::Colour, 5> pocketGearBandInks (juce::Colour band)
{
    // Light or dark is decided once, and both helpers follow it: away moves towards the side of
    // the main ink, back moves to the opposite side.
    const bool light = luminance (band) > 0.45f;
    const auto away = [light] (juce::Colour c, float t) { return light ? towardsBlack (c, t) : towardsWhite (c, t); };
    const auto back = [light] (juce::Colour c, float t) { return light ? towardsWhite (c, t) : towardsBlack (c, t); };

    std::array<juce::Colour, 5> ink;
    ink[0] = juce::Colour (light ? 0xff141210 : 0xfff7f7f9);
    ink[1] = away (band, 0.16f);
    // The face starts 16% towards the ink, which costs contrast, and is moved back until the ink
    // reads at 5.2. For the band 0xff0f7e3e the light ink starts at about 3.6 and three steps take
    // it past the limit. The cap of 18 bounds the loop.
    for (int i = 0; i < 18 && pocketGearContrast (ink[0], ink[1]) < 5.2f; ++i)
        ink[1] = back (ink[1], 0.08f);
    ink[2] = back (ink[1], 0.12f);
    ink[3] = ink[0].interpolatedWith (ink[1], 0.38f);
    // Taken from the band itself, so the adjustment of the face above does not shift the edge.
    ink[4] = away (band, 0.30f);
    return ink;
}

// Recolours a fixed set of greens for another panel. Entry 0 is the panel made opaque, 1 to 4 are
// light and dark faces, and 5 to 7 are inks that must read on page.
std::array<juce::Colour, 8> pocketGearPanelTones (juce::Colour panel, juce::Colour page)
{
    const juce::Colour reference (0xff056127);
    const float hR = reference.getHue(), sR = reference.getSaturation(), bR = reference.getBrightness();
    const float hP = panel.getHue(), sP = panel.getSaturation(), bP = panel.getBrightness();

    // Hue, saturation and brightness of each face as it looks on the reference panel. The first
    // row is 0xff45a873: brightness 168 / 255 = 0.6588, saturation (168 - 69) / 168 = 0.5893.
    // buildPocketGear writes these greens as literals, so a change here does not reach that theme.
    static constexpr float faces[4][3] = { { 0.4107744f, 0.58928573f, 0.65882355f },
                                           { 0.3966667f, 0.96153843f, 0.20392157f },
                                           { 0.407173f, 0.632f, 0.49019608f },
                                           { 0.40517244f, 0.9508197f, 0.23921569f } };
    static constexpr juce::uint32 inks[3] = { 0xffdff2e5, 0xffa9d4b8, 0xff6bcf93 };

    std::array<juce::Colour, 8> tone;
    tone[0] = panel.withAlpha ((juce::uint8) 0xff);
    // The hue moves by the difference between panel and reference, while saturation and brightness
    // scale by their ratio. A panel equal to the reference gives the table back, and a grey panel
    // gives grey faces.
    for (int i = 0; i < 4; ++i)
        tone[(size_t) i + 1] = hsb (faces[i][0] + hP - hR,
                                    sP * faces[i][1] / std::max (sR, 0.001f),
                                    bP * faces[i][2] / std::max (bR, 0.001f));
    const juce::Colour bezelGround (0xff2c2c31);
    // Entries 1 and 3 are the lighter faces and must stand out from the bezel ground; a very dark
    // panel would otherwise scale them down into it. The dark faces, 2 and 4, are left as scaled.
    tone[1] = lift (tone[1], bezelGround, 1.5f);
    tone[3] = lift (tone[3], bezelGround, 1.5f);
    for (int i = 0; i < 3; ++i)
    {
        const juce::Colour d (inks[i]);
        // Inks keep their own brightness instead of scaling with the panel's, and are then lifted
        // until they reach 4.5 on the page colour.
        tone[(size_t) i + 5] = lift (hsb (d.getHue() - hR + hP, d.getSaturation() * sP / std::max (sR, 0.001f), d.getBrightness()),
                                     page, 4.5f);
    }
    return tone;
}

ThemeColors buildWireframe()
{
    ThemeColors t;
    t.id = "wireframe";
    t.displayName = "Wireframe";
    t.fontFamily = "Arial";
    t.trackColourPresets = defaultTrackColourPresets();
    // A drawing theme: square corners everywhere, chips included.
    t.radius = { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };

    // Black ink for the whole drawing range first; the lighter fills follow.
    const auto& reg = themeTokenRegistry();
    // The range follows registry order, not the order of the struct. A token registered between
    // these two turns black here unless a later list sets it, and moving either end changes which
    // tokens are covered.
    const int from = registryIndex (&ThemeColors::borderSubtle), to = registryIndex (&ThemeColors::toolbarButtonText);
    for (int i = from; i <= to; ++i)
    {
        // The skipped tokens keep the defaults that ThemeColors gives them.
        const auto f = reg[(size_t) i].field;
        if (juce::String (reg[(size_t) i].name).startsWith ("waveStyle") || f == &ThemeColors::titlebarStripe)
            continue;
        t.*f = juce::Colours::black;
    }
    using T = ThemeColors;
    setAll (t, 0xff000000, { &T::buttonIconText, &T::miniCircleText, &T::titlebarLogoText, &T::tabInactiveText,
                             &T::pianoKeyBlack, &T::inputText, &T::inputBorder });
    // Has to come after the loop above, which would otherwise paint over those of these fills that
    // lie in its range.
    setAll (t, 0xffffffff, { &T::surfaceCanvas, &T::surfaceBase, &T::surfaceRaised, &T::surfaceElevated, &T::surfaceOverlay,
                             &T::surfaceSunken, &T::surfaceFolder, &T::textOnAccent, &T::textInverse, &T::textOnState,
                             &T::meterBackground, &T::meterSilent, &T::controlThumb, &T::buttonSecondaryBg,
                             &T::buttonDangerBg, &T::armOffBg, &T::monitorBg, &T::buttonToggledText, &T::buttonIconBg,
                             &T::tabActiveText, &T::titlebarBg, &T::toolbarBg, &T::toolbarButtonBg, &T::miniCircleBg,
                             &T::titlebarLogoBg, &T::tabStripBg, &T::inputBackground, &T::pianoKeyWhite, &T::stripBusBg,
                             &T::stripMasterBg, &T::stepFillOffBg, &T::stepRecOffBg, &T::stepComboBg });
    // Black at 10/255, about 4%, so the surface under the row shows through.
    setAll (t, 0x0a000000, { &T::surfaceAltRow, &T::pianoAltRow });
    setAll (t, 0xffdedede, { &T::surfaceSelected, &T::surfaceFolderSelected, &T::controlTrack, &T::pianoGridSnap });
    setAll (t, 0xffefefef, { &T::surfaceListHovered, &T::effectBypassedBg });
    setAll (t, 0xffb0b0b0, { &T::textDisabled, &T::inputPlaceholder });
    setAll (t, 0xff909090, { &T::accentSubtle, &T::timelineFadeOverlay });
    setAll (t, 0xff777777, { &T::meterRms });
    return t;
}

ThemeColors buildPocketGear()
{
    using T = ThemeColors;
    // Tokens not set below stay as Wireframe leaves them, mostly plain black or white, so a token
    // added there may need a dark value here too.
    ThemeColors t = buildWireframe();
    t.id = "pocket-gear";
    t.displayName = "Pocket Gear";

    // The inks are worked out from this green, while toolbarBandBg is set to 0xff0a562a near the
    // end. Changing one does not move the other.
    const auto ink = pocketGearBandInks (juce::Colour (0xff0f7e3e));
    t.toolbarText = t.toolbarButtonText = ink[0];
    t.toolbarButtonBg = ink[1];
    t.toolbarTextDim = ink[3];
    t.toolbarButtonEdge = t.displayBorder = ink[4];
    t.toolbarBg = juce::Colour (0xff0c0c0e);
    t.toolbarButtonActiveBg = juce::Colour (0xff3fd2c7);

    const juce::Colour darkInk (0xff141210);
    // Reads toolbarButtonActiveBg, so that must be set first. The teal has a luminance of about
    // 0.51: white reaches only about 1.9 on it and the dark ink about 10, so dark is chosen.
    t.toolbarButtonActiveText = pocketGearContrast (juce::Colours::white, t.toolbarButtonActiveBg)
                                        <= pocketGearContrast (darkInk, t.toolbarButtonActiveBg)
                                    ? darkInk
                                    : juce::Colours::white;
    // Both inks are picked from the dialog fills as they stand at this point. An assignment to
    // dialogBand or dialogAccent further down would leave them chosen for the old fill.
    t.dialogBandInk = inkOn (t.dialogBand, juce::Colour (0xfff2f7fa), darkInk);
    t.dialogAccentInk = inkOn (t.dialogAccent, juce::Colour (0xfff2f7fa), darkInk);

    // The anchors of the palette.
    setAll (t, 0xff101214, { &T::surfaceCanvas, &T::surfaceBase, &T::surfaceOverlay, &T::surfaceFolder, &T::textOnAccent,
                             &T::textInverse, &T::textOnState, &T::buttonSecondaryBg, &T::buttonDangerBg,
                             &T::buttonToggledText, &T::buttonIconBg, &T::browserPanelBg, &T::timelineHeaderBg,
                             &T::tabStripBg, &T::stripBusBg, &T::stripMasterBg });
    setAll (t, 0xff23262a, { &T::surfaceRaised, &T::surfaceElevated, &T::browserChipBg, &T::timelineRowRule, &T::timelineHeaderCard });
    setAll (t, 0xff0d0f11, { &T::surfaceSunken, &T::browserWellBg, &T::browserSearchBg, &T::timelineLabelLaneBg,
                             &T::timelineKeySunkFace, &T::inputBackground });
    setAll (t, 0xff35353b, { &T::borderSubtle, &T::borderDivider, &T::borderDefault, &T::timelineClipPillEdge, &T::inputBorder });
    setAll (t, 0xff3a3e44, { &T::surfaceSelected, &T::surfaceFolderSelected, &T::browserChipEdge, &T::timelineCardLite, &T::mixerKnobFace });
    setAll (t, 0xffe8e8ec, { &T::textPrimary, &T::textSecondary, &T::textLabel, &T::borderStrong, &T::borderFocus,
                             &T::borderDanger, &T::textAccent, &T::textAccentWarm, &T::textDanger, &T::textRecording,
                             &T::textSuccess, &T::textBadge, &T::textOffState, &T::iconPrimary, &T::iconSecondary,
                             &T::iconAccentWarm, &T::iconGreen, &T::iconPurple, &T::iconDanger, &T::buttonPrimaryBg,
                             &T::buttonSecondaryText, &T::buttonToggledBg, &T::buttonIconText, &T::timelineClipNameInk,
                             &T::inputText, &T::pianoKeyWhite });
    setAll (t, 0xffa9a9b3, { &T::textTertiary, &T::textLabelDim });
    setAll (t, 0xff6a6a74, { &T::textDisabled, &T::inputPlaceholder });
    setAll (t, 0xff3fd2c7, { &T::toolbarButtonActiveBg, &T::browserWave, &T::timelinePlayhead });
    setAll (t, 0xff0b0b0d, { &T::displayBg, &T::timelineLaneGround, &T::rollWellBg, &T::mixerLcdBg, &T::collabWell });
    setAll (t, 0xff1a1d20, { &T::browserPageFace, &T::mixerStripFace });
    setAll (t, 0xffee352e, { &T::signalDanger, &T::collabPoor, &T::collabRecord });
    // Two of these are washes over whatever lies beneath: browserSelBg at 20/255 and browserHover
    // at 13/255. The rest are opaque.
    set (t, { { &T::displayText, 0xfff2f2f4 }, { &T::displayTextDim, 0xff8a8a92 },
              { &T::browserFg, 0xffcfcfd6 }, { &T::browserFgEmph, 0xfff2f7fa }, { &T::browserFgDim, 0xff8b8b96 },
              { &T::browserFgFaint, 0xff6f6f78 }, { &T::browserSelBg, 0x143fd2c7 }, { &T::browserHover, 0x0dffffff },
              { &T::browserSelFg, 0xffffffff }, { &T::timelineLaneBg, 0xff1d2023 },
              { &T::browserTabSunkenFace, 0xff056127 }, { &T::browserFaceLite, 0xff45a873 },
              { &T::browserFaceDark, 0xff023415 }, { &T::browserWellBezelLite, 0xff2e7d51 },
              { &T::browserWellBezelDark, 0xff033d1c }, { &T::browserPanelInk, 0xffdff2e5 },
              { &T::browserPanelInkDim, 0xffa9d4b8 }, { &T::browserCountInk, 0xff6bcf93 },
              { &T::browserFaceInk, 0xffe8eaed }, { &T::signalRecord, 0xffef5350 } });

    // The rest of the band, browser, timeline, roll, mixer and co-editing
    // surfaces: neutral dark greys, light inks and the teal accent.
    set (t, { { &T::browserFgFolder, 0xffdcdce2 }, { &T::browserRule, 0xff2a2d31 }, { &T::browserAccent, 0xff3fd2c7 },
              { &T::browserAccentDim, 0xff2a8f88 }, { &T::browserFolderIcon, 0xffa9a9b3 },
              { &T::browserFolderIconOpen, 0xff3fd2c7 },
              { &T::timelineLaneZebra, 0xff202327 }, { &T::timelineGridBar, 0xff3a3e44 }, { &T::timelineGridBeat, 0xff2a2d31 },
              { &T::timelineRulerBg, 0xff16181b }, { &T::timelineRulerInk, 0xffa9a9b3 }, { &T::timelineCardSel, 0xff2f5f5b },
              { &T::timelineLoopOn, 0xff3fd2c7 }, { &T::timelinePunchOn, 0xffef5350 }, { &T::timelineCorner, 0xff16181b },
              { &T::timelinePunchEdge, 0xffb23a38 }, { &T::timelineMarkerInk, 0xffe5d3af }, { &T::timelineCardDark, 0xff16181b },
              { &T::timelineClipInkDark, 0xff141210 }, { &T::timelineClipInkLight, 0xfff2f2f4 },
              { &T::timelineClipSheen, 0x1affffff },
              { &T::rollPlate, 0xff16181b }, { &T::rollWellLite, 0xff2a2d31 }, { &T::rollWellDark, 0xff060708 },
              { &T::rollFace, 0xff23262a }, { &T::rollFaceLite, 0xff35383d }, { &T::rollFaceDark, 0xff141619 },
              { &T::rollKeyIvory, 0xffe8e8ec }, { &T::rollKeySharp, 0xff1a1c1f }, { &T::rollKeyInk, 0xff6a6a74 },
              { &T::rollLaneBg, 0xff1d2023 }, { &T::rollHairline, 0xff2c2f34 }, { &T::rollInkBright, 0xfff2f2f4 },
              { &T::automationInk, 0xff3fd2c7 },
              { &T::mixerBusFace, 0xff1e2226 }, { &T::mixerHeadroom, 0xffee352e }, { &T::mixerWarm, 0xffe6a53a },
              { &T::mixerMeterGreen, 0xff3ddc84 }, { &T::mixerHintInk, 0xff8b8b96 }, { &T::mixerKnobLite, 0xff55595f },
              { &T::samplerKeyWhite, 0xffe8e8ec }, { &T::samplerKeyBlack, 0xff141619 },
              { &T::padSocket, 0xff0d0f11 }, { &T::padHintInk, 0xff8b8b96 }, { &T::padFaceInk, 0xffe8e8ec },
              { &T::padArcUnlit, 0xff2a2d31 }, { &T::mixerKnobWell, 0xff0d0f11 }, { &T::mixerKnobDomeLite, 0xff5a5e65 },
              { &T::mixerKnobDomeMid, 0xff3a3e44 }, { &T::mixerKnobDomeDark, 0xff1e2125 }, { &T::mixerKnobCapOff, 0xff6a6a74 },
              { &T::timelineClipBand, 0xff2a2d31 }, { &T::timelineClipBandRule, 0xff3a3e44 },
              { &T::timelineFieldInk, 0xffa9a9b3 }, { &T::timelineRowTick, 0xff35353b },
              { &T::timelineClipOffline, 0xff4a4a52 }, { &T::timelineClipPillText, 0xffe8e8ec },
              { &T::timelineClipPillValue, 0xff3fd2c7 }, { &T::timelineClipSlabEdge, 0xff0b0b0d },
              { &T::timelineClipSelEdge, 0xfff2f7fa }, { &T::timelineRecBody, 0xff4a1f22 },
              { &T::timelineRecEdge, 0xffef5350 }, { &T::timelineRecInk, 0xffffd9d8 }, { &T::timelineRecWave, 0xffef5350 },
              { &T::tabInactiveText, 0xffa9a9b3 }, { &T::pianoKeyBlack, 0xff141619 }, { &T::pianoGridSnap, 0xff3a3e44 },
              { &T::pianoAltRow, 0x0affffff }, { &T::effectBypassedBg, 0xff2a2d31 },
              { &T::seqLaneA, 0xff3fd2c7 }, { &T::seqLaneB, 0xffe6a53a }, { &T::seqLaneC, 0xffb07fd0 },
              { &T::seqLaneD, 0xff5aa8e8 }, { &T::seqRailWellSel, 0xff2f5f5b }, { &T::seqChokeB, 0xffef5350 },
              { &T::collabWellText, 0xffcfcfd6 }, { &T::collabDim, 0xff8b8b96 }, { &T::collabDimmer, 0xff6f6f78 },
              { &T::collabUnlitBar, 0xff2a2d31 }, { &T::collabGood, 0xff3ddc84 }, { &T::collabFair, 0xffe6a53a },
              { &T::collabPresence1, 0xff3fd2c7 }, { &T::collabPresence2, 0xffe6a53a }, { &T::collabPresence3, 0xffb07fd0 },
              { &T::collabPresence4, 0xff5aa8e8 }, { &T::collabPresence5, 0xffef7fb0 }, { &T::collabPresence6, 0xff9cd35a } });
    // Sets the four derived tokens, which the tables above leave out. The accent is a literal that
    // these tables repeat, so a new accent has to be changed in each place.
    applyAccentShades (t, juce::Colour (0xff3fd2c7));

    t.toolbarBandBg = juce::Colour (0xff0a562a);
    t.skylightBars = 1;
    t.chipRadius = 0.0f;
    t.panelMenus = 2.0f;
    t.radius = { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    return t;
}

ThemeColors buildPocketGearHighContrast()
{
    ThemeColors t = buildPocketGear();
    t.id = "pocket-gear-hc";
    t.displayName = "Pocket Gear (high contrast)";

    using T = ThemeColors;
    struct Row
    {
        // An initializer_list is only a view of its elements. They last as long as rows because
        // rows is brace-initialised in place; a Row kept beyond this function would point at dead
        // storage.
        std::initializer_list<juce::Colour T::*> tokens;
        juce::Colour T::* background;
        float ratio;
    };
    // Text is held to 7, disabled and dimmer inks and the toolbar's dim text to 4.5, lines and
    // borders to 3. No background is also listed as a token, so the rows do not affect one another
    // and can stand in any order.
    const Row rows[] = {
        { { &T::textPrimary, &T::textSecondary, &T::textTertiary, &T::textLabel, &T::textLabelDim, &T::textOffState, &T::rulerText },
          &T::surfaceRaised, 7.0f },
        { { &T::timelineRulerInk }, &T::timelineRulerBg, 7.0f },
        { { &T::browserFg, &T::browserFgDim, &T::browserFgFolder, &T::browserPanelInkDim, &T::tabInactiveText,
            &T::mixerHintInk, &T::padHintInk, &T::collabDim, &T::collabWellText, &T::inputText,
            &T::buttonSecondaryText, &T::iconSecondary },
          &T::surfaceRaised, 7.0f },
        { { &T::displayTextDim }, &T::displayBg, 7.0f },
        { { &T::toolbarTextDim }, &T::toolbarBandBg, 4.5f },
        { { &T::textDisabled, &T::inputPlaceholder, &T::browserFgFaint, &T::collabDimmer }, &T::surfaceRaised, 4.5f },
        { { &T::borderSubtle, &T::borderDivider, &T::borderDefault, &T::controlBorder, &T::inputBorder,
            &T::timelineRowRule, &T::browserRule, &T::browserChipEdge, &T::rollHairline },
          &T::surfaceBase, 3.0f },
    };
    for (const auto& row : rows)
    {
        for (auto token : row.tokens)
        {
            const auto c = t.*token, bg = t.*(row.background);
            // The loop below can only lighten. A token darker than its background would lose
            // contrast on the way up, so it keeps its colour, as does a fully transparent one.
            if (c.getAlpha() == 0 || ! (luminance (c) > luminance (bg)))
                continue;
            // Worked on as an opaque copy because the blend would change the alpha too; the
            // token's own alpha goes back on at the end. The ratio is therefore that of the opaque
            // colour.
            auto opaque = c.withAlpha ((juce::uint8) 0xff);
            // textDisabled, 0xff6a6a74, starts at about 2.8 on 0xff23262a and is lightened until
            // it passes 4.5. A token that already reaches its ratio takes no step.
            for (int i = 0; i < 40 && pocketGearContrast (opaque, bg) < row.ratio; ++i)
                opaque = towardsWhite (opaque, 0.08f);
            t.*token = opaque.withAlpha (c.getAlpha());
        }
    }
    return t;
}

ThemeColors buildTransitNight()
{
    using T = ThemeColors;
    // Not based on Wireframe: a token not set below keeps its ThemeColors default.
    ThemeColors t;
    t.id = "transit-night";
    t.displayName = "Transit Night";
    t.fontFamily = "Arial";
    t.trackColourPresets = defaultTrackColourPresets();
    t.radius = { 2.0f, 4.0f, 14.0f, 6.0f, 8.0f, 10.0f };
    t.strongText = true;
    t.chipStyle = true;
    t.shadow.softness = 1.0f;
    t.glow.strength = 0.5f;

    // The surfaces further down are blends along the line from base to edge, so changing these two
    // shifts the whole ladder.
    const juce::Colour accent (0xffd9785f), base (0xff16171d), edge (0xff444652), black (0xff000000), white (0xffffffff);

    setAll (t, 0xfff0f0ec, { &T::textPrimary, &T::controlThumb, &T::buttonSecondaryText, &T::buttonIconBg, &T::titlebarText,
                             &T::toolbarText, &T::toolbarButtonText, &T::inputText });
    setAll (t, 0xffe6e6e2, { &T::borderStrong, &T::iconPrimary });
    setAll (t, 0xffee352e, { &T::borderDanger, &T::signalDanger, &T::signalRecord, &T::meterPeak, &T::buttonDangerBg, &T::armOn });
    setAll (t, 0xff111111, { &T::textOnAccent, &T::meterPeakHold, &T::buttonToggledText, &T::buttonIconText,
                             &T::miniCircleText, &T::titlebarLogoText });
    setAll (t, 0xff00933c, { &T::paletteGreen, &T::signalSafe, &T::meterSafe, &T::iconGreen });
    // Two entries carry alpha: surfaceAltRow is white at 10/255 and tabInactiveText white at
    // 179/255, about 70%, so both take on some of the colour beneath.
    set (t, { { &T::textSecondary, 0xffb5b5af }, { &T::textTertiary, 0xff8b8b85 }, { &T::textDisabled, 0xff5f5f5a },
              { &T::textInverse, 0xff141519 }, { &T::titlebarBg, 0xff000000 }, { &T::surfaceAltRow, 0x0affffff },
              { &T::tabInactiveText, 0xb3ffffff }, { &T::miniCircleBg, 0xffe9e9e5 }, { &T::inputPlaceholder, 0xff7a7a74 },
              { &T::pianoKeyWhite, 0xffe2e2de } });

    // Warm light greys for the remaining inks, saturated signal colours.
    set (t, { { &T::textLabel, 0xffc8c8c2 }, { &T::textLabelDim, 0xff9a9a94 }, { &T::textOnState, 0xff111111 },
              { &T::textDanger, 0xffff6b5e }, { &T::textRecording, 0xffff5147 }, { &T::textSuccess, 0xff3fbf6e },
              { &T::textOffState, 0xff9a9a94 }, { &T::accentHover, 0xffe38c75 }, { &T::accentActive, 0xffc4634b },
              { &T::accentSubtle, 0xff6e4a42 }, { &T::accentWarm, 0xffe8a25f },
              { &T::paletteBlue, 0xff0039a6 }, { &T::paletteYellow, 0xfffccc0a }, { &T::palettePink, 0xffe77fb0 },
              { &T::paletteMauve, 0xffb07fd0 }, { &T::paletteTeal, 0xff00a1a1 }, { &T::paletteSky, 0xff4fa8e0 },
              { &T::paletteFlamingo, 0xfff08c8c }, { &T::paletteOrange, 0xffff6319 }, { &T::paletteSapphire, 0xff2850ad },
              { &T::paletteLavender, 0xffa7a9e8 },
              { &T::signalCaution, 0xfffccc0a }, { &T::signalHot, 0xffff6319 }, { &T::signalClip, 0xffff1f1f },
              { &T::signalInfo, 0xff4fa8e0 }, { &T::meterCaution, 0xfffccc0a }, { &T::meterHot, 0xffff6319 },
              { &T::meterRms, 0xff7fc89a }, { &T::meterGrFill, 0xffe8a25f },
              { &T::iconSecondary, 0xffb5b5af }, { &T::iconAccentWarm, 0xffe8a25f }, { &T::iconPurple, 0xffb07fd0 },
              { &T::iconDanger, 0xffee352e }, { &T::muteOn, 0xfffccc0a }, { &T::soloOn, 0xff4fa8e0 },
              { &T::armOffBg, 0xff3b3d47 }, { &T::monitorText, 0xfff0f0ec }, { &T::tabActiveText, 0xff111111 },
              { &T::rulerText, 0xffb5b5af } });

    setAll (t, accent.getARGB(), { &T::accentPrimary, &T::accentGhost, &T::accentSelection, &T::borderFocus, &T::textAccent,
                                   &T::textBadge, &T::controlFill, &T::signalPlayback, &T::tabActiveBg,
                                   &T::buttonToggledBg, &T::titlebarLogoBg });
    t.textAccentWarm = juce::Colour (0xffe8e2d4);

    // Like setAll, but takes a Colour, so a computed blend can be passed without going through its
    // ARGB value.
    const auto mixes = [&t] (juce::Colour c, std::initializer_list<juce::Colour T::*> fields)
    {
        for (auto f : fields)
            t.*f = c;
    };
    mixes (base, { &T::surfaceCanvas });
    // A larger share of edge gives a lighter surface: base 0.22, raised 0.42, elevated 0.68,
    // overlay edge itself. For raised, red is 22 + 0.42 * 46 = 41, and the whole colour
    // 0xff292b33. The steps must keep rising for the layers to stay apart.
    mixes (mix (base, edge, 0.22f), { &T::surfaceBase });
    mixes (mix (base, edge, 0.42f), { &T::surfaceRaised });
    mixes (mix (base, edge, 0.68f), { &T::surfaceElevated, &T::meterBackground, &T::pianoGridSnap, &T::effectBypassedBg, &T::stepFillOffBg });
    mixes (edge, { &T::surfaceOverlay, &T::meterSilent, &T::controlTrack });
    mixes (mix (base, black, 0.28f), { &T::surfaceSunken });
    // The accent goes over an already lightened surface, rounded once per mix: red goes from 22 to
    // 46, then 12% towards 217, which is 67. The result is 0xff43383e.
    mixes (mix (mix (base, edge, 0.52f), accent, 0.12f), { &T::surfaceSelected });
    mixes (mix (base, edge, 0.10f), { &T::surfaceFolder, &T::pianoAltRow });
    mixes (mix (mix (base, edge, 0.58f), accent, 0.12f), { &T::surfaceFolderSelected });
    mixes (mix (base, edge, 0.34f), { &T::surfaceListHovered, &T::inputBackground, &T::monitorBg });
    mixes (mix (base, edge, 0.30f), { &T::borderSubtle });
    mixes (mix (base, edge, 0.85f), { &T::borderDivider });
    // Lighter than edge, the lightest plain surface, so these borders still show on an overlay.
    mixes (mix (edge, white, 0.14f), { &T::borderDefault, &T::controlBorder, &T::inputBorder });
    mixes (mix (base, black, 0.40f), { &T::toolbarBg, &T::tabStripBg });
    mixes (mix (base, edge, 0.80f), { &T::buttonSecondaryBg, &T::buttonPrimaryBg, &T::toolbarButtonBg, &T::stepComboBg });
    mixes (mix (edge, white, 0.08f), { &T::timelineFadeOverlay });
    mixes (mix (base, black, 0.50f), { &T::pianoKeyBlack });
    mixes (mix (base, edge, 0.16f), { &T::stripBusBg });
    // The master strip is lighter than the bus strip, 0.26 against 0.16, and has 10% violet mixed
    // in to tell the two apart.
    mixes (mix (mix (base, edge, 0.26f), juce::Colour (0xffb07fd0), 0.10f), { &T::stripMasterBg });
    // The same step as stepFillOffBg with 16% red added, so the two switched-off buttons differ in
    // tint.
    mixes (mix (mix (base, edge, 0.68f), juce::Colour (0xffff5147), 0.16f), { &T::stepRecOffBg });
    return t;
}
