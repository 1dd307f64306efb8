/*
 * Streams numbered audio blocks through one worker process, mixes other requests in between, and
 * compares the answers with what was recorded when each request was sent. run() goes through
 * set-up, the main loop, an orderly finish and an audit of the worker's log, in that order. Two
 * queues carry the expectations: inlineQueue for answers that come in the order of the stream,
 * postedQueue for those that are only ordered among themselves. stateOp makes sure that one state
 * step runs at a time. A content error is noted and the run goes on; an error of order or
 * transport ends it.
 */
#include "SoakRun.h"

#include "ProcStatus.h"

#include "support/WorkerLog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace tes::soak
{
using namespace tes::coord;

namespace
{
constexpr int kChannels = 2; // the test plugin's default 2x2 layout
constexpr int kGainIndex = 0;
// One broken rule can repeat for each of a million blocks; past this number fail() adds a single
// closing line and then drops the rest.
constexpr std::size_t kMaxProblems = 25;
constexpr std::size_t kMaxSnapshots = 8;
constexpr std::size_t kKeptMidiLimit = 256;

// Periods of the interleaved requests, in blocks; primes, so that they drift
// against each other and against the heartbeat.
constexpr std::uint32_t kParameterEvery = 97;
constexpr std::uint32_t kPingEvery = 211;
constexpr std::uint32_t kUnknownEvery = 1009;
constexpr std::uint32_t kPrepareEvery = 5003;
constexpr std::uint32_t kStateEvery = 10007;
constexpr std::uint32_t kRefusalEvery = 20011;

// Gain values whose gain (2 x value) is not 1, so that a processed block can
// never be mistaken for one that passed dry.
constexpr float kGainValues[] = { 0.125f, 0.25f, 0.375f, 0.625f, 0.75f, 0.875f };

// JUCE 7.0.5's VST3 host hands every value the host sets to the plugin's edit
// controller from a 60 Hz timer on the message thread as well, and a JUCE
// plugin's controller writes it into the processor at once. When the
// coordinator sets the same parameter twice within one tick, the tick can
// land the older value after the newer one has reached the processor
// through the block path: for up to a tick the plugin runs on the older
// value. Blocks sent this soon after a gain change may therefore carry the
// previous gain (through VST3 only); they are counted, not failed. State
// round trips start only once such a window is over.
constexpr std::int64_t kVst3StaleWindowMs = 100;

// A steady clock, because the stale window and the rates are differences: setting the system time
// during a long run must not disturb them.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Distinct and exactly representable, tagged by seq.
float sampleAt (std::uint32_t seq, int channel, int index, int samples)
{
    // In units of 1/1048576 the sample is (seq % 509 + 1) * 1024 plus its position counted from 1:
    // seq 0, channel 0, index 0 gives 1025 units. With 4096 samples the largest is 509 * 1024 +
    // 8192 = 529408, and times a gain such as 7/4 it still fits the 24 bits of a float, so answers
    // can be compared with ==. It is never 0, which would look the same under each gain.
    return (float) ((seq % 509u) + 1u) / 1024.0f + (float) (channel * samples + index + 1) / 1048576.0f;
}

// Derived from seq alone, so a block's events can be worked out from its number. With 64 samples,
// seq 91 gives a note-on for note 79 at position 27 and, since 91 is a multiple of 7, a second one
// for note 80 at the same position.
std::vector<MidiEvent> midiFor (std::uint32_t seq, int samples)
{
    std::vector<MidiEvent> events;
    const auto note = (std::uint8_t) (36 + seq % 48);
    if (seq % 7 == 0)
        events.push_back ({ (int) (seq % (std::uint32_t) samples), { 0x90, note, 100 } });
    if (seq % 7 == 3)
        events.push_back ({ (int) ((seq * 3) % (std::uint32_t) samples), { 0x80, note, 0 } });
    if (seq % 91 == 0) // two at the same position keep their order
        events.push_back ({ (int) (seq % (std::uint32_t) samples), { 0x91, (std::uint8_t) (note + 1), 64 } });
    // A MidiBuffer keeps its events by position, equal positions in the order added.
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.samplePosition < b.samplePosition; });
    return events;
}

// Numbers that sendUnknown() must not draw: the worker would act on such a message or answer it
// instead of logging it as unknown, and the queues would no longer fit. 0 is not among them and
// may be drawn.
bool isKnownCoordinatorType (int t)
{
    return (t >= 1 && t <= 33) || t == 129 || t == 154;
}

std::string describeMidi (const std::vector<MidiEvent>& events)
{
    std::ostringstream s;
    s << "[";
    for (const auto& e : events)
    {
        s << " @" << e.samplePosition << ":";
        for (auto b : e.bytes)
            s << std::hex << (int) b << std::dec << ",";
    }
    s << " ]";
    return s.str();
}

// The worker's log line word for word, since audit() compares whole strings: a change of wording
// in the worker has to be made here too. The count is the size of the state alone, whereas
// refusedLine() counts the whole message.
juce::String restoringLine (std::size_t bytes)
{
    return "setState: restoring " + juce::String ((juce::int64) bytes)
           + " bytes (parameter stream muted 300 ms - the plugin's per-parameter echoes are not knobs)";
}

juce::String refusedLine (std::size_t messageBytes)
{
    return "setState REFUSED: " + juce::String ((juce::int64) messageBytes)
           + " bytes - no matching seal (cut short mid-write, or out of step) or a bad size (negative, 256 MB or more, or "
             "more than it carries) - nothing restored";
}

// Lines in the log file carry a time of day in their first nine characters, lines sent over the
// pipe do not; audit() compares the two.
std::string withoutTimeOfDay (const std::string& text)
{
    return tes::e2e::startsWithTimeOfDay (text) ? text.substr (9) : text;
}
} // namespace

SoakRun::SoakRun (Options o) : opt (std::move (o))
{
    // Seed 0 means "choose one". The clock supplies it, and it is kept in seedUsed so that main
    // can print it.
    seedUsed = opt.seed != 0 ? opt.seed : (std::uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
    rng.seed (seedUsed);
    shape.channels = kChannels;
    shape.samples = opt.samples;
    shape.sampleRate = 48000.0;
    // Without --warmup a tenth of the run, at most 100000 blocks: a million blocks warm up for
    // 100000, 5000 blocks for 500.
    fig.warmupBlocks = opt.warmupBlocks != 0 ? opt.warmupBlocks : std::min<std::uint64_t> (100000, opt.blocks / 10);

    input.assign (kChannels, std::vector<float> ((std::size_t) opt.samples));
    // These pointers go to the worker with each block, so the channel vectors must not be resized
    // from here on; fillInput() only overwrites their elements.
    for (auto& c : input)
        inputPointers.push_back (c.data());
}

SoakRun::~SoakRun() = default;

// Records a problem and lets the run go on. It is for wrong content, after which requests and
// answers still pair up.
void SoakRun::fail (const std::string& what)
{
    if (problems.size() < kMaxProblems)
        problems.push_back (what);
    else if (problems.size() == kMaxProblems)
        problems.push_back ("(further problems not listed)");
}

// For errors after which the stream cannot be followed any more. It returns false so that callers
// can pass the stop upwards in one statement, and adds the queue state at that moment.
bool SoakRun::hardFail (const std::string& what)
{
    fail (what + " " + where());
    return false;
}

// Keeps the last 16 events that may influence the audio, as context for the first wrong block.
// Sent and answered counts differ by the blocks in flight, so both are recorded.
void SoakRun::note (const std::string& what)
{
    history.push_back ("at seq " + std::to_string (nextSeq) + " (answered " + std::to_string (answered) + "): " + what);
    if (history.size() > 16)
        history.pop_front();
}

std::string SoakRun::where() const
{
    std::ostringstream s;
    s << "[sent " << nextSeq << ", answered " << answered << ", inline queue " << inlineQueue.size() << ", posted queue "
      << postedQueue.size() << "]";
    return s.str();
}

bool SoakRun::run()
{
    if (! setUp())
        return false;
    startMs = lastReportMs = nowMs();
    const bool looped = mainLoop();
    fig.seconds = (double) (nowMs() - startMs) / 1000.0;
    fig.blocks = answered;
    fig.blocksPerSecond = fig.seconds > 0.0 ? (double) answered / fig.seconds : 0.0;
    // finish() needs empty queues and a worker that still answers, so it is left out after a
    // broken loop. Its result can be ignored because the reason is already in problems. The audit
    // runs either way: after an early stop the log is often the best witness.
    if (looped)
        finish();
    // Must come after fig.blocks is set, because the audit derives from it how many requests
    // should have run.
    audit();
    return problems.empty();
}

// ---------------------------------------------------------------------------
// Set-up: a worker with a private HOME, the plugin loaded under a sealing
// coordinator and prepared.

bool SoakRun::setUp()
{
    namespace fs = std::filesystem;
    const auto target = opt.fixturesDir + (opt.vst2 ? "/TesTestPlugin.so" : "/TesTestPlugin.vst3");
    if (! fs::exists (target))
        return hardFail ("no test plugin at " + target);

    // A path of our own: the lifecycle lock is named after it, so nothing else
    // running on this machine shares it.
    pluginPath = home.linkPlugin (target);

    // The worker gets its HOME, working directory and output files inside the private directory,
    // and XDG_CONFIG_HOME is removed so that it cannot point to a place outside.
    LaunchOptions lo;
    lo.executable = juce::File (opt.workerPath);
    lo.home = home.path().string();
    lo.workingDirectory = juce::File (home.path().string());
    lo.stdoutFile = juce::File ((home.path() / "worker-stdout.txt").string());
    lo.stderrFile = juce::File ((home.path() / "worker-stderr.txt").string());
    lo.unsetEnvironment.add ("XDG_CONFIG_HOME");
    // Without a DISPLAY JUCE would try ":0.0", whichever X server that is.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        lo.environment["DISPLAY"] = ":65535";
    // Makes each prepare last longer, and with it the time in which blocks may come back dry.
    if (opt.prepareSleepMs > 0)
        lo.environment["TPF_SLEEP"] = "prepare:" + juce::String (opt.prepareSleepMs);

    worker = std::make_unique<WorkerProcess>();
    if (! worker->launch (lo))
        return hardFail ("launch failed: " + worker->lastError().toStdString());
    if (! worker->handshake (15000))
        return hardFail ("handshake failed: " + worker->lastError().toStdString());
    // -1 marks a figure that could not be read; 0 would look like a measurement.
    fig.rssStartKiB = residentKiB (worker->pid()).value_or (-1);

    // Sealed, so that every SetState below must carry a matching long seal.
    if (! worker->send (encodeLoadPlugin (pluginPath, juce::String(), ShortSealOptions {})))
        return hardFail ("LoadPlugin not sent");
    auto lr = worker->waitFor (MsgType::LoadResult, 30000);
    if (! lr || ! decodeLoadResult (lr->data)->ok)
        return hardFail ("the plugin did not load: " + (lr ? decodeLoadResult (lr->data)->error.toStdString() : std::string ("no LoadResult")));

    if (! worker->send (encodeGetParameter (kGainIndex)))
        return hardFail ("GetParameter not sent");
    auto pv = worker->waitFor (MsgType::ParameterValue, opt.replyTimeoutMs);
    if (! pv)
        return hardFail ("no ParameterValue for the gain");
    // The answer is the baseline for later checks: parameterCount has to be the same in each later
    // ParameterValue, and gainValue is the gain expected of the first blocks. With 0.25 they come
    // back times 0.5.
    const auto v = *decodeParameterValue (pv->data);
    parameterCount = v.parameterCount;
    gainValue = v.value;
    if (v.index != kGainIndex || v.value != 0.25f || parameterCount < 11)
        return hardFail ("unexpected gain parameter: index " + std::to_string (v.index) + " value " + std::to_string (v.value)
                         + " count " + std::to_string (parameterCount));

    if (! worker->send (encodePrepare (shape.sampleRate, shape.samples, kChannels)))
        return hardFail ("Prepare not sent");
    auto pr = worker->waitFor (MsgType::PrepareResult, opt.replyTimeoutMs);
    if (! pr)
        return hardFail ("no PrepareResult");
    const auto p = *decodePrepareResult (pr->data);
    // Zero latency is a precondition of the whole comparison: the answer to block n must hold the
    // samples of block n and not those of an earlier one.
    if (! p.ok || p.latencySamples != 0 || p.totalInputChannels != kChannels || p.totalOutputChannels != kChannels)
        return hardFail ("unexpected PrepareResult");

    // Only what the soak itself causes is audited.
    worker->clearBacklog();
    // The log audit starts at this line. Set-up has its own prepare, which fig.prepares does not
    // count, so its lines would upset the totals.
    logMark = worker->logCount();
    return true;
}

// ---------------------------------------------------------------------------
// The stream

bool SoakRun::stateOpsAllowed() const
{
    // Three conditions: no other state step is running, a block has carried the last parameter
    // change into the processor, and the last gain change is at least 100 ms old. Without the
    // second, GetState could return a state that lacks a value already noted as set.
    return stateOp == StateOp::idle && parametersSettled && nowMs() - gainChangedMs >= kVst3StaleWindowMs;
}

// Runs just before block seq is sent, so what it sends stands ahead of that block in the stream.
// The remainders (50, 100, 500 and so on) keep the kinds from all falling due at seq 0: parameters
// go out at 50, 147 and 244, prepares at 2500, 7503 and 12506.
void SoakRun::sendScheduled (std::uint32_t seq)
{
    // A restore races with parameter writes by design (other threads): a
    // round trip is only exact while nobody else moves the parameters.
    if (seq % kParameterEvery == 50 && stateOp == StateOp::idle)
        sendParameterOp();
    if (seq % kPingEvery == 100)
    {
        if (worker->send (encodePing()))
        {
            ++fig.pings;
            inlineQueue.push_back ({ InlineKind::pong, {}, 0, 0.0f });
        }
    }
    if (seq % kUnknownEvery == 500)
        sendUnknown();
    // One prepare at a time; a turn that finds the last one unanswered is dropped and not made up
    // for.
    if (seq % kPrepareEvery == 2500 && prepareOutstanding == 0)
        sendPrepare();
    // A step that falls due while the last one of its kind still waits to
    // start is the same step: state steps take the worker's wall-clock time
    // (posted steps, settling windows), blocks go as fast as it answers.
    if (seq % kStateEvery == 5000 && ! roundTripDue)
    {
        // Only marks the step as due. It starts at this or a later block, as soon as
        // stateOpsAllowed() agrees, and until then sendParameterOp() leaves the gain alone so that
        // the window can run out.
        roundTripDue = true;
        ++fig.stateRoundTripsDue;
    }
    if (seq % kRefusalEvery == 10000 && ! refusalDue)
    {
        refusalDue = true;
        ++fig.refusalsDue;
    }
    if (roundTripDue && stateOpsAllowed())
    {
        roundTripDue = false;
        startStateRoundTrip();
    }
    // When both steps are due the round trip goes first: it moves stateOp away from idle, so this
    // test fails until the round trip has been verified.
    if (refusalDue && stateOpsAllowed())
    {
        refusalDue = false;
        startRefusal();
    }
}

// Sends a SetParameter and at once a GetParameter for the same index, and queues the value that
// the second must return. Of eight draws three change the gain, four another parameter and one
// goes past the last index. While a state step is due, the three gain draws go to the other
// parameters instead.
void SoakRun::sendParameterOp()
{
    int index = 0;
    float sent = 0.0f, expected = 0.0f;
    const auto pick = rng() % 8;

    // No gain change while a state step waits for the gain to settle.
    if (pick < 3 && ! roundTripDue && ! refusalDue)
    {
        index = kGainIndex;
        sent = expected = kGainValues[rng() % std::size (kGainValues)];
    }
    else if (pick == 7)
    {
        // Out of range: recorded by the worker, no parameter changes.
        index = parameterCount + 3;
        sent = 0.5f;
        // Reading back an index that does not exist is expected to give 0, not the 0.5 that was
        // sent.
        expected = 0.0f;
    }
    else
    {
        // Tone, Drive, Width, Depth, Rate: no effect on the audio. Values
        // outside 0..1 are clamped.
        index = 1 + (int) (rng() % 5);
        // Draws of 0 to 16 become -0.3 to 1.3 in steps of 0.1: a draw of 0 sends -0.3 and expects
        // 0, a draw of 16 sends 1.3 and expects 1.
        sent = (float) ((int) (rng() % 17) - 3) / 10.0f;
        expected = juce::jlimit (0.0f, 1.0f, sent);
    }

    if (! worker->send (encodeSetParameter (index, sent)) || ! worker->send (encodeGetParameter (index)))
    {
        fail ("parameter messages not sent " + where());
        return;
    }
    ++fig.parameterSets;
    ++fig.parameterGets;
    note ("SetParameter (" + std::to_string (index) + ", " + std::to_string (sent) + ")");
    inlineQueue.push_back ({ InlineKind::parameterValue, {}, index, expected });

    // Only a real change opens the stale window. Setting the gain to the value it already has
    // would otherwise overwrite previousGainValue with the current gain and lose the one that late
    // blocks may still carry.
    if (index == kGainIndex && expected != gainValue)
    {
        previousGainValue = gainValue;
        gainValue = expected;
        gainChangedMs = nowMs();
    }
    // VST3 hands a value to the processor with the next processed block; a
    // state read before that would not hold it yet.
    parametersSettled = false;
    // The messages went out ahead of block nextSeq, so that is the first block that can hand the
    // value over; an answer to an earlier block proves nothing.
    settledFromSeq = nextSeq;
}

// Sends a random type with 0 to 40 random bytes. No answer is queued because none is expected: the
// worker has to skip the message and stay in step, which the next inline answer shows.
void SoakRun::sendUnknown()
{
    int type = 0;
    do
        type = (int) (rng() % 256);
    while (isKnownCoordinatorType (type));

    std::vector<std::uint8_t> payload (rng() % 41);
    for (auto& b : payload)
        b = (std::uint8_t) rng();
    const auto message = encodeRaw ((std::uint8_t) type, payload.data(), payload.size());
    if (! worker->send (message))
    {
        fail ("unknown message not sent " + where());
        return;
    }
    ++fig.unknownSent;
    // The worker logs the 1st, 17th, 33rd unknown message and so on, so only those are expected in
    // the log. The size in the line is that of the whole message, not of the payload.
    if (fig.unknownSent % 16 == 1)
        expectedUnknownLines.push_back ("UNKNOWN message type from coordinator (#" + juce::String ((juce::int64) fig.unknownSent)
                                        + ", type=" + juce::String (type) + ", bytes=" + juce::String ((juce::int64) message.getSize())
                                        + ") - protocol skew or corrupt stream");
}

void SoakRun::sendPrepare()
{
    // A new rate each time: a prepare with unchanged settings may not reach
    // the plugin at all (JUCE's VST3 host skips it).
    const auto rate = fig.prepares % 2 == 0 ? shape.otherSampleRate : shape.sampleRate;
    if (! worker->send (encodePrepare (rate, shape.samples, kChannels)))
    {
        fail ("Prepare not sent " + where());
        return;
    }
    ++fig.prepares;
    // From now until the PrepareResult is handled, sendBlock() marks its blocks as allowed to come
    // back dry.
    ++prepareOutstanding;
    note ("Prepare");
    postedQueue.push_back (PostedKind::prepareResult);
}

// First step of a chain that the answers drive on: reading, then restoring once the state is here,
// then verifying after the SetStateResult, then idle again. Blocks keep flowing meanwhile, but
// sendParameterOp() is held off until idle.
void SoakRun::startStateRoundTrip()
{
    if (! worker->send (encodeGetState()))
    {
        fail ("GetState not sent " + where());
        return;
    }
    stateOp = StateOp::reading;
    postedQueue.push_back (PostedKind::state);
    note ("GetState");
}

// Sends a SetState damaged in one of two ways, chosen at random, and expects a refusal. It is
// built from a real snapshot where there is one, so that the damage is all that separates it from
// a state the worker would accept. gainValue stays as it is, because a refused state must change
// nothing.
void SoakRun::startRefusal()
{
    const std::string filler = "not a plugin state, never restored";
    juce::MemoryBlock state (filler.data(), filler.size());
    if (! snapshots.empty())
        state = snapshots[rng() % snapshots.size()].bytes;

    auto message = encodeSetState (state, true);
    if (rng() % 2 == 0)
    {
        // The last byte lost on the way: the seal no longer matches.
        message.setSize (message.getSize() - 1);
    }
    else
    {
        // Sealed as it stands, but the size claims one byte more than it carries.
        message = encodeSetState (state, false);
        // The size field is the four bytes after the first byte of the message. The seal is
        // appended after the change and therefore matches, which leaves the size as the only
        // reason to refuse.
        const auto claimed = (std::int32_t) state.getSize() + 1;
        message.copyFrom (&claimed, 1, 4);
        appendLongSeal (message);
    }

    if (! worker->send (message))
    {
        fail ("damaged SetState not sent " + where());
        return;
    }
    ++fig.refusals;
    stateOp = StateOp::refusing;
    postedQueue.push_back (PostedKind::setStateResult);
    // Computed from the damaged message, so the cut byte or the appended seal is already part of
    // the count.
    expectedStateLines.push_back (refusedLine (message.getSize()));
}

void SoakRun::fillInput (std::uint32_t seq)
{
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < opt.samples; ++i)
            input[(std::size_t) c][(std::size_t) i] = sampleAt (seq, c, i, opt.samples);
}

// Fixes what the answer may look like at the moment of sending, because gain, restore and prepare
// may have moved on by the time it arrives.
bool SoakRun::sendBlock (std::uint32_t seq)
{
    fillInput (seq);
    InlineReply r;
    r.kind = InlineKind::block;
    r.block.seq = seq;
    r.block.gainA = 2.0f * gainValue;
    // Blocks sent while a restore is under way may be processed before or after it takes effect,
    // so both gains are accepted. Otherwise gainB equals gainA and adds nothing.
    r.block.gainB = restoring ? 2.0f * restoreTarget.gain : r.block.gainA;
    if (! opt.vst2 && nowMs() - gainChangedMs < kVst3StaleWindowMs)
        r.block.staleGain = 2.0f * previousGainValue;
    // A block sent before a prepare is read before it, so only prepares already sent and not yet
    // answered can explain a dry block.
    r.block.dryAllowed = prepareOutstanding > 0;
    r.block.midi = midiFor (seq, opt.samples);
    fig.midiEventsSent += r.block.midi.size();

    if (! worker->send (encodeProcessBlock (seq, kChannels, opt.samples, inputPointers.data(), r.block.midi)))
        return hardFail ("ProcessBlock " + std::to_string (seq) + " not sent");
    // Queued after a successful send. This thread also reads the answers, so the reply cannot be
    // handled before its entry is in place.
    inlineQueue.push_back (std::move (r));
    return true;
}

// Fills the window with blocks, then handles one message, and repeats. With a window of 4, four
// blocks go out at first and later one for each answer. Parameter answers, Pongs and log lines do
// not count against the window.
bool SoakRun::mainLoop()
{
    std::uint64_t blocksInFlight = 0;
    for (;;)
    {
        while (nextSeq < opt.blocks && blocksInFlight < (std::uint64_t) opt.window)
        {
            sendScheduled (nextSeq);
            if (! sendBlock (nextSeq))
                return false;
            ++nextSeq;
            ++blocksInFlight;
        }

        // The last block's answer is not the end: prepares, states and a running round trip may
        // still be open, and finish() relies on empty queues. A step that is due but not yet
        // started does not hold up the end.
        if (answered >= opt.blocks && inlineQueue.empty() && postedQueue.empty() && stateOp == StateOp::idle)
            return true;

        // The timeout applies to silence, not to a particular answer: log lines or heartbeats
        // restart it too.
        auto m = worker->receive (opt.replyTimeoutMs);
        if (! m)
            return hardFail ("no message from the worker for " + std::to_string (opt.replyTimeoutMs) + " ms"
                             + (worker->isRunning() ? std::string() : " (the worker ended: " + worker->exitStatus()->describe().toStdString() + ")"));

        const auto before = answered;
        if (! handle (*m))
            return false;
        // A handled message raises answered by one for a ProcessResult and otherwise not at all,
        // so only real answers make room in the window.
        blocksInFlight -= (answered - before);

        // Without this test a Pong or log line arriving at the same count would take the warm-up
        // sample or print the progress line again.
        if (answered != before)
        {
            if (answered == fig.warmupBlocks)
                sampleMemory ("warm");
            if (opt.reportEvery > 0 && answered % opt.reportEvery == 0)
                progress();
        }
    }
}

// Hands a message to the check for its kind. Log lines pass through, since audit() reads the
// worker's collected log at the end. A type not listed here stops the run, because no request of
// this program leads to it.
bool SoakRun::handle (const Message& m)
{
    switch (m.type())
    {
        case MsgType::Log:
            return true;
        case MsgType::ProcessResult:
            return handleProcessResult (m);
        case MsgType::Pong:
            return handleInline (InlineKind::pong, m);
        case MsgType::ParameterValue:
            return handleParameterValue (m);
        case MsgType::PrepareResult:
            return handlePosted (PostedKind::prepareResult, m);
        case MsgType::State:
            return handlePosted (PostedKind::state, m);
        case MsgType::SetStateResult:
            return handlePosted (PostedKind::setStateResult, m);
        default:
            return hardFail ("unexpected message: " + describe (m.data).toStdString());
    }
}

// The answer due must be at the front. A Pong that overtakes a block means that the worker changed
// the order of the stream, and after that no pairing can be relied on.
bool SoakRun::handleInline (InlineKind kind, const Message& m)
{
    if (inlineQueue.empty() || inlineQueue.front().kind != kind)
        return hardFail ("out of order: " + describe (m.data).toStdString() + " while expecting "
                         + (inlineQueue.empty() ? std::string ("nothing")
                                                : inlineQueue.front().kind == InlineKind::block
                                                      ? "ProcessResult seq " + std::to_string (inlineQueue.front().block.seq)
                                                      : inlineQueue.front().kind == InlineKind::pong ? "Pong" : "ParameterValue"));
    inlineQueue.pop_front();
    return true;
}

// Answers to GetParameter and unasked reports of changes use the same message. One that equals the
// expected index and value counts as the answer; others are counted as streamed. A wrong answer is
// therefore not noticed here: its entry stays at the front, and the next ProcessResult or Pong
// fails on it as out of order.
bool SoakRun::handleParameterValue (const Message& m)
{
    const auto v = decodeParameterValue (m.data);
    if (! v)
        return hardFail ("unreadable ParameterValue");
    if (v->parameterCount != parameterCount)
        return hardFail ("ParameterValue with parameter count " + std::to_string (v->parameterCount));

    if (! inlineQueue.empty() && inlineQueue.front().kind == InlineKind::parameterValue)
    {
        const auto& want = inlineQueue.front();
        if (v->index == want.index && v->value == want.value)
        {
            inlineQueue.pop_front();
            return true;
        }
    }

    // Not the answer that is due: the parameter stream reporting a change.
    ++fig.streamedValues;
    return true;
}

bool SoakRun::handleProcessResult (const Message& m)
{
    const auto r = decodeProcessResult (m.data);
    if (! r || ! r->wellFormed)
        return hardFail ("unreadable ProcessResult");
    if (inlineQueue.empty() || inlineQueue.front().kind != InlineKind::block)
        return hardFail ("ProcessResult seq " + std::to_string (r->seq) + " while expecting "
                         + (inlineQueue.empty() ? std::string ("nothing")
                                                : inlineQueue.front().kind == InlineKind::pong
                                                      ? "Pong"
                                                      : "ParameterValue (" + std::to_string (inlineQueue.front().index) + ", "
                                                            + std::to_string (inlineQueue.front().value) + ")"));

    // Moved out before the pop, which destroys the queue entry.
    auto want = std::move (inlineQueue.front().block);
    inlineQueue.pop_front();
    if (r->seq != want.seq)
        return hardFail ("ProcessResult seq " + std::to_string (r->seq) + " where seq " + std::to_string (want.seq) + " was due");
    // Counted before the content is checked, so that a block with wrong audio still frees its
    // place in the window and the run can go on.
    ++answered;

    if (r->numChannels != kChannels || r->numSamples != opt.samples || r->audio.getNumChannels() != kChannels)
    {
        fail ("seq " + std::to_string (r->seq) + ": " + std::to_string (r->numChannels) + "x" + std::to_string (r->numSamples) + " answer");
        return true;
    }

    // Compares bit for bit without a tolerance, which works because input and gains are chosen so
    // that their products are exact.
    auto matches = [&] (float gain) {
        for (int c = 0; c < kChannels; ++c)
            for (int i = 0; i < opt.samples; ++i)
                if (r->audio.getSample (c, i) != sampleAt (want.seq, c, i, opt.samples) * gain)
                    return false;
        return true;
    };

    // Gain 1 is tested first and is unambiguous: the gains used are 0.25 to 1.75 without 1. A dry
    // block must also report no processing time and bring no MIDI back.
    if (matches (1.0f))
    {
        if (! want.dryAllowed || r->processMicros != 0 || ! r->midi.empty())
            fail ("seq " + std::to_string (r->seq) + " came back unprocessed (" + std::to_string (r->processMicros)
                  + " us, " + std::to_string (r->midi.size()) + " MIDI events) while no prepare was under way");
        ++fig.dry;
        // The plugin did not see these events. They are expected at the start of the next
        // processed block, moved to position 0: an event at 27 in a dry block comes back at 0.
        for (const auto& e : want.midi)
            if (keptMidi.size() < kKeptMidiLimit)
                keptMidi.push_back ({ 0, e.bytes });
        return true;
    }

    ++fig.processed;
    // The previous gain is considered only when neither regular gain fits, and only for blocks
    // that had one noted on sending; a negative staleGain means none.
    if (! matches (want.gainA) && ! matches (want.gainB) && want.staleGain >= 0.0f && matches (want.staleGain))
    {
        if (fig.staleGainBlocks++ == 0)
        {
            std::cout << "[soak] note: seq " << want.seq << " ran on the previous gain " << want.staleGain << " instead of "
                      << want.gainA << "; before it:\n";
            for (const auto& h : history)
                std::cout << "        " << h << "\n";
        }
    }
    else if (! matches (want.gainA) && ! matches (want.gainB))
    {
        std::ostringstream s;
        s << "seq " << r->seq << ": audio is not the input times " << want.gainA;
        if (want.gainB != want.gainA)
            s << " or " << want.gainB;
        // The first sample divided by its input shows the gain that was really applied, often
        // enough to recognise an older value.
        s << " but times " << r->audio.getSample (0, 0) / sampleAt (want.seq, 0, 0, opt.samples);
        if (! historyShown)
        {
            historyShown = true;
            s << "; before it:";
            for (const auto& h : history)
                s << "\n        " << h;
        }
        fail (s.str());
    }

    auto expectedMidi = std::move (keptMidi);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before the next
    // dry block adds to it.
    keptMidi.clear();
    expectedMidi.insert (expectedMidi.end(), want.midi.begin(), want.midi.end());
    fig.midiEventsReturned += r->midi.size();
    if (r->midi != expectedMidi)
        fail ("seq " + std::to_string (r->seq) + ": MIDI " + describeMidi (r->midi) + " where " + describeMidi (expectedMidi)
              + " was due");

    // Reached only by processed blocks: a dry one returned earlier and carried no value into the
    // processor.
    if (! parametersSettled && want.seq >= settledFromSeq)
        parametersSettled = true;
    return true;
}

// Posted answers may fall anywhere between the inline ones but keep their own order. The entry is
// removed first, because onState() and onSetStateResult() add the next one of the chain.
bool SoakRun::handlePosted (PostedKind kind, const Message& m)
{
    if (postedQueue.empty() || postedQueue.front() != kind)
        return hardFail ("out of order among the posted answers: " + describe (m.data).toStdString());
    postedQueue.pop_front();

    switch (kind)
    {
        case PostedKind::prepareResult:
        {
            const auto p = *decodePrepareResult (m.data);
            // Lowered even if the result is bad; otherwise no further prepare would be sent and
            // dry blocks would be accepted to the end of the run.
            --prepareOutstanding;
            if (! p.ok || p.latencySamples != 0 || p.totalInputChannels != kChannels || p.totalOutputChannels != kChannels)
                fail ("PrepareResult " + describe (m.data).toStdString() + " " + where());
            return true;
        }
        case PostedKind::state:
        {
            const auto s = decodeState (m.data);
            if (! s || ! s->wellFormed || s->type != MsgType::State)
                return hardFail ("State not sealed or not well formed: " + describe (m.data).toStdString());
            return onState (*s);
        }
        case PostedKind::setStateResult:
        {
            const auto r = decodeSetStateResult (m.data);
            if (! r)
                return hardFail ("unreadable SetStateResult");
            return onSetStateResult (*r);
        }
    }
    return true;
}

// Serves both reads of a round trip, told apart by stateOp: the first supplies the state to
// restore, the second must equal it byte for byte.
bool SoakRun::onState (const StateMessage& s)
{
    if (stateOp == StateOp::reading)
    {
        if (s.state.isEmpty())
            return hardFail ("GetState answered an empty state");
        // The gain can be stored with the state because it has not moved since the request:
        // stateOpsAllowed() waited for it to settle, and no parameter is sent while the step runs.
        const Snapshot now { s.state, gainValue };

        // Mostly an older state, so that the restore really changes something.
        restoreTarget = (! snapshots.empty() && rng() % 4 != 0) ? snapshots[rng() % snapshots.size()] : now;
        if (snapshots.size() >= kMaxSnapshots)
            snapshots.erase (snapshots.begin() + (std::ptrdiff_t) (rng() % snapshots.size()));
        snapshots.push_back (now);

        if (! worker->send (encodeSetState (restoreTarget.bytes, true)))
            return hardFail ("SetState not sent");
        expectedStateLines.push_back (restoringLine (restoreTarget.bytes.getSize()));
        postedQueue.push_back (PostedKind::setStateResult);
        stateOp = StateOp::restoring;
        // Blocks sent from now on accept either gain. Those already in flight were sent ahead of
        // the SetState and keep the single gain they were given.
        restoring = true;
        note ("SetState of a state with gain " + std::to_string (restoreTarget.gain) + " (gain now " + std::to_string (gainValue) + ")");
        return true;
    }

    if (stateOp == StateOp::verifying)
    {
        if (s.state != restoreTarget.bytes)
        {
            // The first differing byte is reported; if one state is merely a shorter copy of the
            // other, that is the length of the shorter one.
            std::size_t at = 0;
            while (at < s.state.getSize() && at < restoreTarget.bytes.getSize() && s.state[at] == restoreTarget.bytes[at])
                ++at;
            fail ("state round trip not exact: restored " + std::to_string (restoreTarget.bytes.getSize()) + " bytes, read back "
                  + std::to_string (s.state.getSize()) + " bytes, first difference at byte " + std::to_string (at) + " " + where());
        }
        else
            ++fig.stateRoundTrips;
        stateOp = StateOp::idle;
        return true;
    }

    return hardFail ("State while no GetState was outstanding");
}

bool SoakRun::onSetStateResult (const SetStateResult& r)
{
    if (stateOp == StateOp::refusing)
    {
        // A refusal must come without any restoring work, so an elapsed time other than 0 is a
        // failure even when ok is false.
        if (r.ok || r.elapsedMs != 0)
            fail ("a damaged SetState was answered (" + std::to_string (r.ok) + ", " + std::to_string (r.elapsedMs) + ") " + where());
        stateOp = StateOp::idle;
        return true;
    }

    if (stateOp != StateOp::restoring)
        return hardFail ("SetStateResult while no SetState was outstanding");

    if (! r.ok)
        fail ("a state restore failed " + where());
    // The time is known only from the answer, so this line is expected with the worker's own
    // figure; the order of the lines is still checked.
    expectedStateLines.push_back ("setState done in " + juce::String (r.elapsedMs) + " ms");

    // The restore is complete, so later blocks have one valid gain again, that of the restored
    // state. The GetState below goes out before any parameter change can, since stateOp goes
    // straight from restoring to verifying.
    restoring = false;
    gainValue = restoreTarget.gain;
    note ("SetStateResult (" + std::to_string (r.ok) + ", " + std::to_string (r.elapsedMs) + ")");
    if (! worker->send (encodeGetState()))
        return hardFail ("GetState not sent");
    postedQueue.push_back (PostedKind::state);
    stateOp = StateOp::verifying;
    return true;
}

// ---------------------------------------------------------------------------
// The end: nothing more may come, memory, an orderly goodbye.

bool SoakRun::finish()
{
    // A Pong proves that every inline answer is in and no block was answered twice.
    if (! worker->send (encodePing()))
        return hardFail ("final Ping not sent");
    inlineQueue.push_back ({ InlineKind::pong, {}, 0, 0.0f });
    // A second answer to a block would arrive while the Pong is at the front and fail as out of
    // order.
    while (! inlineQueue.empty())
    {
        auto m = worker->receive (opt.replyTimeoutMs);
        if (! m)
            return hardFail ("no final Pong");
        if (! handle (*m))
            return false;
    }

    // Memory has to be read before the goodbye: /proc/<pid> gives no figures for a process that
    // has ended.
    sampleMemory ("end");
    fig.peakKiB = peakResidentKiB (worker->pid()).value_or (-1);

    const auto stats = worker->stats();
    fig.bytesSent = stats.bytesSent;
    fig.bytesReceived = stats.bytesReceived;
    if (stats.desyncs != 0)
        fail ("the stream from the worker desynchronised " + std::to_string (stats.desyncs) + " time(s)");

    if (! worker->send (encodeGoodbye()))
        return hardFail ("Goodbye not sent");
    // Searched from logMark on, and awaited before the pipe is closed, so that the line can still
    // arrive and proves that the worker read the message instead of just losing its connection.
    if (! worker->waitForLog ("coordinator said goodbye (orderly shutdown)", opt.replyTimeoutMs, logMark))
        return hardFail ("no goodbye line");
    worker->closePipe();
    const auto st = worker->waitForExit (15000);
    if (! st)
    {
        // Leaves no worker behind; the second wait gives the kill time to take effect before the
        // failure is reported.
        worker->kill();
        worker->waitForExit (5000);
        return hardFail ("the worker still ran 15 s after the goodbye");
    }
    fig.exitStatus = st->describe();
    if (! st->exitedWith (0))
        fail ("the worker ended with " + st->describe().toStdString() + " after the goodbye");
    return true;
}

// Compares the log with the counts and lines that the run collected: first what came over the
// pipe, then the worker's own file against the pipe.
void SoakRun::audit()
{
    if (worker == nullptr)
        return;

    const auto lines = worker->logs();
    fig.logLines = lines.size() - std::min (logMark, lines.size());

    LogAudit a (shape);
    // The end of the list stands for "no goodbye found", as after an early stop; the check at the
    // bottom then has nothing to look at.
    std::size_t goodbyeAt = lines.size();
    for (std::size_t i = logMark; i < lines.size(); ++i)
    {
        if (lines[i] == "coordinator said goodbye (orderly shutdown)")
        {
            goodbyeAt = i;
            break;
        }
        a.add (lines[i]);
    }
    fig.heartbeats = a.heartbeats();
    fig.mutedChanges = a.mutedChanges();

    for (const auto& l : a.unexpected())
        fail ("unexpected log line: \"" + l.toStdString() + "\"");
    for (const auto& l : a.badHeartbeats())
        fail ("malformed heartbeat: \"" + l.toStdString() + "\"");

    // Every kind of request ran about as often as it fell due.
    if (fig.blocks >= 2 * kStateEvery && fig.stateRoundTrips < fig.stateRoundTripsDue / 2)
        fail ("only " + std::to_string (fig.stateRoundTrips) + " of " + std::to_string (fig.stateRoundTripsDue)
              + " state round trips ran");
    if (fig.blocks >= 2 * kRefusalEvery && fig.refusals < fig.refusalsDue / 2)
        fail ("only " + std::to_string (fig.refusals) + " of " + std::to_string (fig.refusalsDue) + " damaged SetStates were sent");
    // A prepare falls due once in 5003 blocks: a million blocks give 199 turns, and at least 99
    // must have been used.
    if (fig.blocks >= 2 * kPrepareEvery && fig.prepares < fig.blocks / kPrepareEvery / 2)
        fail ("only " + std::to_string (fig.prepares) + " prepares ran");

    // One heartbeat per 500 processed blocks, restarting at block 1 with every prepare.
    const auto segments = 1 + fig.prepares;
    // The low bound is one unbroken stretch, rounded up; the high one allows each stretch between
    // prepares one extra heartbeat for its first block. 1000 processed blocks and one prepare give
    // 2 to 4: stretches of 250 and 750 blocks produce 1 + 2 = 3.
    const auto low = (fig.processed + 499) / 500;
    const auto high = fig.processed / 500 + segments;
    if (a.heartbeats() < low || a.heartbeats() > high)
        fail (std::to_string (a.heartbeats()) + " heartbeats for " + std::to_string (fig.processed) + " processed blocks and "
              + std::to_string (fig.prepares) + " prepares (expected " + std::to_string (low) + " to " + std::to_string (high) + ")");

    if (a.prepareLines() != fig.prepares || a.preparedLines() != fig.prepares)
        fail (std::to_string (a.prepareLines()) + " prepare and " + std::to_string (a.preparedLines()) + " prepared lines for "
              + std::to_string (fig.prepares) + " prepares");
    // Two independent counts of the same blocks: the worker's own, and those that
    // handleProcessResult() recognised by their unchanged audio.
    if (a.dryReported() != fig.dry)
        fail ("the prepared lines report " + std::to_string (a.dryReported()) + " dry blocks, " + std::to_string (fig.dry)
              + " came back dry");

    // Order counts here, since state steps run strictly one after another. Only the first
    // difference is reported, as one missing line shifts those behind it.
    if (a.stateLines() != expectedStateLines)
    {
        const auto& got = a.stateLines();
        std::size_t i = 0;
        while (i < got.size() && i < expectedStateLines.size() && got[i] == expectedStateLines[i])
            ++i;
        fail ("state lines differ at line " + std::to_string (i) + " of " + std::to_string (expectedStateLines.size()) + ": got \""
              + (i < got.size() ? got[i].toStdString() : std::string ("<none>")) + "\", expected \""
              + (i < expectedStateLines.size() ? expectedStateLines[i].toStdString() : std::string ("<none>")) + "\"");
    }
    if (a.unknownLines() != expectedUnknownLines)
        fail (std::to_string (a.unknownLines().size()) + " unknown-type lines, " + std::to_string (expectedUnknownLines.size())
              + " expected" + (a.unknownLines().empty() ? std::string() : ", first \"" + a.unknownLines().front().toStdString() + "\""));

    // The worker's own file holds every line that was sent home and no other,
    // apart from the loss of the connection after the goodbye. Lines of
    // different threads may reach the file and the pipe in different orders,
    // so each is looked for a few lines around its place.
    const auto logs = home.workerLogs();
    if (logs.size() != 1)
    {
        fail (std::to_string (logs.size()) + " worker log files");
        return;
    }
    const auto bytes = tes::e2e::readFileBytes (logs.front());
    if (const auto format = tes::e2e::checkWorkerLogFormat (bytes, false); ! format.empty())
        fail ("worker log file: " + format);
    std::vector<std::string> fileLines;
    bool connected = false;
    for (const auto& l : tes::e2e::splitLogLines (bytes))
    {
        const auto text = withoutTimeOfDay (l.text);
        // The file starts before the connection does. Lines ahead of this one could not be sent
        // home and are left out of the comparison.
        connected = connected || text == "connected to coordinator";
        if (connected)
            fileLines.push_back (text);
    }
    constexpr std::size_t kReorderWindow = 16;
    std::vector<bool> matched (fileLines.size(), false);
    std::size_t first = 0;
    for (const auto& sent : lines)
    {
        while (first < fileLines.size() && matched[first])
            ++first;
        std::size_t at = first;
        while (at < fileLines.size() && at < first + kReorderWindow && (matched[at] || fileLines[at] != sent.toStdString()))
            ++at;
        if (at >= fileLines.size() || at >= first + kReorderWindow)
        {
            fail ("Log message \"" + sent.toStdString() + "\" is not in the worker log file near line " + std::to_string (first));
            // Stops at the first miss: first would stay behind, and the following lines would fail
            // for the same reason.
            return;
        }
        matched[at] = true;
    }
    // The reverse direction: a file line without a partner is one that the pipe lost. The loss of
    // the connection is logged when there is no pipe left to send it through.
    for (std::size_t i = 0; i < fileLines.size(); ++i)
        if (! matched[i] && fileLines[i] != "coordinator connection lost -> quitting")
            fail ("the worker log file has a line that was not sent home: \"" + fileLines[i] + "\"");
    if (goodbyeAt + 1 < lines.size())
        for (auto i = goodbyeAt + 1; i < lines.size(); ++i)
            if (lines[i] != "coordinator connection lost -> quitting")
                fail ("after the goodbye: \"" + lines[i].toStdString() + "\"");
}

// Each sample joins the printed list under the number of blocks answered; "warm" and "end" also
// fill the two figures from which main computes the growth.
void SoakRun::sampleMemory (const char* label)
{
    const auto kib = residentKiB (worker->pid()).value_or (-1);
    fig.rssSamples.emplace_back (answered, kib);
    if (std::strcmp (label, "warm") == 0)
        fig.rssWarmKiB = kib;
    else if (std::strcmp (label, "end") == 0)
        fig.rssEndKiB = kib;
}

void SoakRun::progress()
{
    const auto now = nowMs();
    // The rate since the last report, not since the start, so that a slowdown shows: 50000 blocks
    // in 2500 ms are 20000 blocks/s. Two reports within one millisecond give 0 instead of a
    // division by zero.
    const auto rate = now > lastReportMs ? (double) (answered - lastReportBlocks) * 1000.0 / (double) (now - lastReportMs) : 0.0;
    const auto kib = residentKiB (worker->pid()).value_or (-1);
    fig.rssSamples.emplace_back (answered, kib);
    std::cout << "[soak] " << answered << "/" << opt.blocks << " blocks, " << (long long) rate << " blocks/s, worker RSS "
              << kib << " KiB, " << fig.dry << " dry, " << fig.stateRoundTrips << " state round trips" << std::endl;
    lastReportMs = now;
    lastReportBlocks = answered;
}
} // namespace tes::soak
