#include "worker/PluginWorker.h"

#include "protocol/Encoders.h"
#include "protocol/MsgType.h"

using tes::sbx::MsgType;

void PluginWorker::getStateStep()
{
    juce::MemoryBlock state;
    if (plugin != nullptr)
        plugin->getStateInformation (state);
    send (tes::sbx::encodeStateMessage (MsgType::State, state));
}

// Restoring arrives with the state work.
void PluginWorker::setStateInline (const juce::MemoryBlock&) {}
