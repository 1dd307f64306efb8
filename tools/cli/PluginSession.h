#pragma once

// One plugin in one worker, for render and info: launch, load (optionally one
// chosen type of a multi-type file), state, parameters, prepare and blocks.
// Every step waits for its answer with a time-out and notices a worker that
// died; a failed step leaves the reason and the exit status to use.

#include "coordinator/Protocol.h"
#include "coordinator/WorkerProcess.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace tes::cli
{
struct LoadedLine
{
    bool found = false; // the worker logged "  -> loaded '...' ins=.. outs=.. hasEditor=.. acceptsMidi=.."
    int ins = 0, outs = 0;
    bool hasEditor = false, acceptsMidi = false;
};

class PluginSession
{
public:
    PluginSession (juce::File worker, juce::File scratchFolder, int timeoutMs);
    ~PluginSession();

    // Launches the worker and completes the handshake.
    bool start();
    // ScanPlugin first when type is given (an index from 0 or a name), then
    // LoadPlugin with that description; plain LoadPlugin otherwise. Sealed, so
    // that states travel under seals.
    bool load (const juce::File& plugin, const juce::String& type, bool scanFirst);
    bool setState (const juce::MemoryBlock& state);
    std::optional<int> parameterCount();
    bool setParameter (int index, float value);
    std::optional<float> parameterValue (int index);
    std::optional<coord::ParameterList> parameterList();
    std::optional<juce::MemoryBlock> state();
    std::optional<coord::PrepareResult> prepare (double sampleRate, int blockSize, int channels);
    // One block through the plugin; the answer must carry the same seq and
    // sample count.
    std::optional<coord::ProcessResult> process (std::uint32_t seq, const juce::AudioBuffer<float>& audio, int numSamples,
                                                 const std::vector<coord::MidiEvent>& midi = {});
    // ResetPlugin, ResetToDefaults or SetProgram, then a GetState whose answer
    // shows that the posted request has run.
    bool reset();
    bool resetToDefaults();
    bool selectProgram (int index);
    // OpenEditor (true) or CloseEditor (false), and the EditorState that
    // answers it.
    std::optional<coord::EditorState> showEditor (bool open);
    // A Ping answered by a Pong: the worker's message thread still turns.
    bool ping();
    // The latest LatencyChanged the worker streamed (a plugin that announces
    // its latency once it runs), if any.
    std::optional<int> streamedLatency() const noexcept { return latestLatency; }
    // Collects streamed messages for a while (LatencyChanged comes from a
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

    coord::WorkerProcess& worker() noexcept { return w; }
    const juce::String& pluginName() const noexcept { return name; }
    const std::vector<juce::String>& scannedTypes() const noexcept { return typeXmls; }
    const juce::String& chosenDescription() const noexcept { return chosenXml; }
    LoadedLine loadedLine() const;
    std::vector<juce::String> logsSince (std::size_t index) const;

    // After a failed step: what happened, and the exit status for it.
    const juce::String& failure() const noexcept { return problem; }
    int failureCode() const noexcept { return code; }

    // Waits for a message of that type, failing on a time-out (the worker is
    // killed), a dead worker (with its crash report) or an interrupt.
    std::optional<coord::Message> await (coord::MsgType type, const juce::String& what);

private:
    bool fail (int exitCode, const juce::String& message);
    bool workerDied (const juce::String& what);
    void noteStreamed (const coord::Message& m);
    bool afterPosted (const juce::MemoryBlock& request, const juce::String& what);

    coord::WorkerProcess w;
    juce::File workerFile, scratch, stderrFile;
    juce::Time startedAt, helloAt;
    int timeout;
    bool launched = false;
    juce::String name, chosenXml, problem;
    std::vector<juce::String> typeXmls;
    int code = 0;
    std::optional<int> latestLatency;
    bool keepingLogs = false, endedCleanly = false, logsSettled = false;
    juce::String logsVerdict;
    std::vector<juce::File> applicationLogs;
};
} // namespace tes::cli
