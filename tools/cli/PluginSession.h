#pragma once

// One plugin in one worker, for render, info and validate, over the host
// library's RemotePlugin: what the tool adds is its own wording of each
// failure with the exit status for it, Ctrl-C, and the worker's log files
// kept or removed.

#include <tessivar/host.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace tes::cli
{
struct LoadedLine
{
    bool found = false; // the worker logged "  -> loaded '...' ins=.. outs=.. hasEditor=.. acceptsMidi=.."
    int ins = 0, outs = 0;
    bool hasEditor = false, acceptsMidi = false;
};

// A channel message of a block (a SysEx event is never in a block).
struct BlockMidi
{
    int samplePosition = 0;
    std::vector<std::uint8_t> bytes;
};

struct BlockResult
{
    // As many channels as the plugin answered with; valid until the next block.
    juce::AudioBuffer<float> audio;
    int processMicros = 0;
};

struct Prepared
{
    int latencySamples = 0;
    int totalInputChannels = 0;
    int totalOutputChannels = 0;
};

struct ParameterNames
{
    std::vector<juce::String> names, ids;
};

class PluginSession
{
public:
    PluginSession (juce::File worker, juce::File scratchFolder, int timeoutMs);
    ~PluginSession();

    // Launches the worker and completes the handshake.
    bool start();
    // The file's types described first when type is given (an index from 0
    // or a name) or scanFirst, then that type (the first) loaded from its
    // description; a plain load otherwise.
    // pathOrUri: a plugin file or folder, or an LV2 plugin's URI.
    bool load (const juce::String& pathOrUri, const juce::String& type, bool scanFirst);
    bool setState (const juce::MemoryBlock& state);
    std::optional<int> parameterCount();
    bool setParameter (int index, float value);
    std::optional<float> parameterValue (int index);
    std::optional<ParameterNames> parameterList();
    std::optional<juce::MemoryBlock> state();
    std::optional<Prepared> prepare (double sampleRate, int blockSize, int channels);
    // The output channels of the last prepare (0 before one).
    int outputChannels() const noexcept { return preparedOutputs; }
    // One block of audio's channels through the plugin; the answer is valid
    // until the next block.
    std::optional<BlockResult> process (std::uint32_t seq, const juce::AudioBuffer<float>& audio, int numSamples,
                                        const std::vector<BlockMidi>& midi = {});
    // The plugin's reset, every parameter to its default, or a program, each
    // done once it returns.
    bool reset();
    bool resetToDefaults();
    bool selectProgram (int index);
    // Opens (true) or closes (false) the editor; its state then.
    std::optional<tessivar::EditorState> showEditor (bool open);
    // The worker's message thread still turns.
    bool ping();
    // The latest latency the worker streamed (a plugin that announces its
    // latency once it runs), if any.
    std::optional<int> streamedLatency() const noexcept;
    // Lets streamed messages arrive for a while (latency changes come from a
    // 33 ms timer in the worker).
    void drain (int milliseconds);
    // Goodbye and an orderly end.
    void finish();

    // The worker's log files are removed when it ended cleanly after
    // finish and no step failed, unless kept.
    void keepLogs (bool keep) noexcept { keepingLogs = keep; }
    // Where the worker's log files are (found again on each call).
    std::vector<juce::File> logFiles();
    // Removes them or keeps them, once; says which, with the paths kept.
    juce::String settleLogs();

    const juce::String& pluginName() const noexcept { return name; }
    const std::vector<juce::String>& scannedTypes() const noexcept { return typeXmls; }
    const juce::String& chosenDescription() const noexcept { return chosenXml; }
    LoadedLine loadedLine() const;
    std::size_t logCount() const;
    std::vector<juce::String> logsSince (std::size_t index) const;

    // After a failed step: what happened, and the exit status for it.
    const juce::String& failure() const noexcept { return problem; }
    int failureCode() const noexcept { return code; }

private:
    class Events;

    bool fail (int exitCode, const juce::String& message);
    // A request that failed: the worker died, hung, was interrupted, or
    // (refused) the caller's own message.
    bool failed (const tessivar::Error& error, const juce::String& what);
    bool workerDied (const juce::String& what);
    bool confirmed (const tessivar::Status& request);
    std::vector<juce::String> logs() const;

    juce::File workerFile, scratch, stderrFile;
    juce::Time startedAt, helloAt;
    int timeout;
    std::unique_ptr<Events> events;
    std::unique_ptr<tessivar::RemotePlugin> plugin;
    bool launched = false;
    juce::String name, chosenXml, problem;
    std::vector<juce::String> typeXmls;
    std::vector<tessivar::PluginDescription> types;
    std::vector<tessivar::MidiEvent> blockMidi;
    juce::AudioBuffer<float> blockOut;
    int code = 0;
    int preparedWidth = 0;
    int preparedOutputs = 0;
    bool keepingLogs = false, endedCleanly = false, logsSettled = false;
    juce::String logsVerdict;
    std::vector<juce::File> applicationLogs;
    // Ctrl-C ends the worker at once, whatever it was asked.
    std::atomic<bool> watching { false };
    std::thread interruptWatch;
};
} // namespace tes::cli
