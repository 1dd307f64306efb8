#include "worker/PluginWorker.h"

#include "protocol/ToCoordinator.h"
#include "streaming/ParamStream.h"

#include <cmath>

namespace
{
// Parameters a reset to defaults leaves alone: the bypass, and the proxy
// parameters that stand for MIDI controllers ("MIDI CC 0|1").
bool keepOnReset (juce::AudioProcessorParameter& p, juce::AudioProcessorParameter* bypass)
{
    // The name test below also covers a bypass that the plugin did not report as one, or a null
    // bypass pointer.
    if (&p == bypass)
        return true;

    const auto name = p.getName (64).trim();
    if (name.equalsIgnoreCase ("Bypass"))
        return true;

    // Both parts must match: "MIDI CC 0|1" is kept, a parameter called "MIDI CC Mix" is reset.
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
        if (livePlugin.load() == instance)
            hostSetValues[index] = { value, ParamStream::stamp() };
    }

    const auto& params = instance->getParameters();
    if (index >= 0 && index < params.size())
        params[index]->setValue (value);
}

bool PluginWorker::takeHostEcho (int index, float value, std::uint64_t recordedAt)
{
    const std::lock_guard<std::mutex> lock (hostSetValuesLock);
    auto it = hostSetValues.find (index);
    if (it == hostSetValues.end())
        return false;
    // Reported before the host's set and sent only after it: the plugin no
    // longer holds that value, and the DAW would take it for a new move. The
    // record waits for the set's own echo.
    if (recordedAt < it->second.at)
        return true;
    const bool echo = std::abs (it->second.value - value) < 0.00001f;
    hostSetValues.erase (it);
    return echo;
}

// A reply goes out in every case: without a plugin it carries value 0 and count 0, with an index
// out of range value 0 and the real count.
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

    send (tes::sbx::encodeParameterValue (index, value, count));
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
            // A parameter without a hosted ID gets its index as text, which keeps ids as long as
            // names and in the same order.
            auto* hosted = plugin->getHostedParameter (i);
            ids.add (hosted != nullptr ? hosted->getParameterID() : juce::String (i));
        }
    }

    wlog ("paramList: " + juce::String (names.size()) + " parameters (with ids)");

    send (tes::sbx::encodeParameterList (names, ids));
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
        // Unlike the plain setValue in setParameterInline, this also tells the parameter's
        // listeners.
        p->setValueNotifyingHost (p->getDefaultValue());
        ++count;
    }

    wlog ("reset to defaults: " + juce::String (count) + " parameter(s) back to the plugin's own defaults (the Reset pill)");
}

void PluginWorker::setProgramStep (int programIndex)
{
    if (plugin == nullptr || programIndex < 0 || programIndex >= plugin->getNumPrograms())
        return;

    // Most plugins swap their whole setup on a program change: never while
    // a block runs (blocks meanwhile pass dry).
    {
        // Held until the block ends, so audio stays paused for the whole program change.
        const auto lock = pauseAudio();
        if (! lock.owns_lock())
        {
            wlog ("program " + juce::String (programIndex) + " NOT loaded: the render thread kept its block for 2 s");
            return;
        }
        plugin->setCurrentProgram (programIndex);
    }
    wlog ("program " + juce::String (programIndex) + " \"" + plugin->getProgramName (programIndex) + "\" loaded (the preset list)");
}

void PluginWorker::resetPluginStep()
{
    if (plugin != nullptr)
    {
        // reset clears the buffers processBlock is using: never while a block
        // runs (blocks meanwhile pass dry).
        const auto lock = pauseAudio();
        if (! lock.owns_lock())
        {
            wlog ("reset NOT done: the render thread kept its block for 2 s");
            return;
        }
        plugin->reset();
    }
    wlog ("reset: the DAW muted this effect - its state is cleared");
}
