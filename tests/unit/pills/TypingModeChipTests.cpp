/*
 * Tests TypingModeChip without any plugin window: its faces, its two modes, its handling of
 * presses, its visibility, the list of live chips and its painting. A new chip is the typing chip
 * in the on mode; makeResetKey, makeBypassKey, makeSavePresetKey, setLabels and setIcons then
 * change the face, and setMode picks which half of it shows. Mouse handlers and paint are called
 * directly, so no event loop is needed. Time is the one outside input, as a press soon after
 * placement is dropped.
 */
#include "pills/PillIcons.h"
#include "pills/PillLook.h"
#include "pills/TypingModeChip.h"

#include "unit/themes/ThemeTestSupport.h"
#include "unit/GuiSuite.h"

#include <algorithm>

using tes::test::LoggedManager;
using tes::test::SettingsFolder;
namespace icons = tes::pills::icons;

namespace
{
class TypingModeChipTest : public tes::test::GuiSuite
{
};

// The chips paint with the built-in theme of an empty settings folder, not
// with whatever the user running the tests has chosen.
struct DefaultTheme
{
    // The three members are built in this order, each from the one before, and destroyed in
    // reverse: the theme source goes before its manager, and the manager before its folder.
    SettingsFolder folder;
    LoggedManager logged { folder.path() };
    tes::pills::ScopedThemeSource source { *logged.manager };
};

// A left-button event at 10, 10, inside the chip, with the chip as both the current and the
// original component. The hover tests reuse it for enter and exit.
juce::MouseEvent pressOn (TypingModeChip& chip)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 10.0f },
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &chip, &chip, now, { 10.0f, 10.0f }, now, 1, false);
}

// Paints the chip alone into a cleared image of its own size, so pixels it leaves out stay
// transparent.
juce::Image painted (TypingModeChip& chip)
{
    juce::Image image (juce::Image::ARGB, chip.getWidth(), chip.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    chip.paint (g);
    return image;
}

struct Pixels
{
    int drawn = 0;    // not fully transparent
    int distinct = 0; // colours among them
};

// Sorting brings equal colours together so that unique can count them: red, blue, red gives drawn
// 3 and distinct 2.
Pixels pixelsOf (const juce::Image& image)
{
    Pixels p;
    std::vector<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getAlpha() != 0)
            {
                ++p.drawn;
                colours.push_back (c.getARGB());
            }
    std::sort (colours.begin(), colours.end());
    p.distinct = (int) (std::unique (colours.begin(), colours.end()) - colours.begin());
    return p;
}

// Walks the size of a and reads b at the same places, so both must be equally large; the chips
// compared here all keep their starting size.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST_F (TypingModeChipTest, FacesOfTheSixChips)
{
    // One row holds what a chip must answer in both modes after make has been applied to a fresh
    // one. Null icons stand for a face made of labels alone.
    struct Face
    {
        const char* chip;
        std::function<void (TypingModeChip&)> make;
        const char *labelOn, *labelOff, *tipOn, *tipOff;
        const char *iconOn, *iconOff;
        bool flag;
        int kind, style;
    };
    // The style given to setLabels comes back from labelStyle: 0 for the keys-shared chip, 1 for
    // the preset pill. The bypass key is the one row with the icon flag set.
    const Face faces[] = {
        { "typing chip", [] (TypingModeChip&) {}, "Keys: Tess", "Keys: plugin",
          "Tessivar gets your keys. Click to type in the plugin",
          "The plugin gets your keys to type with. Click to give them to Tessivar", icons::pianoKeys,
          icons::computerKeyboard, false, TypingModeChip::typingKind, 2 },
        { "keys-shared chip", [] (TypingModeChip& c) { c.setLabels ("Keys shared", "Keys not shared", 0); },
          "Keys shared", "Keys not shared", "", "", nullptr, nullptr, false, TypingModeChip::plainKind, 0 },
        { "reset key", [] (TypingModeChip& c) { c.makeResetKey(); }, "Reset", "Reset", "Reset to defaults",
          "Reset to defaults", icons::reset, icons::reset, false, TypingModeChip::resetKind, 0 },
        { "bypass key", [] (TypingModeChip& c) { c.makeBypassKey(); }, "On", "Bypassed", "Click to bypass effect",
          "Effect bypassed, click to undo", icons::power, icons::power, true, TypingModeChip::bypassKind, 0 },
        { "save key", [] (TypingModeChip& c) { c.makeSavePresetKey(); }, "Save", "Save", "Save as preset",
          "Save as preset", icons::save, icons::save, false, TypingModeChip::saveKind, 1 },
        { "preset pill", [] (TypingModeChip& c) { c.setLabels ("Warm Pad *", "Warm Pad *", 1); }, "Warm Pad *",
          "Warm Pad *", "", "", nullptr, nullptr, false, TypingModeChip::plainKind, 1 },
    };
    for (const auto& f : faces)
    {
        SCOPED_TRACE (f.chip);
        TypingModeChip chip;
        f.make (chip);
        EXPECT_EQ (chip.labelFor (true), f.labelOn);
        EXPECT_EQ (chip.labelFor (false), f.labelOff);
        EXPECT_EQ (chip.tooltipFor (true), f.tipOn);
        EXPECT_EQ (chip.tooltipFor (false), f.tipOff);
        EXPECT_EQ (chip.iconFor (true), f.iconOn);
        EXPECT_EQ (chip.iconFor (false), f.iconOff);
        // Rows have either both icons or neither, so testing one of them is enough.
        EXPECT_EQ (chip.showsIcons(), f.iconOn != nullptr);
        EXPECT_EQ (chip.hasIconFlag(), f.flag);
        EXPECT_EQ (chip.kind(), f.kind);
        EXPECT_EQ (chip.labelStyle(), f.style);

        // What every chip starts as, whatever its face.
        EXPECT_TRUE (chip.getMode());
        EXPECT_EQ (chip.getBounds(), juce::Rectangle<int> (0, 0, 140, 22));
        EXPECT_FALSE (chip.isOpaque());
        // Neither tabbing nor clicking may move the keyboard focus to a chip.
        EXPECT_FALSE (chip.getWantsKeyboardFocus());
        EXPECT_FALSE (chip.getMouseClickGrabsKeyboardFocus());
        EXPECT_EQ (chip.hostWindow(), nullptr);
        EXPECT_EQ (chip.anchor, nullptr);
        for (const char* icon : { f.iconOn, f.iconOff })
            if (icon != nullptr)
            {
                // The drawings are laid out on a 256 x 256 grid. A path that is empty or reaches
                // outside it points to a damaged icon string.
                const auto bounds = BootstrapIcons::path (icon).getBounds();
                EXPECT_FALSE (bounds.isEmpty());
                EXPECT_TRUE (juce::Rectangle<float> (0, 0, 256, 256).contains (bounds)) << bounds.toString();
            }
    }
}

TEST_F (TypingModeChipTest, SetModeRepaintsOnlyOnAChange)
{
    TypingModeChip chip;
    chip.makeBypassKey();
    // Taken after makeBypassKey, so that any repaint from choosing the face is not counted.
    const int repaints = chip.repaints();

    // A new chip is already on, which makes this a repeat.
    chip.setMode (true);
    EXPECT_EQ (chip.repaints(), repaints);
    EXPECT_TRUE (chip.getMode());

    chip.setMode (false);
    EXPECT_EQ (chip.repaints(), repaints + 1);
    EXPECT_FALSE (chip.getMode());
    chip.setMode (false);
    EXPECT_EQ (chip.repaints(), repaints + 1);

    // Without a host nothing is ever placed again.
    EXPECT_EQ (chip.relayouts(), 0);
}

TEST_F (TypingModeChipTest, PlainLabelsDropIconsAndTooltips)
{
    TypingModeChip chip;
    chip.makeBypassKey();
    chip.setMode (false);
    // Called while the chip is off, on a face with icons, flag and tooltips, so everything the
    // plain face must drop is present beforehand.
    chip.setLabels ("Keys shared", "Keys not shared", 0);
    EXPECT_EQ (chip.kind(), TypingModeChip::plainKind);
    EXPECT_FALSE (chip.showsIcons());
    EXPECT_EQ (chip.iconFor (true), nullptr);
    EXPECT_EQ (chip.iconFor (false), nullptr);
    EXPECT_FALSE (chip.hasIconFlag());
    EXPECT_TRUE (chip.getTooltip().isEmpty());
    // The tooltip is looked at again in the other mode, because changing the mode sets it anew and
    // could bring an old text back.
    chip.setMode (true);
    EXPECT_TRUE (chip.getTooltip().isEmpty());
    EXPECT_EQ (chip.labelFor (false), "Keys not shared");

    // Giving the icons back keeps the labels and the plain kind.
    chip.setIcons (icons::power, icons::power, "a", "b", true);
    EXPECT_TRUE (chip.showsIcons());
    // The mode is on at this point, so the first of the two tooltips shows at once, without
    // another setMode.
    EXPECT_EQ (chip.getTooltip(), "a");
    EXPECT_EQ (chip.labelFor (true), "Keys shared");
    EXPECT_EQ (chip.kind(), TypingModeChip::plainKind);

    // One icon alone shows none.
    chip.setIcons (icons::power, nullptr, "a", "b", false);
    // Both modes need a drawing; with one missing the chip falls back to its label in both.
    EXPECT_FALSE (chip.showsIcons());
}

TEST_F (TypingModeChipTest, TooltipFollowsTheMode)
{
    struct Case
    {
        const char* chip;
        std::function<void (TypingModeChip&)> make;
        const char *on, *off;
    };
    const Case cases[] = {
        { "typing chip", [] (TypingModeChip&) {}, "Tessivar gets your keys. Click to type in the plugin",
          "The plugin gets your keys to type with. Click to give them to Tessivar" },
        { "bypass key", [] (TypingModeChip& c) { c.makeBypassKey(); }, "Click to bypass effect",
          "Effect bypassed, click to undo" },
        { "keys-shared chip", [] (TypingModeChip& c) { c.setLabels ("Keys shared", "Keys not shared", 0); }, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chip);
        TypingModeChip chip;
        c.make (chip);
        // getTooltip is what the component shows now, while tooltipFor answers for a given mode.
        // Going on, off and on again proves that the first follows each change.
        EXPECT_EQ (chip.getTooltip(), c.on);
        chip.setMode (false);
        EXPECT_EQ (chip.getTooltip(), c.off);
        chip.setMode (true);
        EXPECT_EQ (chip.getTooltip(), c.on);
    }
}

TEST_F (TypingModeChipTest, PressesWithin400msOfPlacementAreIgnored)
{
    struct Case
    {
        const char* name;
        // Left empty, notePlaced is never called, which must not count as placed just now.
        std::optional<std::uint32_t> placedAgoMs; // none: never placed
        int presses, runs;
    };
    // The limit belongs to the accepted side: an age of 400 runs the callback, less than 400 does
    // not. Time only adds to the age before the press, so the 400 row cannot fall short, and the
    // 100 row has some 300 ms to spare on a slow machine.
    const Case cases[] = {
        { "just placed", 0u, 2, 0 },
        { "placed 100 ms ago", 100u, 2, 0 },
        { "placed 400 ms ago", 400u, 1, 1 },
        { "placed 5 s ago", 5000u, 2, 2 },
        { "never placed", std::nullopt, 1, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TypingModeChip chip;
        int runs = 0;
        chip.onClick = [&runs] { ++runs; };
        // Backdates the placement instead of sleeping, which keeps the test quick.
        if (c.placedAgoMs)
            chip.notePlaced (juce::Time::getMillisecondCounter() - *c.placedAgoMs);
        for (int i = 0; i < c.presses; ++i)
        {
            const auto e = pressOn (chip);
            chip.mouseDown (e);
            // The chip acts on the press; the release does nothing.
            chip.mouseUp (e);
        }
        EXPECT_EQ (runs, c.runs);
    }
}

TEST_F (TypingModeChipTest, APressWithoutACallbackOrOneThatDestroysTheChip)
{
    TypingModeChip plain;
    // onClick is empty here, and calling an empty std::function would throw, so the chip has to
    // check first.
    plain.mouseDown (pressOn (plain));

    // The typing chip's click may close the editor and so destroy the chip.
    auto chip = std::make_unique<TypingModeChip>();
    int runs = 0;
    // The count goes up before the reset, since the reset destroys the chip and with it the
    // callback it stores.
    chip->onClick = [&] { ++runs; chip.reset(); };
    // The call goes through a reference because chip becomes null while mouseDown is still
    // running. After the callback returns, mouseDown must not touch the chip again, nor may the
    // test use target.
    auto& target = *chip;
    target.mouseDown (pressOn (target));
    EXPECT_EQ (runs, 1);
    EXPECT_EQ (chip, nullptr);
}

TEST_F (TypingModeChipTest, WithoutAHostPlacingChangesNothing)
{
    juce::Component window;
    window.setSize (400, 300);
    TypingModeChip chip, other;
    chip.setVisible (true);
    other.setVisible (true);

    // The window is a bare component that was never put on the desktop, and attaching to it leaves
    // the chip without a host. The placing calls that follow must then do nothing, for a null
    // window too.
    chip.attachTo (&window);
    EXPECT_EQ (chip.hostWindow(), nullptr);
    chip.reposition();
    TypingModeChip::relayRowOf (nullptr);
    TypingModeChip::relayRowOf (&window);
    // Bounds, parent and visibility are as they were before the calls, and the chip that was never
    // attached is checked alongside.
    for (auto* c : { &chip, &other })
    {
        EXPECT_TRUE (c->isVisible());
        EXPECT_EQ (c->relayouts(), 0);
        EXPECT_EQ (c->getBounds(), juce::Rectangle<int> (0, 0, 140, 22));
        EXPECT_EQ (c->getParentComponent(), nullptr);
        EXPECT_FALSE (c->isOnDesktop());
    }

    // Detaching a chip that was never attached hides it and places nothing.
    chip.detach();
    // Hiding does not depend on a host, and it stays with this chip: the other remains visible.
    EXPECT_FALSE (chip.isVisible());
    EXPECT_EQ (chip.relayouts(), 0);
    EXPECT_TRUE (other.isVisible());
}

TEST_F (TypingModeChipTest, EveryChipIsLiveExactlyWhileItExists)
{
    // A reference to the list itself, so each size below is the current one. Counting from before
    // tolerates chips that exist elsewhere.
    const auto& live = TypingModeChip::livePills();
    const auto before = live.size();
    auto first = std::make_unique<TypingModeChip>();
    {
        TypingModeChip second;
        ASSERT_EQ (live.size(), before + 2);
        // New chips join at the end, in the order they were made.
        EXPECT_EQ (live[before], first.get());
        EXPECT_EQ (live[before + 1], &second);
    }
    ASSERT_EQ (live.size(), before + 1);
    // The second chip took out its own entry and left the first one in place.
    EXPECT_EQ (live.back(), first.get());
    first.reset();
    EXPECT_EQ (live.size(), before);
    // A destroyed chip's entry is erased, not just set to null.
    EXPECT_TRUE (std::find (live.begin(), live.end(), nullptr) == live.end());
}

TEST_F (TypingModeChipTest, PaintDrawsTheOutlineAndTheFace)
{
    // Has to outlive every paint below, as the chips take their colours from it.
    DefaultTheme theme;
    struct Case
    {
        const char* chip;
        std::function<void (TypingModeChip&)> make;
    };
    const Case cases[] = {
        { "typing chip (icons)", [] (TypingModeChip&) {} },
        { "bypass key (icon)", [] (TypingModeChip& c) { c.makeBypassKey(); } },
        { "keys-shared chip (label)", [] (TypingModeChip& c) { c.setLabels ("Keys shared", "Keys not shared", 0); } },
        { "a label longer than the chip",
          [] (TypingModeChip& c) { c.setLabels ("A preset name far too long for this chip to hold", "x", 1); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chip);
        TypingModeChip chip;
        c.make (chip);
        for (bool mode : { true, false })
        {
            SCOPED_TRACE (mode ? "on" : "off");
            chip.setMode (mode);
            const auto plain = painted (chip);
            const auto p = pixelsOf (plain);
            // More than half of the 140 x 22 = 3080 pixels, so above 1540, must be touched.
            EXPECT_GT (p.drawn, 140 * 22 / 2);
            // A flat shape in one or two colours would fail here.
            EXPECT_GE (p.distinct, 3);

            // The face is drawn over the outline: a chip without label or
            // icon in the same mode shows the outline alone.
            TypingModeChip bare;
            // Empty labels also drop the icons that a new chip starts with, which leaves nothing
            // to draw on the outline.
            bare.setLabels ({}, {}, 0);
            bare.setMode (mode);
            EXPECT_FALSE (samePixels (plain, painted (bare))) << "no face drawn";

            chip.mouseEnter (pressOn (chip));
            EXPECT_FALSE (samePixels (painted (chip), plain)) << "hover looks the same";
            chip.mouseExit (pressOn (chip));
            // Leaving must bring back exactly the same pixels, so no trace of the hover state may
            // remain.
            EXPECT_TRUE (samePixels (painted (chip), plain));
        }
    }

    // A face differs from the other face.
    TypingModeChip chip;
    // Taken from a fresh typing chip, whose icon and label both change with the mode.
    const auto on = painted (chip);
    chip.setMode (false);
    EXPECT_FALSE (samePixels (painted (chip), on));
}
