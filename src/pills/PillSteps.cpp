#include "worker/PluginWorker.h"

void PluginWorker::showKeysChipStep (bool show)
{
    keysChipShown = show;
    if (editorWindow != nullptr)
        refreshEditorTitle();
}

void PluginWorker::keysSharedStep (bool shared)
{
    keysShared = shared;
    if (keysChip != nullptr)
    {
        keysChip->setMode (shared);
        logChipRow();
    }
}

void PluginWorker::bypassStateStep (bool bypassed)
{
    bypassState = bypassed ? 1 : 0;
    refreshEditorTitle();
}

// The chips are never on screen here: this line is how their row is seen.
// It follows the conditions the title refresh chains the chips by.
void PluginWorker::logChipRow()
{
    if (editorWindow == nullptr)
        return;
    juce::StringArray row;
    const auto add = [&row] (const char* name, const TypingModeChip* chip)
    {
        if (chip != nullptr)
            row.add (juce::String (name) + (chip->getMode() ? " on" : " off"));
    };
    if (! padPassthrough)
        add ("typing", typingChip.get());
    add ("reset", resetKey.get());
    if (presetPills != nullptr)
    {
        add ("presets", &presetPills->presetPill);
        add ("save", &presetPills->saveKey);
    }
    if (keysChipShown)
        add ("keys shared", keysChip.get());
    if (bypassState != -1)
        add ("bypass", bypassKey.get());

    const auto line = row.joinIntoString (" > ");
    if (line.isEmpty() || line == lastChipRow)
        return;
    lastChipRow = line;
    wlog ("[TypingChip] row: " + line);
}
