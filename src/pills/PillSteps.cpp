#include "worker/PluginWorker.h"

// Chip handling: being written.
void PluginWorker::showKeysChipStep (bool) {}
void PluginWorker::bypassStateStep (bool) {}
void PluginWorker::keysSharedStep (bool) {}
