#pragma once

#include "pills/TypingModeChip.h"
#include "presets/PluginPresets.h"
#include "protocol/ToCoordinator.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The preset pill and the save key of the editor's title bar: the label
// names what the plugin shows, the menu lists its programs and the user's
// presets, and the prompts save, rename and delete presets. Message thread only.
class PresetPills : public juce::Timer
{
public:
    explicit PresetPills (juce::AudioPluginInstance& plugin);
    ~PresetPills() override;

    std::function<void (const tes::pluginPresets::Pick&)> onPick;
    std::function<bool (juce::MemoryBlock&)> presetStateGetter;
    std::function<void()> onRelayout;
    std::function<void (const juce::String&)> onLog;

    tes::pluginPresets::Shown& shown();
    void syncLabel (bool force);
    void timerCallback() override;
    juce::StringArray programNames() const;

    // The menu the pill's click shows, and its rows (entries) as it was built.
    juce::PopupMenu buildMenu();
    // That menu for these rows, `ticked` the row shown (-1 none), with the
    // rename and delete rows when what is shown is a preset file of the user's.
    static juce::PopupMenu menuFor (const std::vector<tes::pluginPresets::Entry>& rows, int ticked, bool shownIsUserFile);
    void showMenu();
    void menuResult (int result);
    void pickRow (std::size_t row);

    void prompt (const juce::String& title, const juce::String& message, const juce::String& buttonText, bool withText,
                 const juce::String& initialText, std::function<void (const juce::String&)> onOk);
    void promptSave();
    void promptRename();
    void promptDelete();
    void arm();

    // What the prompts' OK buttons do, with the entered text and the preset
    // the prompt named; renameTo (text) and deleteShown act on the shown one.
    void saveAs (const juce::String& text);
    void renameTo (const juce::String& text);
    void renameTo (juce::String old, const juce::String& text); // a copy: the record may change
    void deleteShown();
    void deletePreset (juce::String old);

    // The title refresh: host window, modes, the label, the timer; returns
    // the chip the next one is anchored to.
    TypingModeChip* placeAfter (juce::Component* hostWindow, TypingModeChip* previous);

    // Whether this native window is the open prompt's.
    bool promptOwnsWindow (void* nativeWindow) const;
    juce::AlertWindow* openPrompt() const noexcept { return promptWindow.get(); }

    // The pick as PresetPicked carries it home.
    static tes::sbx::PresetPicked toMessage (const tes::pluginPresets::Pick& pick);
    // Opens a folder in the desktop's file manager, without a shell between.
    static bool openFolder (const juce::File& folder);

    // From the plugin's description: the id string of its presets and its folder key.
    static juce::String uidFor (const juce::PluginDescription& d);
    static juce::String keyFor (const juce::PluginDescription& d, const juce::String& pluginName);

    TypingModeChip presetPill, saveKey;
    const juce::String& getLabel() const noexcept { return label; }
    const juce::String& getPluginKey() const noexcept { return pluginKey; }
    const std::vector<tes::pluginPresets::Entry>& getEntries() const noexcept { return entries; }
    bool isArmed() const noexcept { return armed; }

private:
    juce::Component::SafePointer<juce::Component> hostWindow;
    juce::AudioPluginInstance* plugin = nullptr;
    juce::String pluginKey, label, format, uid;
    std::vector<tes::pluginPresets::Entry> entries;
    std::unique_ptr<juce::AlertWindow> promptWindow;
    bool armed = false;
};
