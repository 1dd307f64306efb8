#pragma once

// One long session against one real worker with the test plugin: a stream of
// ProcessBlocks kept a few deep in flight, with parameter writes and reads,
// state round trips, prepares, pings, damaged states and unknown message types
// woven in. Every answer is checked as it comes; memory and log lines are
// checked at the end.

#include "LogAudit.h"

#include "coordinator/Protocol.h"
#include "coordinator/WorkerProcess.h"
#include "support/PrivateHome.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tes::soak
{
struct Options
{
    std::uint64_t blocks = 1000000;
    std::uint64_t warmupBlocks = 0; // 0: a tenth of the blocks, at most 100,000
    bool vst2 = false;              // the VST3 bundle otherwise
    int window = 4;                 // ProcessBlocks in flight
    int samples = 64;
    // The plugin sleeps this long in prepareToPlay, holding the audio lock,
    // so that blocks in flight pass dry and their MIDI is kept.
    int prepareSleepMs = 3;
    std::uint64_t seed = 0;         // 0: drawn from the clock (printed)
    std::int64_t rssGrowthLimitKiB = 1024;
    std::uint64_t reportEvery = 100000;
    int replyTimeoutMs = 10000;
    std::string workerPath;
    std::string fixturesDir;
};

struct Figures
{
    std::uint64_t blocks = 0, processed = 0, dry = 0;
    std::uint64_t prepares = 0, stateRoundTrips = 0, refusals = 0, pings = 0;
    // Times a state step fell due while none of its kind was waiting to start.
    std::uint64_t stateRoundTripsDue = 0, refusalsDue = 0;
    std::uint64_t parameterSets = 0, parameterGets = 0, unknownSent = 0;
    std::uint64_t midiEventsSent = 0, midiEventsReturned = 0;
    std::uint64_t streamedValues = 0, logLines = 0, heartbeats = 0, mutedChanges = 0;
    std::uint64_t staleGainBlocks = 0;
    std::uint64_t warmupBlocks = 0;
    double seconds = 0.0, blocksPerSecond = 0.0;
    std::int64_t rssStartKiB = -1, rssWarmKiB = -1, rssEndKiB = -1, peakKiB = -1;
    std::uint64_t bytesSent = 0, bytesReceived = 0;
    std::vector<std::pair<std::uint64_t, std::int64_t>> rssSamples; // (blocks answered, KiB)
    juce::String exitStatus;
};

class SoakRun
{
public:
    explicit SoakRun (Options options);
    ~SoakRun();

    // True when every check held.
    bool run();

    const Figures& figures() const noexcept { return fig; }
    const std::vector<std::string>& failures() const noexcept { return problems; }
    std::uint64_t seed() const noexcept { return seedUsed; }
    std::string homePath() const { return home.path().string(); }

private:
    struct ExpectedBlock
    {
        std::uint32_t seq = 0;
        float gainA = 0.0f, gainB = 0.0f; // the output is the input times one of these
        float staleGain = -1.0f;          // or this one, by JUCE's VST3 race (see SoakRun.cpp)
        bool dryAllowed = false;          // a prepare may hold the audio lock meanwhile
        std::vector<coord::MidiEvent> midi;
    };

    enum class InlineKind
    {
        block,
        pong,
        parameterValue
    };

    // Answers sent by the connection thread, in the order of the requests.
    struct InlineReply
    {
        InlineKind kind = InlineKind::block;
        ExpectedBlock block;
        int index = 0;
        float value = 0.0f;
    };

    enum class PostedKind
    {
        prepareResult,
        state,
        setStateResult
    };

    struct Snapshot
    {
        juce::MemoryBlock bytes;
        float gain = 0.0f;
    };

    enum class StateOp
    {
        idle,
        reading,   // GetState sent
        restoring, // SetState of a snapshot sent
        verifying, // GetState after the restore sent
        refusing   // a damaged SetState sent
    };

    bool setUp();
    bool mainLoop();
    bool finish();
    void audit();

    void sendScheduled (std::uint32_t seq);
    bool sendBlock (std::uint32_t seq);
    void sendParameterOp();
    void sendUnknown();
    void sendPrepare();
    void startStateRoundTrip();
    void startRefusal();

    bool handle (const coord::Message& m);
    bool handleProcessResult (const coord::Message& m);
    bool handleInline (InlineKind kind, const coord::Message& m);
    bool handleParameterValue (const coord::Message& m);
    bool handlePosted (PostedKind kind, const coord::Message& m);
    bool onState (const coord::StateMessage& s);
    bool onSetStateResult (const coord::SetStateResult& r);

    void fillInput (std::uint32_t seq);
    bool stateOpsAllowed() const;
    void sampleMemory (const char* label);
    void progress();
    void fail (const std::string& what);
    // The last interleaved requests and answers, for the first audio fault.
    void note (const std::string& what);
    bool hardFail (const std::string& what);
    std::string where() const;

    Options opt;
    std::uint64_t seedUsed = 0;
    std::mt19937_64 rng;
    tes::e2e::PrivateHome home { "soak" };
    std::unique_ptr<coord::WorkerProcess> worker;
    juce::String pluginPath;
    BlockShape shape;

    int parameterCount = 0;
    float gainValue = 0.25f;          // the plugin's Gain parameter, as last set
    float previousGainValue = 0.25f;
    std::int64_t gainChangedMs = 0;
    std::uint32_t settledFromSeq = 0; // a processed answer from this seq on: the last SetParameter has reached the plugin
    bool parametersSettled = true;

    std::deque<InlineReply> inlineQueue;
    std::deque<PostedKind> postedQueue;
    std::vector<coord::MidiEvent> keptMidi; // events of dry blocks, due at position 0 of the next processed block
    std::uint32_t nextSeq = 0;
    std::uint64_t answered = 0;
    int prepareOutstanding = 0;

    StateOp stateOp = StateOp::idle;
    bool roundTripDue = false, refusalDue = false; // waiting for the parameters to settle
    std::vector<Snapshot> snapshots;
    Snapshot restoreTarget;
    bool restoring = false; // blocks sent now may carry either gain

    std::vector<juce::String> expectedStateLines, expectedUnknownLines;
    std::size_t logMark = 0;

    std::vector<std::vector<float>> input;
    std::vector<const float*> inputPointers;

    Figures fig;
    std::vector<std::string> problems;
    std::deque<std::string> history;
    bool historyShown = false;
    std::int64_t startMs = 0, lastReportMs = 0;
    std::uint64_t lastReportBlocks = 0;
};
} // namespace tes::soak
