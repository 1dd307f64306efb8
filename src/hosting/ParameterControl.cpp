#include "worker/PluginWorker.h"

// Parameter access arrives with the hosting work; the entry points exist so
// that the dispatcher routes every message already.
void PluginWorker::setParameterInline (int, float) {}
void PluginWorker::getParameterInline (int) {}
void PluginWorker::getParameterListStep() {}
void PluginWorker::resetPluginStep() {}
void PluginWorker::resetToDefaultsStep() {}
void PluginWorker::setProgramStep (int) {}
