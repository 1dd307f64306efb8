#include "presets/PresetPills.h"

// Placeholder bodies; the pills' behaviour is being written.
PresetPills::PresetPills (juce::AudioPluginInstance& p) : plugin (&p) {}
PresetPills::~PresetPills() { stopTimer(); }
tes::pluginPresets::Shown& PresetPills::shown() { return tes::pluginPresets::shownFor (plugin); }
void PresetPills::syncLabel (bool) {}
void PresetPills::timerCallback() { syncLabel (false); }
juce::StringArray PresetPills::programNames() const { return {}; }
juce::PopupMenu PresetPills::buildMenu() { return {}; }
void PresetPills::showMenu() {}
void PresetPills::menuResult (int) {}
void PresetPills::pickRow (std::size_t) {}
void PresetPills::prompt (const juce::String&, const juce::String&, const juce::String&, bool, const juce::String&,
                          std::function<void (const juce::String&)>) {}
void PresetPills::promptSave() {}
void PresetPills::promptRename() {}
void PresetPills::promptDelete() {}
void PresetPills::arm() { armed = true; presetPill.setMode (true); }
void PresetPills::saveAs (const juce::String&) {}
void PresetPills::renameTo (const juce::String&) {}
void PresetPills::deleteShown() {}
TypingModeChip* PresetPills::placeAfter (juce::Component* host, TypingModeChip*) { hostWindow = host; return &saveKey; }
bool PresetPills::promptOwnsWindow (void*) const { return false; }
juce::String PresetPills::uidFor (const juce::PluginDescription&) { return {}; }
juce::String PresetPills::keyFor (const juce::PluginDescription&, const juce::String&) { return {}; }
