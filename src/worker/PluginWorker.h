#pragma once

#include "worker/Companions.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// The one object of a worker process that talks to the coordinator and owns
// the hosted plugin and everything around it.
class PluginWorker : public juce::ChildProcessWorker,
                     public juce::AsyncUpdater
{
public:
    PluginWorker();
    ~PluginWorker() override;

    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;
    void handleConnectionMade() override;
    void handleConnectionLost() override;
    void handleAsyncUpdate() override;

    // One worker log line from any thread: appended to the worker's log file
    // and sent home as a Log message while connected.
    void wlog (const juce::String& text);

    // Sends one whole message; dropped silently while not connected.
    bool send (const juce::MemoryBlock& message);

    void setCommandLine (const juce::String& line) { commandLine = line; }
    const juce::File& getLogFile() const noexcept { return logFile; }

    struct ActorLook
    {
        juce::String text;
        int value = -1;
    };

    struct WindowWatch : public juce::Timer
    {
        std::function<void()> callback;
        void timerCallback() override { if (callback) callback(); }
    };

    // --- Message handlers. Inline ones run on the connection thread, steps on
    // the message thread (posted by the dispatcher).
    void loadPluginStep (const juce::String& path, const juce::String& descriptionXml);
    void scanPluginStep (const juce::String& path);
    void prepareStep (double sampleRate, int blockSize, int numChannels);
    void processWorker (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, std::uint32_t seq);
    void useSharedMemoryStep (const juce::String& name);
    void getStateStep();
    void setStateInline (const juce::MemoryBlock& message);
    void restoreStateStep (const juce::MemoryBlock& state, std::size_t size);
    void setParameterInline (int index, float value);
    void getParameterInline (int index);
    void getParameterListStep();
    void resetPluginStep();
    void resetToDefaultsStep();
    void setProgramStep (int programIndex);
    void openEditorStep (bool musicalTypingOn, bool padPassthroughOn);
    void closeEditorStep();
    void reopenEditorStep();
    void editorOnTopStep (bool onTop);
    void editorPictureStep (bool on);
    void injectInputInline (const juce::MemoryBlock& message);
    void showKeysChipStep (bool show);
    void moveEditorStep (float x, float y);
    void remoteHandStep (bool down, const juce::String& holder, int value);
    void editorScaleModeStep (bool hundredPercent);
    void setEditorSizeStep (int width, int height, bool hasFlag, int flag);
    void freezeEditorStep (bool frozen, const juce::String& reason);
    void editorFingerprintStep (bool on);
    void bypassStateStep (bool bypassed);
    void keysSharedStep (bool shared);
    void presetShownStep (const juce::String& name, bool isUser, bool modified, int programIndex);
    void actorLookStep (const juce::String& actor, const juce::String& text, int value);

    // Called by the parameter stream when the plugin begins a gesture.
    void presetGestureSeen (int parameterIndex);

    // Destroys the editor window and its companions; safe when none exist.
    void destroyEditorAndCompanions();

private:
    void addPluginFormats();
    bool scanNeedsOwnThread (const juce::String& path);
    void createParamStream();
    // Swaps the instance under audioLock and destroys the old one once no
    // parameter access on the connection thread can still be using it.
    void replacePlugin (std::unique_ptr<juce::AudioPluginInstance> next);
    void armParentWatchdog();
    void unloadPluginAtTeardown();
    void postToMessageThread (std::function<void()> step);

    // Declared first so that they outlive every member that may log while it
    // is torn down: serialise appends to the worker log, and tell whether the
    // coordinator's start message has arrived.
    std::mutex logFileLock;
    std::atomic<bool> linked { false };

public:
    // The instance as the connection thread sees it between swaps, and how
    // many connection-thread accesses hold it right now.
    std::atomic<juce::AudioPluginInstance*> livePlugin { nullptr };
    std::atomic<int> livePluginUsers { 0 };

    // Scope of one connection-thread access to the plugin outside audioLock.
    struct LivePluginAccess
    {
        explicit LivePluginAccess (PluginWorker& w) : worker (w)
        {
            worker.livePluginUsers.fetch_add (1);
            instance = worker.livePlugin.load();
        }
        ~LivePluginAccess() { worker.livePluginUsers.fetch_sub (1); }
        PluginWorker& worker;
        juce::AudioPluginInstance* instance = nullptr;
    };

public:
    // Members in declaration order; teardown relies on it.
    juce::File logFile;
    juce::String commandLine;
    std::atomic<bool> goodbyeReceived { false };
    std::atomic<std::int64_t> parentPid { 0 };
    std::atomic<bool> connectionLost { false };
    std::atomic<std::int64_t> blockCounter { 0 };
    juce::AudioBuffer<float> wideBuffer;
    std::atomic<int> wideChannels { 0 };
    std::mutex audioLock;
    juce::MidiBuffer pendingMidi;
    std::atomic<int> dryBlocks { 0 };
    // Set once the current instance's prepareToPlay has succeeded; cleared
    // when the instance is replaced. An instance that was never prepared is
    // not asked to process (JUCE's VST2 host writes through channel arrays
    // that only prepareToPlay allocates).
    std::atomic<bool> pluginPrepared { false };
    bool warnedUnprepared = false;
    bool hangArmed = false;
    int unknownCount = 0;
    bool coordinatorSeals = false;
    bool warnedNoPlugin = false;
    std::unique_ptr<ShmemWorkerThread> shmemThread;
    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::String pluginPath;
    std::atomic<std::uint32_t> muteUntilMs { 0 };
    std::unique_ptr<ParamStream> paramStream;
    std::unique_ptr<StatePoll> statePoll;
    std::unique_ptr<EditorCapture> editorCapture;
    std::unique_ptr<InputCapture> inputCapture;
    std::unique_ptr<InputReplayer> inputReplayer;
    bool keysChipShown = false, keysShared = false;
    std::unique_ptr<HandCursorWindow> handCursorWindow;
    std::unique_ptr<ClickLabelsWindow> clickLabelsWindow;
    bool remoteHandDown = false;
    juce::String remoteHandHolder;
    int remoteHandValue = 0;
    bool editorHundredPercent = false, editorFrozen = false, editorPictureOn = false, editorFingerprintOn = false;
    std::uint32_t editorLastChangeMs = 0, editorLastReportMs = 0;
    std::unique_ptr<EditorVeilWindow> editorVeilWindow;
    std::unique_ptr<ModalCensus> modalCensus;
    std::map<int, float> hostSetValues;
    std::mutex hostSetValuesLock;
    std::unique_ptr<juce::DocumentWindow> editorWindow;
    std::map<juce::String, ActorLook> actorLooks;
    std::unique_ptr<TypingModeChip> typingChip, keysChip, bypassKey, resetKey;
    std::unique_ptr<PresetPills> presetPills;
    int bypassState = -1;
    bool musicalTyping = false, padPassthrough = false;
    int pendingOnTop = -1;
    WindowWatch windowWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWorker)
};
