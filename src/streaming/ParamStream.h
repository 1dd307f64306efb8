#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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
    // True when a change the plugin reported at `recordedAt` (a
    // ParamStream::stamp) is not to be streamed home: the echo of the host's
    // own SetParameter for index, or a value the host has set over since.
    // Any other streamed value for index spends the record: the plugin has
    // moved on from it.
    virtual bool takeHostEcho (int index, float value, std::uint64_t recordedAt) = 0;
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

    // Sends a gesture message now on the message thread, else posts it there.
    void sendGesture (int index, bool begin, const juce::MemoryBlock& message);

    // Changes dropped during mute windows and not yet logged (process-wide).
    static std::atomic<int> droppedWhileMuted;

    // A point in the order of parameter changes and host sets (process-wide,
    // rising): a reported change and a SetParameter are stamped with it, so a
    // change the host has set over since is not streamed as the plugin's.
    static std::uint64_t stamp() noexcept;

    // Forgets the changes reported since `since` whose value is the one in
    // `before` (by index): a host that rebuilds the instance in prepare (JUCE's
    // LV2 host restores it then) reports every parameter again, unchanged.
    void forgetUnchanged (std::uint64_t since, const std::vector<float>& before);

private:
    bool muted() const noexcept;
    int parameterCount() const;

    ParamStreamHost& worker;
    juce::AudioPluginInstance& plugin;
    std::mutex lock;
    struct Change
    {
        float value = 0.0f;
        std::uint64_t at = 0; // stamp()
    };
    std::map<int, Change> pending;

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

    // Gestures whose begin went home and whose end has not. Every gesture
    // message goes out on the message thread, where this is kept; a stream
    // that goes (its plugin replaced or unloaded mid-gesture) ends the open
    // ones with -1, so the DAW is never left recording automation. Shared
    // with the sends still posted when the stream goes: a begin sent after
    // that is ended with -1 too, unless its own end, posted behind it, comes.
    struct GestureLedger : std::enable_shared_from_this<GestureLedger>
    {
        std::map<int, int> open;
        bool closed = false;
        ParamStreamHost* host = nullptr;
        int parameterCount = 0;

        bool beginGoesOut (int index);
        bool endGoesOut (int index);
        void endOpenGestures();
    };
    std::shared_ptr<GestureLedger> gestures = std::make_shared<GestureLedger>();

    JUCE_DECLARE_WEAK_REFERENCEABLE (ParamStream)
    JUCE_DECLARE_NON_COPYABLE (ParamStream)
};
