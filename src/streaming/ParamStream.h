#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <mutex>

class PluginWorker;

// Streams the plugin's own parameter changes, gestures and latency changes
// home: values gathered per 33 ms tick, gestures at once.
class ParamStream : public juce::AudioProcessorListener,
                    public juce::Timer
{
public:
    ParamStream (PluginWorker& owner, juce::AudioPluginInstance& instance);
    ~ParamStream() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void timerCallback() override;

    void sendGesture (const juce::MemoryBlock& message);

    // Changes dropped during mute windows and not yet logged (process-wide).
    static std::atomic<int> droppedWhileMuted;

private:
    bool muted() const noexcept;
    int parameterCount() const;
    void sendGestureEnd (int index, bool mutedAtEnd);

    PluginWorker& worker;
    juce::AudioPluginInstance& plugin;
    std::mutex lock;
    std::map<int, float> pending;
    std::atomic<bool> latencyChanged { false };

    // Set on the message thread before any callback can copy it.
    juce::WeakReference<ParamStream> self;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ParamStream)
    JUCE_DECLARE_NON_COPYABLE (ParamStream)
};
