#pragma once

#include "tessivar/listener.h"
#include "tessivar/types.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessivar
{
struct LaunchOptions
{
    // The worker executable. Empty: $TESSIVAR_WORKER when set, else the
    // worker installed beside this library (<prefix>/libexec/tessivar/...),
    // else the worker of the build tree the library was built in.
    std::string workerPath;
    // Extra environment for the worker (set or override); HOME when not empty.
    std::map<std::string, std::string> environment;
    std::string home;
    // Where the worker's stdout and stderr go (appended). Empty: stdout to
    // /dev/null, stderr to a private file (where a crash names its report),
    // removed with the plugin.
    std::string outputFile;

    std::chrono::milliseconds handshakeTimeout { 10000 };
    // Every request but process() waits this long for its answer; a worker
    // that does not answer in time counts as hung.
    std::chrono::milliseconds answerTimeout { 30000 };
    // Loading may take long (a plugin scanning its content).
    std::chrono::milliseconds loadTimeout { 120000 };
    // process() calls in a row that miss their deadline before the worker
    // counts as hung (0: never from blocks alone).
    int missedBlocksForHang = 0;

    // Opt-in: after a crash or hang, relaunch, reload, re-prepare and restore
    // the last state and the parameters set since, on the library's own
    // thread. process() passes dry meanwhile.
    bool restartAfterCrash = false;
    int maxRestarts = 3;

    // Called as a listener; owned by the caller, must outlive the plugin.
    Listener* listener = nullptr;
};

// What a plugin file holds, for load() of one type of a multi-type file.
struct TypeChoice
{
    std::optional<int> index; // from 0, in the order scan() lists them
    std::string name;         // used when index is not set
};

// One hosted plugin in a worker process of its own.
//
// Threads: process() belongs to one audio thread at a time; it never waits
// longer than its deadline and never allocates. Every other member may be
// called from any thread; requests are answered in order, each waiting at
// most LaunchOptions::answerTimeout. Events go to the listener on the
// plugin's event thread.
class TESSIVAR_API RemotePlugin
{
public:
    explicit RemotePlugin (LaunchOptions options = {});
    // shutdown() with its default bound when the worker still runs.
    ~RemotePlugin();

    RemotePlugin (const RemotePlugin&) = delete;
    RemotePlugin& operator= (const RemotePlugin&) = delete;

    // Starts the worker and completes the handshake (refusing a worker of
    // another protocol version).
    Status launch();
    bool isRunning() const noexcept;
    int processId() const noexcept;

    // Describes a file without loading it (one description per type).
    Result<std::vector<PluginDescription>> scan (const std::string& path);
    // Loads a file (a VST3 or VST2 file, an LV2 bundle or plugin URI); a
    // multi-type file's type by index or name.
    Result<LoadedPlugin> load (const std::string& path, std::optional<TypeChoice> type = std::nullopt);
    // Loads from a description scan() gave (no scan in the worker).
    Result<LoadedPlugin> load (const PluginDescription& description);

    Result<PrepareInfo> prepare (double sampleRate, int maxBlockSize, int numChannels);

    // One block: numChannels channels of numSamples samples in, the same out
    // (in and out may be the same buffers). Waits at most `deadline` for the
    // worker's answer; without one the input is copied to the output.
    ProcessStatus process (const float* const* in, float* const* out, int numChannels, int numSamples,
                           std::chrono::microseconds deadline, MidiIn midiIn = {}, MidiOut* midiOut = nullptr);
    // As above, with numInputs channels in and room for numOutputs out: a
    // plugin may answer with more channels than it was given (an instrument,
    // a mono-to-stereo effect). Outputs past its answer are zeroed, channels
    // past the room left out; the report says how many it answered with.
    // Without an answer the inputs are copied to the outputs they match.
    ProcessStatus process (const float* const* in, int numInputs, float* const* out, int numOutputs, int numSamples,
                           std::chrono::microseconds deadline, MidiIn midiIn, MidiOut* midiOut, BlockReport& report);

    Result<std::vector<std::uint8_t>> getState();
    Status setState (std::span<const std::uint8_t> state);

    Result<std::vector<ParameterInfo>> parameters();
    Result<float> getParameter (int index);
    Result<float> getParameter (const std::string& nameOrId);
    Status setParameter (int index, float value);
    Status setParameter (const std::string& nameOrId, float value);

    Status setProgram (int index);
    // The state the user last saw as a preset (shown by the preset pill).
    Status presetShown (const std::string& name, bool isUser, bool modified, int programIndex);
    Status reset();            // the plugin's own reset (ResetPlugin)
    Status resetToDefaults();  // every parameter to its default
    Status setBypass (bool bypassed);

    Result<EditorState> openEditor (bool musicalTyping = false, bool padPassthrough = false);
    Result<EditorState> closeEditor();
    Result<EditorState> reopenEditor();
    Status raiseEditor();  // brings the open editor to the front
    Status setEditorOnTop (bool onTop);
    Status setEditorSize (int width, int height);
    Status moveEditor (float x, float y);
    Status freezeEditor (bool frozen, const std::string& reason = {});
    Status setEditorScaleMode (bool hundredPercent);
    Status showKeysChip (bool show);
    Status setKeysShared (bool shared);

    // A Ping answered: the worker's message handling still turns.
    Result<std::chrono::microseconds> ping();

    // Test switches of the worker (a crash or a hang on purpose).
    Status simulateCrash();
    Status simulateHang();

    // Goodbye, close the pipe, wait, then kill: never longer than `bound`.
    ShutdownReport shutdown (std::chrono::milliseconds bound = std::chrono::milliseconds (5000));
    // Ends the worker at once (SIGKILL).
    void kill();
    // Restarts now (as after a crash); with restarts off too.
    RestartReport restart();

    // The worker's log lines so far (also given to the listener).
    std::vector<std::string> logLines() const;
    const std::string& workerPath() const noexcept;
    std::optional<ExitInfo> lastExit() const;
    BlockCounters blockCounters() const noexcept;

    struct TESSIVAR_HIDDEN Impl;

private:
    std::unique_ptr<Impl> impl;
};
} // namespace tessivar
