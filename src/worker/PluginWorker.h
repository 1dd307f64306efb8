#pragma once

#include "protocol/ToWorker.h"
#include "editor/WorkerEditorWindow.h"
#include "worker/Companions.h"
#include "worker/MillisecondClock.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The one object of a worker process that talks to the coordinator and owns
// the hosted plugin and everything around it.
class PluginWorker : public juce::ChildProcessWorker,
                     public juce::AsyncUpdater,
                     public ParamStreamHost
{
public:
    PluginWorker();
    ~PluginWorker() override;

    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;
    void handleMessageFromCoordinatorInPlace (void* data, std::size_t size) override;
    std::size_t getAlignedOffsetInCoordinatorMessages() const override;
    void handleConnectionMade() override;
    void handleConnectionLost() override;
    void handleStreamDamaged (const juce::String& whatWasWrong) override;
    juce::uint32 getLargestMessageFromCoordinator() const override;
    void handleAsyncUpdate() override;

    // One worker log line from any thread: appended to the worker's log file
    // and sent home as a Log message while connected.
    void wlog (const juce::String& text) override;

    // Sends one whole message; dropped silently while not connected.
    bool send (const juce::MemoryBlock& message) override;
    // The same for a message in a buffer of the caller's, sent without a copy.
    bool sendBody (const void* data, std::size_t size);
    // One message gathered from parts where they lie.
    bool sendParts (const void* const* parts, const std::size_t* sizes, int numParts);
    // ProcessResult through replyBuffer: no allocation once the buffer has
    // held a reply of this size (connection thread only).
    void sendProcessResult (const float* const* channels, int numChannels, int numSamples, std::uint32_t seq,
                            int processMicros, const juce::MidiBuffer& midi);
    // wlog for a line of the block path that is plain ASCII, without a heap
    // allocation: the same line in the file and the same Log message home.
    void wlogFromBlockPath (const char* text, std::size_t length);

    void setCommandLine (const juce::String& line) { commandLine = line; }
    const juce::File& getLogFile() const noexcept { return logFile; }

    struct ActorLook
    {
        juce::String text;
        int value = -1;
        std::uint64_t setAt = 0; // which look was set longest ago, when the map is full
    };
    // The coordinator may name any number of actors with any text: the map
    // keeps the looks set last, each actor and text cut to a length a look needs.
    static constexpr std::size_t kMaxActorLooks = 256;
    static constexpr int kMaxActorLookText = 4096;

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
    void processInSlices (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, int sliceSize);
    void useSharedMemoryStep (const juce::String& name);
    void getStateStep();
    void setStateInline (const tes::sbx::msg::SetState& check);
    void restoreStateStep (const juce::MemoryBlock& state, std::size_t size);
    void setParameterInline (int index, float value);
    void getParameterInline (int index);
    void getParameterListStep();
    void resetPluginStep();
    void resetToDefaultsStep();
    void setProgramStep (int programIndex);
    // overtaken: a later OpenEditor or CloseEditor was posted right after this one.
    void openEditorStep (bool musicalTypingOn, bool padPassthroughOn, bool overtaken);
    void closeEditorStep (bool overtaken);
    void reopenEditorStep();
    void editorOnTopStep (bool onTop);
    void editorPictureStep (bool on);
    void injectInputInline (const tes::sbx::msg::InjectInput& input);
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
    void presetGestureSeen (int parameterIndex) override;
    bool parameterStreamMuted (std::uint32_t now) noexcept override { return muteUntil.pending (now, muteWindowMs); }
    bool takeHostEcho (int index, float value, std::uint64_t recordedAt) override;

    // Destroys the editor window and its companions; safe when none exist.
    void destroyEditorAndCompanions();

    // --- The editor window (message thread).
    void openEditor (bool musicalTypingOn, bool padPassthroughOn);
    void closeEditor();
    void editorClosedByUser();
    // The X server went away: the editor's windows go without a word to it.
    void displayLostStep();
    void refreshEditorTitle();
    void applyEditorOnTop (bool onTop, int unused);
    void reportEditorGeometry (bool settled);
    void reopenEditor (const char* reason);
    void setEditorScaleMode (bool hundredPercent);
    // Opens the editor again after the reopen delay, unless CloseEditor comes first.
    std::uint32_t reopenAfterDelay (bool musicalTypingOn, bool padPassthroughOn);

    // --- Musical typing (message thread).
    // Switches between playing notes and typing, and tells the coordinator.
    void setTypingOn (bool on);
    // The key hook's callbacks: a musical key (true: the plugin does not
    // see it), the typing switch's key, and key chords.
    bool typingKey (int character, bool isDown, void* window);
    bool typingToggle (void* window);
    bool typingCommand (int chord, bool shift, bool control, bool alt, void* window);

private:
    void createEditorWindow (bool hasEditor);
    void deleteEditorCompanions();
    juce::String editorFitKey() const;
    bool pluginHasEditor() const;
    // The open editor's companions, in the order they are created.
    void createEditorStatePoll();
    void createEditorCapture();
    void createEditorChips();
    // The preset pills, when the plugin is one to have them (after the chips).
    void createPresetPills();
    void placeEditorChips();
    // Logs the chips' row as the last title refresh chained it, when it
    // differs from the row logged last.
    void logChipRow();
    void installEditorKeyHook();
    void uninstallEditorKeyHook();
    void grabTypingKeys();
    void setEditorCommandCallback();
    // Whether a key in that window belongs to the preset pill's open prompt.
    bool keyBelongsToPresetPrompt (void* window) const;

    // mayChange: the bytes are the connection's buffer, and a block's audio
    // is processed where it lies.
    void dispatchMessage (const void* data, std::size_t size, bool mayChange);
    // Refuses a LoadPlugin that finds too many loads waiting (connection thread).
    void refuseLoadInline (const juce::String& path, int waiting);
    void addPluginFormats();
    bool scanNeedsOwnThread (const juce::String& path);
    void createParamStream();
    // Swaps the instance under audioLock and destroys the old one once no
    // parameter access on the connection thread can still be using it.
    // Also forgets the values the coordinator set for the old instance.
    void replacePlugin (std::unique_ptr<juce::AudioPluginInstance> next);
    // The crash context quoted by reports (a load and a scan may set it from
    // two threads): a candidate's for a while, the held plugin's for good, or
    // the held plugin's again.
    void setCrashContext (const juce::String& text);
    void holdCrashContext (const juce::String& text);
    void restoreHeldCrashContext();
    void armParentWatchdog();
    void unloadPluginAtTeardown();
    // Connection thread only, as every post is.
    void postToMessageThread (std::function<void()> step);
    // OpenEditor or CloseEditor: the step learns whether the very next step
    // posted was another of them.
    void postEditorCommand (std::function<void (bool overtaken)> step);
    std::shared_ptr<std::atomic<bool>> lastPostedEditorCommand;

public:
    // Takes audioLock for a message-thread step that reconfigures the plugin,
    // waiting at most 2 s (retried every 1 ms) for the block in progress; the
    // lock is not owned when the render thread kept it that long.
    std::unique_lock<std::mutex> pauseAudio();

private:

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
    std::string logFilePath; // logFile's, for the block path's lines
    juce::String commandLine;
    std::atomic<bool> goodbyeReceived { false };
    std::atomic<std::int64_t> parentPid { 0 };
    std::atomic<bool> connectionLost { false };
    std::atomic<std::int64_t> blockCounter { 0 };
    // The block being processed, reused from block to block (connection thread).
    juce::AudioBuffer<float> blockAudio;
    juce::MidiBuffer blockMidi;
    std::vector<char> replyBuffer, replyMidi;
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
    // The block size of the last successful prepare: longer blocks reach
    // the plugin in slices of at most this many samples.
    std::atomic<int> preparedBlockSize { 0 };
    // Whether the prepared instance sends MIDI, asked once at prepare: JUCE's
    // VST2 host answers producesMidi through the plugin's dispatcher, under
    // the lock that the message thread holds while the plugin opens its
    // editor, and the block path must never wait for that.
    std::atomic<bool> pluginProducesMidi { false };
    juce::MidiBuffer sliceMidi, sliceMidiOut;
    // A juce::AudioBuffer refers to at most this many channels without
    // allocating its table of pointers; wider blocks go through sliceAudio
    // or blockAudio.
    static constexpr int kChannelsInPlace = 31;
    juce::AudioBuffer<float> sliceAudio;
    bool warnedUnprepared = false;
    bool hangArmed = false;
    int unknownCount = 0;
    bool coordinatorSeals = false;
    // LoadPlugin steps posted and not yet finished, and the path and
    // description bytes they hold. Loads run far slower than a coordinator
    // can send them: beyond these bounds a LoadPlugin is refused at once
    // (connection thread), so a flood of them cannot grow the message queue.
    static constexpr int kMostLoadsWaiting = 16;
    static constexpr std::size_t kMostLoadBytesWaiting = 16u << 20;
    std::atomic<int> loadsWaiting { 0 };
    std::atomic<std::size_t> loadBytesWaiting { 0 };
    std::uint64_t loadsRefused = 0;
    // Refused loads are answered from the message thread, after the loads
    // posted before them, in one step per run of refusals: the answers keep
    // the order of the requests and the queue stays short. The count turns
    // -1 once the step has sent its answers.
    struct LoadRefusals
    {
        std::atomic<int> count { 0 };
    };
    std::shared_ptr<LoadRefusals> openLoadRefusals; // connection thread
    bool warnedNoPlugin = false;
    std::unique_ptr<ShmemWorkerThread> shmemThread;
    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    // The last LoadPlugin's path, loaded or not.
    juce::String pluginPath;
    // The file of the instance held in `plugin` (the key of its lifecycle
    // lock) and its crash context (under crashContextLock); empty while none
    // is held.
    juce::String heldPluginPath;
    juce::String heldPluginContext;
    std::mutex crashContextLock;
    static constexpr std::uint32_t muteWindowMs = 300;
    tes::ms::Deadline muteUntil;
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
    bool hundredPercentAsked = false, atHundredPercent = false, editorFrozen = false, editorPictureOn = false, editorFingerprintOn = false;
    std::uint32_t editorLastChangeMs = 0, lastGeometryMs = 0;
    // Bumped by each reopen and by CloseEditor: a close cancels a reopen still waiting.
    std::uint32_t editorReopenTicket = 0;
    std::unique_ptr<EditorVeilWindow> editorVeilWindow;
    std::unique_ptr<ModalCensus> modalCensus;
    struct HostSet
    {
        float value = 0.0f;
        std::uint64_t at = 0; // ParamStream::stamp()
    };
    std::map<int, HostSet> hostSetValues;
    std::mutex hostSetValuesLock;
    std::unique_ptr<WorkerEditorWindow> editorWindow;
    std::map<juce::String, ActorLook> actorLooks;
    std::uint64_t actorLooksSet = 0;
    bool actorLooksDropLogged = false, actorLookCutLogged = false;
    std::unique_ptr<TypingModeChip> typingChip, keysChip, bypassKey, resetKey;
    std::unique_ptr<PresetPills> presetPills;
    int bypassState = -1;
    // The row logged last for this window's chips; forgotten with the chips.
    juce::String lastChipRow;
    bool musicalTyping = false, padPassthrough = false;
    int pendingOnTop = -1;
    // The plugin's hasEditor() at load: asking again may create a view, which
    // a plugin whose X connection is dead must not be made to do.
    bool loadedWithEditor = false;
    WindowWatch windowWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWorker)
};
