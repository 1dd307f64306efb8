/*
 * Connects the preset pills to the worker that hosts the plugin. createPresetPills supplies the
 * callbacks for logging, reading state, reporting picks and moving the neighbouring chips. The
 * other two steps update the plugin's Shown record, when a preset is announced and when a
 * parameter is touched, and work with or without pills.
 */
#include "worker/PluginWorker.h"

#include "hosting/PluginStateRead.h"
#include "hosting/StateGate.h"
#include "protocol/ToCoordinator.h"

void PluginWorker::createPresetPills()
{
    if (presetPills != nullptr || plugin == nullptr)
        return;
    // Our own plugins keep their presets themselves.
    if (plugin->getPluginDescription().manufacturerName.trim().equalsIgnoreCase ("Tessivar"))
        return;

    auto pills = std::make_unique<PresetPills> (*plugin);
    pills->onLog = [this] (const juce::String& line) { wlog (line); };
    pills->presetStateGetter = [this] (juce::MemoryBlock& out)
    {
        if (plugin == nullptr)
            return false;
        tes::hosting::readPluginState (*plugin, out);
        // The gate is told of each state read here, even an empty one.
        tes::stateGate::noteProduced (out.getData(), out.getSize());
        return out.getSize() > 0;
    };
    pills->onPick = [this] (const tes::pluginPresets::Pick& p)
    {
        // A pick is sent only while the editor window is open.
        if (editorWindow != nullptr)
            send (tes::sbx::encodePresetPicked (PresetPills::toMessage (p)));
    };
    pills->onRelayout = [this]
    {
        if (keysChip != nullptr)
            keysChip->reposition();
        if (bypassKey != nullptr)
            bypassKey->reposition();
    };
    // The callbacks are already set, so this first label is logged; no window is attached yet, so
    // no relayout runs.
    pills->syncLabel (true);
    presetPills = std::move (pills);
}

void PluginWorker::presetShownStep (const juce::String& name, bool isUser, bool modified, int programIndex)
{
    if (presetPills == nullptr && plugin == nullptr)
        return;
    // Without pills the registry is written directly, and pills created later for this plugin
    // start from the same record.
    auto& s = presetPills != nullptr ? presetPills->shown() : tes::pluginPresets::shownFor (plugin.get());
    s.name = name;
    s.isUser = isUser;
    s.modified = modified;
    s.programIndex = programIndex;
    s.known = name.isNotEmpty();
    if (presetPills != nullptr)
        presetPills->syncLabel (true);
}

void PluginWorker::presetGestureSeen (int)
{
    if (presetPills != nullptr)
    {
        auto& s = presetPills->shown();
        // Only the first touch after a preset was shown redraws the label; later ones find the
        // mark already set.
        if (s.known && ! s.modified)
        {
            s.modified = true;
            presetPills->syncLabel (true);
        }
    }
    else if (plugin != nullptr)
    {
        auto& s = tes::pluginPresets::shownFor (plugin.get());
        if (s.known)
            s.modified = true;
    }
}
