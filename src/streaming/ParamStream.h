#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

// What the stream needs of the worker that owns it, and nothing more.
class ParamStreamHost
{
public:
    virtual ~ParamStreamHost() = default;

    virtual bool send (const juce::MemoryBlock& message) = 0;
    virtual void wlog (const juce::String& text) = 0;
    // The plugin began a gesture outside a mute window (message thread).
    virtual void presetGestureSeen (int parameterIndex) = 0;
    // Whether the stream is muted at `now` (juce::Time::getMillisecondCounter).
    virtual bool parameterStreamMuted (std::uint32_t now) noexcept = 0;
    // True when value is the echo of the host's own SetParameter for index:
    // such a change is not streamed home. Any streamed value for index spends
    // the record, echo or not: the plugin has moved on from it.
    virtual bool takeHostEcho (int index, float value) = 0;
};

// Streams the plugin's own parameter changes, gestures and latency changes
// home: values gathered per 33 ms tick, gestures at once.
class ParamStream : public juce::AudioProcessorListener,
                    public juce::Timer
{
public:
    ParamStream (ParamStreamHost& owner, juce::AudioPluginInstance& instance);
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

    ParamStreamHost& worker;
    juce::AudioPluginInstance& plugin;
    std::mutex lock;
    std::map<int, float> pending;

    // The latest value the plugin reported per parameter, and whether it came
    // after the parameter's last gesture begin (both under `lock`).
    struct Reported
    {
        float value = 0.0f;
        bool sinceGestureBegin = false;
    };
    std::map<int, Reported> seen;
    std::atomic<bool> latencyChanged { false };

    // Set on the message thread before any callback can copy it.
    juce::WeakReference<ParamStream> self;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ParamStream)
    JUCE_DECLARE_NON_COPYABLE (ParamStream)
};
