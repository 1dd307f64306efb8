/*
 * Keeps a chip's two faces, its mode and its click callback, and paints the face the mode selects.
 * A change made while the chip has a host asks for a new placement, of the chip alone or of its
 * whole row; without a host it only asks for a repaint. A row is found by comparing hosts across
 * the list of live chips, which a chip joins in its constructor and leaves in its destructor. That
 * list has no lock, so chips belong to one thread.
 */
#include "pills/TypingModeChip.h"

#include "pills/PillIcons.h"
#include "pills/PillLook.h"
#include "themes/ThemeManager.h"

#include <algorithm>

namespace
{
constexpr std::uint32_t kPressGuardMs = 400;

std::vector<TypingModeChip*>& liveList()
{
    static std::vector<TypingModeChip*> chips;
    return chips;
}

// Classic-bar themes leave the toolbar's own inks transparent.
juce::Colour orElse (juce::Colour c, juce::Colour fallback)
{
    return c.isTransparent() ? fallback : c;
}
} // namespace

TypingModeChip::TypingModeChip()
    : labelOn ("Keys: Tess"),
      labelOff ("Keys: plugin"),
      tooltipOn ("Tessivar gets your keys. Click to type in the plugin"),
      tooltipOff ("The plugin gets your keys to type with. Click to give them to Tessivar"),
      style (2),
      iconOn (tes::pills::icons::pianoKeys),
      iconOff (tes::pills::icons::computerKeyboard)
{
    // A click on a chip must leave the keys where they were: the plugin's
    // editor or the key hook.
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setOpaque (false);
    setSize (140, 22);
    liveList().push_back (this);
}

TypingModeChip::~TypingModeChip()
{
    detach();
    auto& chips = liveList();
    chips.erase (std::remove (chips.begin(), chips.end(), this), chips.end());
}

const std::vector<TypingModeChip*>& TypingModeChip::livePills() { return liveList(); }

void TypingModeChip::setLabels (const juce::String& on, const juce::String& off, int s)
{
    // Old tooltips and icons count as a change because they are cleared below, and losing the
    // icons brings back the label, which may need another width.
    const bool changed = on != labelOn || off != labelOff || s != style || tooltipOn.isNotEmpty()
                         || tooltipOff.isNotEmpty() || iconOn != nullptr || iconOff != nullptr || iconFlag;
    labelOn = on;
    labelOff = off;
    style = s;
    tooltipOn = {};
    tooltipOff = {};
    iconOn = nullptr;
    iconOff = nullptr;
    iconFlag = false;
    chipKind = plainKind;
    tooltipWindow.reset();
    if (changed && host != nullptr)
        relayRow();
    requestRepaint();
}

void TypingModeChip::setIcons (const char* on, const char* off, const juce::String& tipOn, const juce::String& tipOff,
                               bool flag)
{
    // Icons are compared by address, not by content: the same path text in another array counts as
    // a change.
    const bool changed = on != iconOn || off != iconOff || tipOn != tooltipOn || tipOff != tooltipOff || flag != iconFlag;
    iconOn = on;
    iconOff = off;
    tooltipOn = tipOn;
    tooltipOff = tipOff;
    iconFlag = flag;
    if (changed && host != nullptr)
        relayRow();
    requestRepaint();
}

void TypingModeChip::makeResetKey()
{
    // setLabels clears icons, tooltips and kind, so it has to run first; the kind is set last. The
    // other two makers follow the same order.
    setLabels ("Reset", "Reset", 0);
    setIcons (tes::pills::icons::reset, tes::pills::icons::reset, "Reset to defaults", "Reset to defaults", false);
    chipKind = resetKind;
}

void TypingModeChip::makeBypassKey()
{
    setLabels ("On", "Bypassed", 0);
    setIcons (tes::pills::icons::power, tes::pills::icons::power, "Click to bypass effect",
              "Effect bypassed, click to undo", true);
    chipKind = bypassKind;
}

void TypingModeChip::makeSavePresetKey()
{
    setLabels ("Save", "Save", 1);
    setIcons (tes::pills::icons::save, tes::pills::icons::save, "Save as preset", "Save as preset", false);
    chipKind = saveKind;
}

void TypingModeChip::setMode (bool on)
{
    if (on == mode)
        return;
    mode = on;
    if (host != nullptr)
    {
        // Only a face with its own label text can change the chip's width.
        if (showsIcons() || labelOn == labelOff)
        {
            ++relayoutCount;
            reposition();
        }
        else
        {
            relayRow();
        }
    }
    requestRepaint();
}

// No platform layer places chips over an X11 title bar: they never get a host.
void TypingModeChip::attachTo (juce::Component*) {}

void TypingModeChip::reposition()
{
    if (host == nullptr)
        return;
    // The chip stays hidden until something shows it again; the emptied cache makes the next paint
    // measure its label anew.
    setVisible (false);
    cachedText = {};
    cachedScale = cachedWidth = 0.0f;
}

void TypingModeChip::relayRowOf (juce::Component* hostComponent)
{
    if (hostComponent == nullptr)
        return;
    // A copy: placing a chip must not be disturbed by chips coming or going.
    const auto chips = liveList();
    for (auto* chip : chips)
        if (chip->hostWindow() == hostComponent)
            chip->reposition();
}

void TypingModeChip::detach()
{
    stopTimer();
    auto* oldHost = host.getComponent();
    // Cleared before the row is laid out again, so relayRowOf no longer counts this chip among the
    // host's. A second detach finds no host and relays nothing.
    host = nullptr;
    tooltipWindow.reset();
    setVisible (false);
    if (isOnDesktop())
        removeFromDesktop();
    relayRowOf (oldHost);
}

juce::String TypingModeChip::getTooltip() { return mode ? tooltipOn : tooltipOff; }

void TypingModeChip::paint (juce::Graphics& g)
{
    const auto& manager = tes::pills::themeSource();
    const auto& t = manager.current;
    // Half a pixel off each side puts the outline on pixel centres, so a 1 px stroke stays inside
    // the component. The default 140 by 22 leaves 139 by 21.
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    if (area.isEmpty())
        return;

    // A negative chip radius means the theme's widget radius applies.
    const float corner = t.chipRadius < 0.0f ? t.radius.widget : t.chipRadius;
    const auto outline = t.chipPath (area, corner);
    auto fill = mode ? t.toolbarButtonBg : t.toolbarBg;
    if (hover)
        fill = orElse (t.toolbarButtonActiveBg, fill.brighter (0.15f));
    g.setColour (fill);
    g.fillPath (outline);
    g.setColour (hover ? orElse (t.borderFocus, t.borderStrong)
                       : (mode ? orElse (t.toolbarButtonEdge, t.borderStrong) : t.borderDefault));
    g.strokePath (outline, juce::PathStrokeType (std::max (1.0f, (float) juce::roundToInt (t.outlineWidth))));

    // An active or hovered chip takes the full ink, any other the dim one or, failing that, the
    // tertiary text colour; if the result is still transparent, the primary text colour steps in.
    const auto ink = orElse (mode || hover ? t.toolbarText : orElse (t.toolbarTextDim, t.textTertiary), t.textPrimary);
    if (showsIcons())
    {
        const float side = area.getHeight() * 0.64f;
        BootstrapIcons::draw (g, iconFor (mode), area.withSizeKeepingCentre (side, side), ink);
        return;
    }

    const auto& text = labelFor (mode);
    const auto font = tes::pills::chipFont();
    // The label is measured again only when its text or the scale changes; the width just decides
    // whether it needs an ellipsis.
    if (text != cachedText || manager.textScale != cachedScale)
    {
        cachedText = text;
        cachedScale = manager.textScale;
        cachedWidth = font.getStringWidthFloat (text);
    }
    // The side margin is a tenth of the width, at most 8: an area 139 wide loses 8 on each side
    // and keeps 123 for the label.
    const auto textArea = area.reduced (std::min (8.0f, area.getWidth() * 0.1f), 0.0f);
    g.setColour (ink);
    g.setFont (font);
    g.drawText (text, textArea, juce::Justification::centred, cachedWidth > textArea.getWidth());
}

void TypingModeChip::mouseEnter (const juce::MouseEvent&)
{
    hover = true;
    requestRepaint();
}

void TypingModeChip::mouseExit (const juce::MouseEvent&)
{
    hover = false;
    requestRepaint();
}

// The unsigned difference survives the counter's wrap: placed at 4294967200 and pressed at 100, it
// is 196 ms, so the press is ignored.
void TypingModeChip::mouseDown (const juce::MouseEvent&)
{
    // A chip that has just moved under the pointer was not aimed at.
    if (juce::Time::getMillisecondCounter() - placedAt < kPressGuardMs)
        return;
    // A copy: the click may close the editor, and this chip with it.
    if (auto click = onClick)
        click();
}

// Only chips serving as caption buttons act on release; none here do.
void TypingModeChip::mouseUp (const juce::MouseEvent&) {}

void TypingModeChip::timerCallback() { stopTimer(); }

void TypingModeChip::notePlaced (std::uint32_t millisecondCounter)
{
    placedAt = millisecondCounter;
    cachedText = {};
    cachedScale = cachedWidth = 0.0f;
}

void TypingModeChip::requestRepaint()
{
    ++repaintCount;
    repaint();
}

void TypingModeChip::relayRow()
{
    ++relayoutCount;
    relayRowOf (host.getComponent());
}
