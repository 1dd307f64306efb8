#include "streaming/ParamStream.h"

#include "protocol/Encoders.h"
#include "protocol/MsgType.h"
#include "worker/PluginWorker.h"

#include <cmath>

using tes::sbx::MsgType;

std::atomic<int> ParamStream::droppedWhileMuted { 0 };

ParamStream::ParamStream (PluginWorker& owner, juce::AudioPluginInstance& instance)
    : worker (owner), plugin (instance)
{
    self = this;
    plugin.addListener (this);
    startTimer (33);
}

ParamStream::~ParamStream()
{
    stopTimer();
    plugin.removeListener (this);
}

bool ParamStream::muted() const noexcept
{
    return juce::Time::getMillisecondCounter() < worker.muteUntilMs.load();
}

int ParamStream::parameterCount() const
{
    return plugin.getParameters().size();
}

void ParamStream::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    const std::lock_guard<std::mutex> guard (lock);
    pending[index] = value;
}

void ParamStream::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (details.latencyChanged)
        latencyChanged = true;
}

void ParamStream::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    sendGesture (tes::sbx::encodeParamGesture (index, true, -1.0f, parameterCount()));

    if (muted())
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        worker.presetGestureSeen (index);
    else
        juce::MessageManager::callAsync ([w = &worker, index] { w->presetGestureSeen (index); });
}

void ParamStream::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    const bool mutedAtEnd = muted();

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        sendGestureEnd (index, mutedAtEnd);
        return;
    }

    // The value is read on the message thread: a plugin that ends a gesture
    // from its own thread may hold its own locks while it tells us, and JUCE's
    // VST2 host takes the instance lock to read a value. Reading it here would
    // deadlock against a SetState or Prepare that holds that lock and waits
    // for the plugin's.
    juce::MessageManager::callAsync ([weak = self, index, mutedAtEnd]
    {
        if (auto* stream = weak.get())
            stream->sendGestureEnd (index, mutedAtEnd);
    });
}

void ParamStream::sendGestureEnd (int index, bool mutedAtEnd)
{
    const auto count = parameterCount();
    float value = -1.0f;
    if (index >= 0 && index < count && ! mutedAtEnd)
        value = plugin.getParameters()[index]->getValue();

    worker.send (tes::sbx::encodeParamGesture (index, false, value, count));
}

void ParamStream::sendGesture (const juce::MemoryBlock& message)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        worker.send (message);
        return;
    }

    juce::MessageManager::callAsync ([w = &worker, copy = message] { w->send (copy); });
}

void ParamStream::timerCallback()
{
    if (latencyChanged.exchange (false))
    {
        const auto latency = plugin.getLatencySamples();
        worker.wlog ("latency changed at runtime: " + juce::String (latency) + " samples - reporting to the DAW");
        juce::MemoryOutputStream out (5);
        out.writeByte ((char) tes::sbx::toByte (MsgType::LatencyChanged));
        out.writeInt (latency);
        worker.send (out.getMemoryBlock());
    }

    std::map<int, float> taken;
    {
        const std::lock_guard<std::mutex> guard (lock);
        taken.swap (pending);
    }

    if (taken.empty())
        return;

    if (muted())
    {
        droppedWhileMuted += (int) taken.size();
        return;
    }

    if (const auto dropped = droppedWhileMuted.exchange (0); dropped > 0)
        worker.wlog ("[Replay/guard] param stream: " + juce::String (dropped)
                     + " change(s) not streamed home while muted (a state load or a replayed gesture)");

    const auto count = parameterCount();

    for (const auto& [index, value] : taken)
    {
        {
            const std::lock_guard<std::mutex> guard (worker.hostSetValuesLock);
            auto it = worker.hostSetValues.find (index);
            if (it != worker.hostSetValues.end() && std::abs (it->second - value) < 0.00001f)
            {
                worker.hostSetValues.erase (it);
                continue;
            }
        }

        juce::MemoryOutputStream out (13);
        out.writeByte ((char) tes::sbx::toByte (MsgType::ParameterValue));
        out.writeInt (index);
        out.writeFloat (value);
        out.writeInt (count);
        worker.send (out.getMemoryBlock());
    }
}
