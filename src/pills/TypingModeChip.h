#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A two-faced title-bar chip: the typing chip, the keys-shared chip, the
// bypass, reset and save keys and the preset pill. On X11 no chip is ever
// placed on screen; they still keep their labels, modes and callbacks, so
// that a platform layer placing them finds them up to date.
class TypingModeChip : public juce::Component,
                       public juce::TooltipClient,
                       public juce::Timer
{
public:
    enum Kind { typingKind = 0, resetKind = 1, bypassKind = 2, saveKind = 3, plainKind = 4 };

    TypingModeChip();
    ~TypingModeChip() override;

    std::function<void()> onClick;
    std::function<void (const juce::String&)> onLog;

    void setLabels (const juce::String& on, const juce::String& off, int style);
    void setIcons (const char* on, const char* off, const juce::String& tipOn, const juce::String& tipOff, bool flag);
    void makeResetKey();
    void makeBypassKey();
    void makeSavePresetKey();
    void setMode (bool on);

    void attachTo (juce::Component* host);
    void reposition();
    static void relayRowOf (juce::Component* host);
    void detach();

    juce::String getTooltip() override;
    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void timerCallback() override;

    // What a placing platform layer records; presses within 400 ms of it are ignored.
    void notePlaced (std::uint32_t millisecondCounter);

    bool getMode() const noexcept { return mode; }
    int kind() const noexcept { return chipKind; }
    int labelStyle() const noexcept { return style; }
    const juce::String& labelFor (bool on) const noexcept { return on ? labelOn : labelOff; }
    const juce::String& tooltipFor (bool on) const noexcept { return on ? tooltipOn : tooltipOff; }
    const char* iconFor (bool on) const noexcept { return on ? iconOn : iconOff; }
    bool showsIcons() const noexcept { return iconOn != nullptr && iconOff != nullptr; }
    bool hasIconFlag() const noexcept { return iconFlag; }
    juce::Component* hostWindow() const noexcept { return host.getComponent(); }
    // How often the chip asked for its row or itself to be placed again, and
    // was repainted: what tests read to see that a call changed nothing.
    int relayouts() const noexcept { return relayoutCount; }
    int repaints() const noexcept { return repaintCount; }
    // Every chip alive in the process.
    static const std::vector<TypingModeChip*>& livePills();

    TypingModeChip* anchor = nullptr;

private:
    void requestRepaint();
    void relayRow();

    juce::String labelOn, labelOff, tooltipOn, tooltipOff;
    int style = 0;
    const char* iconOn = nullptr;
    const char* iconOff = nullptr;
    bool iconFlag = false;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::uint32_t placedAt = 0;
    int chipKind = typingKind;
    juce::Component::SafePointer<juce::Component> host;
    bool mode = true;
    bool hover = false;
    juce::String cachedText;
    float cachedScale = 0.0f, cachedWidth = 0.0f;
    int relayoutCount = 0, repaintCount = 0;
};
