#include "worker/PluginWorker.h"

#include "protocol/MsgType.h"

using tes::sbx::MsgType;

namespace
{
juce::MemoryBlock loadResult (bool ok, const juce::String& name, const juce::String& error)
{
    juce::MemoryOutputStream out;
    out.writeByte ((char) tes::sbx::toByte (MsgType::LoadResult));
    out.writeByte (ok ? 1 : 0);
    out.writeString (name);
    out.writeString (error);
    return out.getMemoryBlock();
}
} // namespace

// Loading arrives with the hosting work; until then every load is refused.
void PluginWorker::loadPluginStep (const juce::String& path, const juce::String&)
{
    wlog ("loadPlugin: " + path);
    send (loadResult (false, {}, "plugin loading is not available in this build"));
}

void PluginWorker::scanPluginStep (const juce::String& path)
{
    wlog ("scan: " + path);
    juce::MemoryOutputStream out;
    out.writeByte ((char) tes::sbx::toByte (MsgType::ScanResult));
    out.writeInt (0);
    send (out.getMemoryBlock());
}

void PluginWorker::unloadPluginAtTeardown()
{
    if (plugin == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (audioLock);
    plugin.reset();
}
