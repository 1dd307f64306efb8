#include "pills/TypingModeChip.h"

// Placeholder bodies; the chip's behaviour is being written.
TypingModeChip::TypingModeChip() {}
TypingModeChip::~TypingModeChip() {}
void TypingModeChip::setLabels (const juce::String& on, const juce::String& off, int s) { labelOn = on; labelOff = off; style = s; chipKind = plainKind; }
void TypingModeChip::setIcons (const char* on, const char* off, const juce::String& tipOn, const juce::String& tipOff, bool flag)
{
    iconOn = on; iconOff = off; tooltipOn = tipOn; tooltipOff = tipOff; iconFlag = flag;
}
void TypingModeChip::makeResetKey() { chipKind = resetKind; }
void TypingModeChip::makeBypassKey() { chipKind = bypassKind; }
void TypingModeChip::makeSavePresetKey() { setLabels ("Save", "Save", 1); chipKind = saveKind; }
void TypingModeChip::setMode (bool on) { mode = on; }
void TypingModeChip::attachTo (juce::Component*) {}
void TypingModeChip::reposition() {}
void TypingModeChip::relayRowOf (juce::Component*) {}
void TypingModeChip::detach() {}
juce::String TypingModeChip::getTooltip() { return mode ? tooltipOn : tooltipOff; }
void TypingModeChip::paint (juce::Graphics&) {}
void TypingModeChip::mouseEnter (const juce::MouseEvent&) {}
void TypingModeChip::mouseExit (const juce::MouseEvent&) {}
void TypingModeChip::mouseDown (const juce::MouseEvent&) {}
void TypingModeChip::mouseUp (const juce::MouseEvent&) {}
void TypingModeChip::timerCallback() {}
void TypingModeChip::notePlaced (std::uint32_t ms) { placedAt = ms; }
const std::vector<TypingModeChip*>& TypingModeChip::livePills() { static std::vector<TypingModeChip*> v; return v; }
void TypingModeChip::requestRepaint() {}
void TypingModeChip::relayRow() {}
