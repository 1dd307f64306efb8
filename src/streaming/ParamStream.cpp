#include "streaming/ParamStream.h"

#include "protocol/ToCoordinator.h"
#include "worker/MillisecondClock.h"

std::atomic<int> ParamStream::droppedWhileMuted { 0 };

std::uint64_t ParamStream::stamp() noexcept
{
    static std::atomic<std::uint64_t> clock { 0 };
    return ++clock;
}

ParamStream::ParamStream (ParamStreamHost& owner, juce::AudioPluginInstance& instance)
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

    gestures->closed = true;
    gestures->host = &worker;
    gestures->parameterCount = parameterCount();
    if (juce::MessageManager::existsAndIsCurrentThread())
        gestures->endOpenGestures();
}

bool ParamStream::GestureLedger::beginGoesOut (int index)
{
    ++open[index];
    if (closed && open[index] == 1)
    {
        // The plugin is gone: its end may still be posted behind this begin,
        // or never come. Whatever is still open after the posts queued now
        // is ended then.
        juce::MessageManager::callAsync ([self = shared_from_this()] { self->endOpenGestures(); });
    }
    return true;
}

bool ParamStream::GestureLedger::endGoesOut (int index)
{
    const auto it = open.find (index);
    if (it == open.end())
        return ! closed; // after the stream went, its begin was ended already
    if (--it->second == 0)
        open.erase (it);
    return true;
}

void ParamStream::GestureLedger::endOpenGestures()
{
    if (host == nullptr)
        return;
    for (const auto& [index, times] : open)
        for (int i = 0; i < times; ++i)
            host->send (tes::sbx::encodeParamGesture (index, false, -1.0f, parameterCount));
    open.clear();
}

bool ParamStream::muted() const noexcept
{
    return worker.parameterStreamMuted (juce::Time::getMillisecondCounter());
}

int ParamStream::parameterCount() const
{
    return plugin.getParameters().size();
}

void ParamStream::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    const auto at = stamp();
    const std::lock_guard<std::mutex> guard (lock);
    pending[index] = { value, at };
    seen[index] = { value, true };
}

void ParamStream::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (details.latencyChanged)
        latencyChanged = true;
}

void ParamStream::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (auto it = seen.find (index); it != seen.end())
            it->second.sinceGestureBegin = false;
    }

    sendGesture (index, true, tes::sbx::encodeParamGesture (index, true, -1.0f, parameterCount()));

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
    const auto count = parameterCount();
    const bool inRange = index >= 0 && index < count && ! mutedAtEnd;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        const float value = inRange ? plugin.getParameters()[index]->getValue() : -1.0f;
        if (gestures->endGoesOut (index))
            worker.send (tes::sbx::encodeParamGesture (index, false, value, count));
        return;
    }

    // Off the message thread the value is never read from the plugin: a
    // plugin that ends a gesture from its own thread may hold its own locks
    // while it tells us, and JUCE's VST2 host takes the instance lock to read
    // a value, which deadlocks against a SetState or Prepare that holds that
    // lock and waits for the plugin's. What the plugin reported during the
    // gesture is the value it ends with.
    std::optional<float> reported;
    if (inRange)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (auto it = seen.find (index); it != seen.end() && it->second.sinceGestureBegin)
            reported = it->second.value;
    }

    if (reported || ! inRange)
    {
        sendGesture (index, false, tes::sbx::encodeParamGesture (index, false, reported.value_or (-1.0f), count));
        return;
    }

    // Nothing reported since the begin: the value is read once the message
    // thread gets there. The end goes home even when this stream is gone by
    // then (its begin did), with -1 for a value nobody can read any more.
    juce::MessageManager::callAsync ([w = &worker, weak = self, ledger = gestures, index, count]
    {
        if (! ledger->endGoesOut (index))
            return;
        float value = -1.0f;
        if (auto* stream = weak.get(); stream != nullptr && index < stream->parameterCount())
            value = stream->plugin.getParameters()[index]->getValue();
        w->send (tes::sbx::encodeParamGesture (index, false, value, count));
    });
}

void ParamStream::sendGesture (int index, bool begin, const juce::MemoryBlock& message)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (begin ? gestures->beginGoesOut (index) : gestures->endGoesOut (index))
            worker.send (message);
        return;
    }

    juce::MessageManager::callAsync ([w = &worker, ledger = gestures, index, begin, copy = message]
    {
        if (begin ? ledger->beginGoesOut (index) : ledger->endGoesOut (index))
            w->send (copy);
    });
}

void ParamStream::forgetUnchanged (std::uint64_t since, const std::vector<float>& before)
{
    const std::lock_guard<std::mutex> guard (lock);
    for (auto it = pending.begin(); it != pending.end();)
    {
        const auto index = (std::size_t) it->first;
        if (it->second.at > since && index < before.size() && it->second.value == before[index])
            it = pending.erase (it);
        else
            ++it;
    }
}

void ParamStream::timerCallback()
{
    if (latencyChanged.exchange (false))
    {
        const auto latency = plugin.getLatencySamples();
        worker.wlog ("latency changed at runtime: " + juce::String (latency) + " samples - reporting to the DAW");
        worker.send (tes::sbx::encodeLatencyChanged (latency));
    }

    std::map<int, Change> taken;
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

    for (const auto& [index, change] : taken)
    {
        if (worker.takeHostEcho (index, change.value, change.at))
            continue;

        worker.send (tes::sbx::encodeParameterValue (index, change.value, count));
    }
}
