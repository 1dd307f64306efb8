#include "worker/PluginWorker.h"

// Pill handling arrives with the title-bar pills.
void PluginWorker::showKeysChipStep (bool) {}
void PluginWorker::bypassStateStep (bool) {}
void PluginWorker::keysSharedStep (bool) {}
void PluginWorker::presetShownStep (const juce::String&, bool, bool, int) {}
void PluginWorker::presetGestureSeen (int) {}
