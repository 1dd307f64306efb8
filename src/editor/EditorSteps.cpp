#include "worker/PluginWorker.h"

// Editor handling arrives with the editor window; the entry points exist so
// that the dispatcher routes every message already.
void PluginWorker::openEditorStep (bool, bool) {}
void PluginWorker::closeEditorStep() {}
void PluginWorker::reopenEditorStep() {}
void PluginWorker::editorOnTopStep (bool) {}
void PluginWorker::editorPictureStep (bool) {}
void PluginWorker::injectInputInline (const juce::MemoryBlock&) {}
void PluginWorker::moveEditorStep (float, float) {}
void PluginWorker::remoteHandStep (bool, const juce::String&, int) {}
void PluginWorker::editorScaleModeStep (bool) {}
void PluginWorker::setEditorSizeStep (int, int, bool, int) {}
void PluginWorker::freezeEditorStep (bool, const juce::String&) {}
void PluginWorker::editorFingerprintStep (bool) {}
