// The host library through the real worker and the test plugin: blocks with
// MIDI, state, parameters, events on their own thread, a parameter flood
// beside the audio caller, late answers, restarts after a crash and a hang,
// the orderly end, a dead worker and a worker of another version.

#include "host/HostSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace tes::host_tests
{
namespace
{
using tessivar::ErrorCode;
using tessivar::MidiEvent;
using tessivar::ProcessStatus;

// The test plugin's gain mode: out = in x 2 x Gain (0.25 by default).
bool outputIs (const Block& b, float gain)
{
    // Exact comparison works because the inputs are small multiples of 1/128 or 1/64, which a
    // float holds exactly, and a gain of 0.5 adds no rounding. The gain passed is the whole
    // factor, not the Gain parameter.
    for (std::size_t i = 0; i < b.l.size(); ++i)
        if (b.ol[i] != b.l[i] * gain || b.or_[i] != b.r[i] * gain)
            return false;
    return true;
}

// Failures are counted rather than asserted inside the loop, so one bad block shows as 499 instead
// of ending the run. Each format gets a new session, hence counters that start from zero.
TEST (RemotePlugin, ProcessesFiveHundredBlocksWithMidiThroughBothFormats)
{
    for (const auto f : { Format::vst3, Format::vst2 })
    {
        SCOPED_TRACE (f == Format::vst3 ? "VST3" : "VST2");
        HostSession s;
        ASSERT_TRUE (s.start (f));
        Block b;
        // A note-on for note 60, placed at sample 17 so that a lost or rounded offset would show.
        MidiEvent noteOn { 17, 3, { 0x90, 60, 100 } };
        MidiEvent outEvents[8];
        int processed = 0, midiBack = 0;
        for (int i = 0; i < 500; ++i)
        {
            b.fill (i);
            // Made anew for each block, so its count cannot carry over. The events array is reused
            // and may hold an old note, which is why the count is checked before the event.
            tessivar::MidiOut mo { outEvents, 8 };
            // Blocks 0, 10, ... 490 carry the note, 50 in all; the others pass the same pointer
            // with a count of 0.
            const auto st = s.plugin->process (b.in, b.out, 2, b.size(), 2s, { &noteOn, i % 10 == 0 ? 1 : 0 }, &mo);
            processed += st == ProcessStatus::processed && outputIs (b, 0.5f);
            if (i % 10 == 0 && mo.count == 1 && mo.events[0].sampleOffset == 17 && mo.events[0].bytes[1] == 60)
                ++midiBack;
        }
        EXPECT_EQ (processed, 500);
        EXPECT_EQ (midiBack, 50) << "the plugin gives back the MIDI it receives";
        EXPECT_EQ (s.plugin->blockCounters().processed, 500u);
    }
}

// Values such as 0.75 and 0.125 are exact in a float, so they can be compared with EXPECT_EQ after
// the trip to the worker and back.
TEST (RemotePlugin, StateRoundTripIsByteExactAndParametersGoByIndexAndName)
{
    HostSession s;
    ASSERT_TRUE (s.start (Format::vst3));

    const auto list = s.plugin->parameters();
    ASSERT_TRUE (list) << list.error().message;
    ASSERT_GE (list->size(), 11u);
    EXPECT_EQ ((*list)[0].name, "Gain");
    EXPECT_EQ ((*list)[1].name, "Tone");

    ASSERT_TRUE (s.plugin->setParameter ("Gain", 0.75f));
    EXPECT_EQ (*s.plugin->getParameter (0), 0.75f);
    EXPECT_FLOAT_EQ (*s.plugin->getParameter ("tone"), 0.5f) << "names match without case";
    ASSERT_TRUE (s.plugin->setParameter (2, 0.125f));
    EXPECT_EQ (*s.plugin->getParameter ("Drive"), 0.125f);
    EXPECT_EQ (s.plugin->getParameter ("No Such").error().code, ErrorCode::invalidArgument);
    EXPECT_EQ (s.plugin->setParameter (-1, 0.5f).error().code, ErrorCode::invalidArgument);

    // Moves away from program 0, so the saved state has a program to bring back as well as
    // parameters.
    ASSERT_TRUE (s.plugin->setProgram (2));
    const auto saved = s.plugin->getState();
    ASSERT_TRUE (saved) << saved.error().message;
    ASSERT_FALSE (saved->empty());

    // Both the parameter and the program are changed, and the state is checked to differ. Without
    // this, a setState() that did nothing would pass the checks that follow.
    ASSERT_TRUE (s.plugin->setParameter (0, 0.1f));
    ASSERT_TRUE (s.plugin->setProgram (0));
    ASSERT_NE (*s.plugin->getState(), *saved);

    ASSERT_TRUE (s.plugin->setState (*saved));
    EXPECT_EQ (*s.plugin->getState(), *saved);
    EXPECT_EQ (*s.plugin->getParameter (0), 0.75f);

    // An empty state is refused as a bad argument.
    EXPECT_EQ (s.plugin->setState ({}).error().code, ErrorCode::invalidArgument);
}

TEST (RemotePlugin, TypesOfAShellByIndexAndName)
{
    HostSession s;
    // start() would load the test plugin, so the steps are done by hand; scanning here needs a
    // launched worker but no loaded plugin.
    s.plugin = std::make_unique<tessivar::RemotePlugin> (s.options);
    ASSERT_TRUE (s.plugin->launch());
    const auto shell = s.home.linkPlugin (std::string (TES_FIXTURES_DIR) + "/TesShell.so");
    const auto types = s.plugin->scan (shell);
    ASSERT_TRUE (types) << types.error().message;
    ASSERT_EQ (types->size(), 3u);
    EXPECT_EQ ((*types)[1].format, tessivar::PluginFormat::vst2);
    EXPECT_EQ ((*types)[1].descriptiveName, "Tes Shell Beta");
    EXPECT_EQ ((*types)[0].numInputChannels, 2);

    // Told apart by their gains: Alpha x0.5, Beta x0.25.
    const auto gainAfterLoad = [&] (const tessivar::TypeChoice& t)
    {
        // Loads into the same running worker each time, then prepares again before the block is
        // processed.
        auto r = s.plugin->load (shell, t);
        EXPECT_TRUE (r) << r.error().message;
        EXPECT_TRUE (s.plugin->prepare (48000.0, 256, 2));
        Block b;
        b.fill (4);
        EXPECT_EQ (s.plugin->process (b.in, b.out, 2, b.size(), 2s), ProcessStatus::processed);
        // One sample is enough to find the gain: block 4 has 5/128 on the left, so the divisor is
        // not zero, and Beta's 5/512 gives exactly 0.25.
        return b.ol[0] / b.l[0];
    };
    // Chosen by name, in another case than the scan reported; the next call chooses by index with
    // no name.
    EXPECT_EQ (gainAfterLoad ({ std::nullopt, "tes shell beta" }), 0.25f);
    EXPECT_EQ (gainAfterLoad ({ 0, {} }), 0.5f);
    const auto none = s.plugin->load (shell, tessivar::TypeChoice { std::nullopt, "Delta" });
    EXPECT_EQ (none.error().code, ErrorCode::invalidArgument);
    // The refusal names the types the file does have, so the caller can see what to ask for.
    EXPECT_NE (none.error().message.find ("Tes Shell Alpha"), std::string::npos) << none.error().message;
}

// The plugin's own changes from a thread of its own, as fast as it can.
const std::map<std::string, std::string> kFlood {
    { "TPF_AUTOMATE", "gesture:1=0.1;gesture:1=0.9;gesture:2=0.2;gesture:2=0.8;gesture:3=0.3;gesture:3=0.7;wait:1" },
    { "TPF_AUTOMATE_THREAD", "thread" },
    { "TPF_AUTOMATE_REPEAT", "1" },
};

// Three parties use the plugin at once: this thread sends blocks as the audio caller, requester
// sends pings, and the plugin's own changes come in on the event thread. Blocks must keep their
// deadline throughout.
TEST (RemotePlugin, EventsArriveOnTheEventThreadWhileBlocksFlowAndAFloodNeverDelaysTheAudioCaller)
{
    HostSession s (kFlood);
    ASSERT_TRUE (s.start (Format::vst2, 128));
    // Another thread's requests beside the audio caller.
    std::atomic<bool> stop { false };
    std::atomic<int> pings { 0 };
    std::thread requester ([&]
    {
        while (! stop)
            pings += s.plugin->ping().ok();
    });

    ASSERT_TRUE (s.events.waitFor ([] (Recorder& r) { return r.gestures > 100; }));
    Block b (128);
    int good = 0, blocks = 0;
    const auto until = std::chrono::steady_clock::now() + 2s;
    // Goes on until both 1500 blocks and two seconds are done, so a fast machine still runs long
    // enough to meet the flood. The count is therefore not fixed, and good is compared with
    // blocks.
    for (int i = 0; i < 1500 || std::chrono::steady_clock::now() < until; ++i, ++blocks)
    {
        b.fill (i);
        // A deadline no healthy round trip misses, even on a loaded machine.
        const auto st = s.plugin->process (b.in, b.out, 2, b.size(), 500ms);
        good += st == ProcessStatus::processed && outputIs (b, 0.5f);
    }
    stop = true;
    requester.join();

    EXPECT_EQ (good, blocks);
    EXPECT_GT (pings.load(), 0);
    ASSERT_TRUE (s.events.waitFor ([] (Recorder& r) { return r.gestures > 2000; }));
    // Taken after the last waitFor(), which locks the same mutex, and held to the end because the
    // flood may still be adding entries.
    std::lock_guard l (s.events.lock);
    EXPECT_GT (s.events.parameterChanges, 0);
    for (std::size_t i = 0; i < s.events.threads.size(); ++i)
    {
        // ASSERT rather than EXPECT, as one wrong thread could otherwise print thousands of
        // failures.
        ASSERT_EQ (s.events.threads[i], "tes-events");
        ASSERT_NE (s.events.threadIds[i], std::this_thread::get_id());
    }
    EXPECT_EQ (s.plugin->blockCounters().deadlineMissed, 0u);
}

TEST (RemotePlugin, ALateAnswerIsDroppedAndNeverTakenForTheNextBlock)
{
    // From the sixth block on, each takes 300 ms.
    HostSession s (std::map<std::string, std::string> { { "TPF_SLEEP", "process@5:300" } });
    // The count in the switch starts at zero, so blocks 0 to 4 are quick and block 5 is the first
    // slow one.
    ASSERT_TRUE (s.start (Format::vst3));
    Block b;
    for (int i = 0; i < 5; ++i)
    {
        b.fill (i);
        ASSERT_EQ (s.plugin->process (b.in, b.out, 2, b.size(), 2s), ProcessStatus::processed);
    }
    b.fill (5);
    // 20 ms against a 300 ms block: the call gives up while the worker is still busy, and its
    // answer arrives later.
    EXPECT_EQ (s.plugin->process (b.in, b.out, 2, b.size(), 20ms), ProcessStatus::deadlineMissed);
    EXPECT_TRUE (std::equal (b.ol.begin(), b.ol.end(), b.l.begin())) << "a missed block passes dry";

    b.fill (6);
    // The deadline has to cover the rest of block 5 and this block's own 300 ms, about 580 ms
    // together.
    ASSERT_EQ (s.plugin->process (b.in, b.out, 2, b.size(), 5s), ProcessStatus::processed);
    // The left channel tells them apart: block 6 comes back as 3.5/128, whereas the late answer to
    // block 5 would be 3/128.
    EXPECT_TRUE (outputIs (b, 0.5f)) << "the answer is this block's, not the late one of the block before";
    EXPECT_EQ (s.plugin->blockCounters().lateAnswersDropped, 1u);
}

TEST (RemotePlugin, AnAnswerARequestGaveUpOnIsNeverTakenForAStreamedChange)
{
    // The worker's connection thread is busy with a slow block, so the
    // GetParameter behind it is answered after its request gave up.
    HostSession s (std::map<std::string, std::string> { { "TPF_SLEEP", "process@1:800" } });
    // Set before start(), which builds the plugin from these options. It must stay well under the
    // 800 ms block, or the request below would get its answer in time.
    s.options.answerTimeout = 200ms;
    ASSERT_TRUE (s.start (Format::vst2));
    Block b;
    b.fill (0);
    ASSERT_EQ (s.plugin->process (b.in, b.out, 2, b.size(), 2s), ProcessStatus::processed);
    // Gives up after 10 ms and leaves the worker busy for most of its 800 ms, so the 200 ms
    // request that follows times out.
    EXPECT_EQ (s.plugin->process (b.in, b.out, 2, b.size(), 10ms), ProcessStatus::deadlineMissed);
    EXPECT_EQ (s.plugin->getParameter (0).error().code, ErrorCode::timedOut);

    // Once the worker has caught up, the next request gets its own answer.
    std::this_thread::sleep_for (1000ms);
    // By now about 1200 ms have passed since the slow block was sent, so the answer to the
    // abandoned request has had time to arrive and be mistaken for something else.
    ASSERT_TRUE (s.plugin->setParameter (0, 0.625f));
    EXPECT_EQ (*s.plugin->getParameter (0), 0.625f);
    std::lock_guard l (s.events.lock);
    EXPECT_EQ (s.events.parameterChanges, 0) << "the late answer went to the listener as the plugin's own change";
}

// Runs blocks until the restart is over; returns the statuses seen.
std::map<ProcessStatus, int> blocksThroughRestart (HostSession& s, std::chrono::microseconds deadline)
{
    std::map<ProcessStatus, int> seen;
    Block b;
    // Bounds the loop if no restart ever finishes; the caller's own wait then reports it.
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i)
    {
        b.fill (i);
        ++seen[s.plugin->process (b.in, b.out, 2, b.size(), deadline)];
        {
            // Held just for this look, so the event thread can record the restart while the next
            // block runs.
            std::lock_guard l (s.events.lock);
            if (! s.events.restartsFinished.empty())
                break;
        }
        // Blocks run without a pause until one was processed and one was not; after that the loop
        // slows down while the restart goes on. The lookup adds a zero entry for processed, so the
        // size alone would not prove that two statuses were seen.
        if (seen[ProcessStatus::processed] > 0 && seen.size() > 1)
            std::this_thread::sleep_for (2ms);
    }
    return seen;
}

// Relies on what both callers do first: set program 3, take the state, then set parameter 0 to
// 0.8. The program can come back through the state, but 0.8 is newer than it and has to be
// restored separately.
void expectBackAsBefore (HostSession& s, const tessivar::RestartReport& r)
{
    EXPECT_TRUE (r.ok) << r.error.message;
    EXPECT_TRUE (r.stateRestored);
    EXPECT_GE (r.parametersRestored, 1);
    EXPECT_GT (r.blocksPassedDry, 0);
    EXPECT_EQ (*s.plugin->getParameter (0), 0.8f) << "the parameter set after the last state";
    // The state restored carried program 3.
    EXPECT_NE (s.eventLogText().find ("program=3"), std::string::npos) << s.eventLogText();
    Block b;
    b.fill (1);
    ASSERT_EQ (s.plugin->process (b.in, b.out, 2, b.size(), 2s), ProcessStatus::processed);
    // Gain 0.8 doubled. Doubling a float changes just its exponent, so 2 x 0.8f is exactly 1.6f
    // and the exact comparison still holds.
    EXPECT_TRUE (outputIs (b, 1.6f));
    EXPECT_EQ (s.plugin->blockCounters().restarts, 1);
}

// The order of the setup matters. The crash switch is written before start() so that the first
// plugin instance reads it, and cleared afterwards so that the replacement does not crash at its
// own block 40.
TEST (RemotePlugin, ACrashMidRunEndsInARestartWithTheStateAndParametersBack)
{
    HostSession s;
    s.options.restartAfterCrash = true;
    s.setControl ("TPF_CRASH=process@40\n");
    ASSERT_TRUE (s.start (Format::vst3));
    const int firstPid = s.plugin->processId();
    s.setControl (""); // the next worker's plugin is sound
    ASSERT_TRUE (s.plugin->setProgram (3));
    // Taken before the parameter changes, so the last known state lacks 0.8 and the restart must
    // replay it on top.
    ASSERT_TRUE (s.plugin->getState());
    ASSERT_TRUE (s.plugin->setParameter (0, 0.8f));

    const auto seen = blocksThroughRestart (s, 2s);
    ASSERT_TRUE (s.events.waitFor ([] (Recorder& r) { return ! r.restartsFinished.empty(); }));
    // The crash is set for block 40, so the blocks before it alone pass this bound.
    EXPECT_GT (seen.at (ProcessStatus::processed), 30);
    // While a restart is under way, blocks must not report the worker as gone for good.
    EXPECT_EQ (seen.count (ProcessStatus::workerGone), 0u);

    std::unique_lock l (s.events.lock);
    ASSERT_EQ (s.events.ends.size(), 1u);
    // Copied under the lock, which is then released, so the event thread is not held up while the
    // checks below use the plugin.
    const auto end = s.events.ends[0];
    const auto report = s.events.restartsFinished[0];
    EXPECT_NE (s.events.restartsStarted.at (0).find ("crash"), std::string::npos);
    l.unlock();
    EXPECT_TRUE (end.signalled);
    EXPECT_FALSE (end.expected);
    EXPECT_FALSE (end.crashReport.empty()) << "the crash report's path";
    EXPECT_TRUE (std::filesystem::exists (end.crashReport));
    EXPECT_TRUE (std::filesystem::exists (end.minidump)) << "the minidump beside the report";
    EXPECT_EQ (report.previousExit.crashReport, end.crashReport);
    EXPECT_NE (s.plugin->processId(), firstPid);
    expectBackAsBefore (s, report);
}

// A hung process does not exit, so the sign here is a run of missed blocks. That needs a caller
// that keeps sending them, which blocksThroughRestart() does.
TEST (RemotePlugin, AHangMidRunIsNoticedByMissedBlocksAndEndsInARestart)
{
    HostSession s;
    s.options.restartAfterCrash = true;
    s.options.missedBlocksForHang = 3;
    s.setControl ("TPF_HANG=process@40\n");
    ASSERT_TRUE (s.start (Format::vst3));
    s.setControl ("");
    ASSERT_TRUE (s.plugin->setProgram (3));
    ASSERT_TRUE (s.plugin->getState());
    ASSERT_TRUE (s.plugin->setParameter (0, 0.8f));

    // With 50 ms a block, three misses take about 150 ms; the 2 s of the crash test would make
    // this far slower.
    const auto seen = blocksThroughRestart (s, 50ms);
    ASSERT_TRUE (s.events.waitFor ([] (Recorder& r) { return ! r.restartsFinished.empty(); }));
    EXPECT_GE (seen.at (ProcessStatus::deadlineMissed), 3);
    std::unique_lock l (s.events.lock);
    const auto report = s.events.restartsFinished.at (0);
    l.unlock();
    EXPECT_NE (report.reason.find ("hang"), std::string::npos) << report.reason;
    expectBackAsBefore (s, report);
}

TEST (RemotePlugin, ShutdownEndsTheWorkerWithStatusZeroWithinItsBound)
{
    HostSession s;
    ASSERT_TRUE (s.start (Format::vst3));
    Block b;
    b.fill (0);
    ASSERT_EQ (s.plugin->process (b.in, b.out, 2, b.size(), 2s), ProcessStatus::processed);

    const auto r = s.plugin->shutdown (5000ms);
    EXPECT_FALSE (r.exit.signalled);
    EXPECT_EQ (r.exit.value, 0);
    EXPECT_TRUE (r.exit.expected);
    EXPECT_FALSE (r.killed);
    EXPECT_LE (r.totalMs, 5000);
    EXPECT_GE (r.goodbyeMs, 0);
    EXPECT_GE (r.waitMs, 0);
    EXPECT_FALSE (s.plugin->isRunning());
    // The listener hears of the end on another thread, perhaps after shutdown() has returned, so
    // this waits instead of looking once.
    ASSERT_TRUE (s.events.waitFor ([] (Recorder& e) { return ! e.ends.empty(); }));
    // The RemotePlugin object outlives its worker: later blocks and requests fail with a status
    // instead of waiting.
    EXPECT_EQ (s.plugin->process (b.in, b.out, 2, b.size(), 2s), ProcessStatus::workerGone);
    EXPECT_EQ (s.plugin->ping().error().code, ErrorCode::workerGone);
}

TEST (RemotePlugin, ADeadWorkersRequestsAndBlocksFailWithWorkerGone)
{
    HostSession s;
    ASSERT_TRUE (s.start (Format::vst3));
    const auto pid = s.plugin->processId();
    // kill() with 0 or a negative number signals a whole process group, which could include this
    // test, so the id is checked first.
    ASSERT_GT (pid, 0);
    ::kill (pid, SIGKILL);
    // Noticed from the process itself, before any request.
    ASSERT_TRUE (s.events.waitFor ([] (Recorder& e) { return ! e.ends.empty(); }, 5s));
    {
        std::lock_guard l (s.events.lock);
        EXPECT_TRUE (s.events.ends[0].signalled);
        EXPECT_EQ (s.events.ends[0].value, SIGKILL);
    }
    EXPECT_FALSE (s.plugin->isRunning());
    EXPECT_EQ (s.plugin->setParameter (0, 0.5f).error().code, ErrorCode::workerGone);
    EXPECT_EQ (s.plugin->ping().error().code, ErrorCode::workerGone);
    const auto st = s.plugin->getState();
    EXPECT_EQ (st.error().code, ErrorCode::workerGone);
    // Requests made after the death also say how the worker ended; SIGKILL is signal 9.
    EXPECT_NE (st.error().message.find ("signal 9"), std::string::npos) << st.error().message;
    Block b;
    b.fill (3);
    EXPECT_EQ (s.plugin->process (b.in, b.out, 2, b.size(), 100ms), ProcessStatus::workerGone);
    // The caller still gets sound: the input is copied to the output unchanged.
    EXPECT_TRUE (std::equal (b.ol.begin(), b.ol.end(), b.l.begin()));
    ASSERT_TRUE (s.plugin->lastExit());
    EXPECT_EQ (s.plugin->lastExit()->value, SIGKILL);
}

// Requests tell "not launched" from "gone", but process() answers workerGone for both. A launch
// that was tried and failed has a code of its own.
TEST (RemotePlugin, WithoutALaunchEveryRequestSaysSo)
{
    tessivar::RemotePlugin p;
    EXPECT_EQ (p.ping().error().code, ErrorCode::notLaunched);
    EXPECT_EQ (p.load ("/nowhere.vst3").error().code, ErrorCode::notLaunched);
    Block b;
    b.fill (0);
    EXPECT_EQ (p.process (b.in, b.out, 2, b.size(), 1ms), ProcessStatus::workerGone);
    tessivar::LaunchOptions o;
    o.workerPath = "/nonexistent/worker";
    tessivar::RemotePlugin q (o);
    EXPECT_EQ (q.launch().error().code, ErrorCode::launchFailed);
    // Compares the built library with the header this test was compiled against.
    EXPECT_EQ (tessivar::libraryVersion().protocol, TESSIVAR_HOST_PROTOCOL_VERSION);
}
} // namespace
} // namespace tes::host_tests
