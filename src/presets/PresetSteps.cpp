#include "worker/PluginWorker.h"

// Created with the editor's chips; the pills' own work is being written.
void PluginWorker::createPresetPills() {}
void PluginWorker::presetShownStep (const juce::String&, bool, bool, int) {}
void PluginWorker::presetGestureSeen (int) {}
