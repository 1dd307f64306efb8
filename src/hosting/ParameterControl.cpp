#include "worker/PluginWorker.h"

#include "protocol/MsgType.h"

#include <cmath>

using tes::sbx::MsgType;

namespace
{
// Parameters a reset to defaults leaves alone: the bypass, and the proxy
// parameters that stand for MIDI controllers ("MIDI CC 0|1").
bool keepOnReset (juce::AudioProcessorParameter& p, juce::AudioProcessorParameter* bypass)
{
    if (&p == bypass)
        return true;

    const auto name = p.getName (64).trim();
    if (name.equalsIgnoreCase ("Bypass"))
        return true;

    return name.startsWithIgnoreCase ("MIDI CC ") && name.containsChar ('|');
}
} // namespace

void PluginWorker::setParameterInline (int index, float value)
{
    // A NaN passes any clamp: it would reach the plugin's DSP as it came.
    value = std::isnan (value) ? 0.0f : juce::jlimit (0.0f, 1.0f, value);

    const LivePluginAccess access (*this);
    auto* instance = access.instance;
    if (instance == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> lock (hostSetValuesLock);
        hostSetValues[index] = value;
    }

    const auto& params = instance->getParameters();
    if (index >= 0 && index < params.size())
        params[index]->setValue (value);
}

void PluginWorker::getParameterInline (int index)
{
    int count = 0;
    float value = 0.0f;

    if (const LivePluginAccess access (*this); access.instance != nullptr)
    {
        const auto& params = access.instance->getParameters();
        count = params.size();
        if (index >= 0 && index < count)
            value = params[index]->getValue();
    }

    juce::MemoryOutputStream out (13);
    out.writeByte ((char) tes::sbx::toByte (MsgType::ParameterValue));
    out.writeInt (index);
    out.writeFloat (value);
    out.writeInt (count);
    send (out.getMemoryBlock());
}

void PluginWorker::getParameterListStep()
{
    juce::StringArray names, ids;

    if (plugin != nullptr)
    {
        const auto& params = plugin->getParameters();
        for (int i = 0; i < params.size(); ++i)
        {
            names.add (params[i]->getName (64));
            auto* hosted = plugin->getHostedParameter (i);
            ids.add (hosted != nullptr ? hosted->getParameterID() : juce::String (i));
        }
    }

    wlog ("paramList: " + juce::String (names.size()) + " parameters (with ids)");

    juce::MemoryOutputStream out;
    out.writeByte ((char) tes::sbx::toByte (MsgType::ParameterList));
    out.writeInt (names.size());
    for (auto& n : names)
        out.writeString (n);
    if (! names.isEmpty())
    {
        out.writeInt (ids.size());
        for (auto& id : ids)
            out.writeString (id);
    }
    send (out.getMemoryBlock());
}

void PluginWorker::resetToDefaultsStep()
{
    if (plugin == nullptr)
        return;

    auto* bypass = plugin->getBypassParameter();
    int count = 0;

    for (auto* p : plugin->getParameters())
    {
        if (p == nullptr || keepOnReset (*p, bypass))
            continue;
        p->setValueNotifyingHost (p->getDefaultValue());
        ++count;
    }

    wlog ("reset to defaults: " + juce::String (count) + " parameter(s) back to the plugin's own defaults (the Reset pill)");
}

void PluginWorker::setProgramStep (int programIndex)
{
    if (plugin == nullptr || programIndex < 0 || programIndex >= plugin->getNumPrograms())
        return;

    plugin->setCurrentProgram (programIndex);
    wlog ("program " + juce::String (programIndex) + " \"" + plugin->getProgramName (programIndex) + "\" loaded (the preset list)");
}

void PluginWorker::resetPluginStep()
{
    if (plugin != nullptr)
        plugin->reset();
    wlog ("reset: the DAW muted this effect - its state is cleared");
}
