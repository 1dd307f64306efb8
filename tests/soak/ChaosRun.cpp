/*
 * Keeps several worker processes busy with audio blocks and random requests and files how each one
 * ended. ChaosRun::run starts a thread per slot; runSlot runs one Life after another there until
 * time is short, and record stores each LifeRecord under recordsLock. Within a Life, start brings
 * up the worker and its plugin, loop sends blocks with actions between them, and finish says
 * goodbye or cleans up. Tracked requests wait in pending until handle matches a reply. The first
 * fault, death or kill clears alive, and the remaining steps depend on that flag.
 */
#include "ChaosRun.h"

#include "ProcStatus.h"

#include "coordinator/CrashReports.h"
#include "coordinator/Protocol.h"
#include "coordinator/WorkerProcess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace tes::soak
{
using namespace tes::coord;
namespace fs = std::filesystem;

namespace
{
using Clock = std::chrono::steady_clock;

// A steady clock, so a change of the system time cannot move a deadline. Just the differences
// between two values mean anything.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now().time_since_epoch()).count();
}

// Counts the entries of the process's fd folder under /proc. The error code form does not throw
// when the process has gone; the answer is then -1.
int openFds (pid_t pid)
{
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it ("/proc/" + std::to_string (pid) + "/fd", ec), end; ! ec && it != end; it.increment (ec))
        ++n;
    return ec ? -1 : n;
}

bool isTestPlugin (const std::string& path)
{
    return path.find ("TesTestPlugin") != std::string::npos;
}

// The first module the crash report names (the one the faulting address lies
// in) belongs to a plugin file rather than to the worker or a system library.
bool reportBlamesPlugin (const juce::String& reportPath, const std::vector<std::string>& plugins)
{
    juce::StringArray lines;
    lines.addLines (juce::File (reportPath).loadFileAsString());
    // The heading must be a whole line of its own with a line after it. A report without that
    // blames no plugin, and died then files the death as our fault.
    const auto at = lines.indexOf ("modules:");
    if (at < 0 || at + 1 >= lines.size())
        return false;
    const auto first = lines[at + 1];
    for (const auto& p : plugins)
    {
        // The extension is dropped before the search: /usr/lib/vst/Kars-vst.so is looked for as
        // Kars-vst anywhere in the module line.
        const auto name = juce::File (p).getFileNameWithoutExtension();
        if (first.contains (name))
            return true;
    }
    return false;
}

// One request still waiting for its reply. For a load, what is more than text for messages: handle
// cuts the plugin's path out of it after the first space.
struct Pending
{
    MsgType type;
    std::int64_t deadlineMs;
    std::string what;
    int expectOk = -1; // SetStateResult: 0 must be refused, 1 must be restored, -1 either
};

// One worker from its start to its end.
class Life
{
public:
    // The options and plugin list are kept as references, so both must outlive the Life. The input
    // made here, a quiet sine with the second channel seven samples ahead, is sent unchanged as
    // each block.
    Life (const ChaosOptions& o, const std::vector<std::string>& plugins, int slot, int generation, std::uint64_t seed,
          std::int64_t endMs)
        : opt (o), pluginPaths (plugins), rng (seed), endAt (endMs)
    {
        rec.slot = slot;
        rec.generation = generation;
        input.setSize (2, opt.samples);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < opt.samples; ++i)
                input.setSample (ch, i, 0.25f * std::sin ((float) (i + ch * 7) * 0.05f));
    }

    // finish runs even when start failed, since a worker may be left to stop and a folder to
    // remove. The seconds therefore include start-up and shutdown.
    LifeRecord run()
    {
        const auto t0 = nowMs();
        if (start())
            loop();
        finish();
        rec.seconds = (double) (nowMs() - t0) / 1000.0;
        return rec;
    }

private:
    // ------------------------------------------------------------------ start

    bool start()
    {
        // A folder per life, such as w3-0 for slot 3's first, keeps its output and crash reports
        // apart from those of other lives.
        home = fs::path (opt.runDir) / ("w" + std::to_string (rec.slot) + "-" + std::to_string (rec.generation));
        fs::create_directories (home);
        rec.home = home.string();

        plugin = pickPlugin();
        rec.firstPlugin = rec.lastPlugin = plugin;

        LaunchOptions lo;
        lo.executable = juce::File (opt.workerPath);
        lo.home = home.string();
        lo.workingDirectory = juce::File (home.string());
        lo.stdoutFile = juce::File ((home / "worker-stdout.txt").string());
        lo.stderrFile = juce::File ((home / "worker-stderr.txt").string());
        // died looks for crash reports under .config in this home. An inherited XDG_CONFIG_HOME
        // could lead the worker to a folder elsewhere.
        lo.unsetEnvironment.add ("XDG_CONFIG_HOME");
        if (! opt.editors)
            lo.environment["DISPLAY"] = ":65535";
        // The path is tested first, so no random number is drawn for other plugins. The first
        // plugin alone decides this, as the environment is fixed at launch. The block number lies
        // from 200 to 3199: a draw of 1234 gives process@1434.
        if (isTestPlugin (plugin) && chance (opt.crashFraction))
        {
            // The plugin's own fault, some hundreds of blocks in.
            lo.environment["TPF_CRASH"] = "process@" + juce::String (200 + (int) (rng() % 3000));
            armedCrash = true;
        }

        // Taken before the launch so that a report written by this worker cannot be older than it.
        // Wall time is used because findCrashReport takes a juce::Time.
        startedAt = juce::Time::getCurrentTime();
        worker = std::make_unique<WorkerProcess>();
        if (! worker->launch (lo))
            return ourFault ("launch failed: " + worker->lastError().toStdString());
        if (! worker->handshake (20000))
            return ourFault ("no Hello");

        if (opt.killMeanSeconds > 0.0)
        {
            // The rate is one over the mean, so with a mean of 60 s lives vary widely but average
            // 60 s before the kill. A draw of 12.5 sets killAt 12500 ms from now; killAt stays 0
            // when kills are off.
            std::exponential_distribution<double> life (1.0 / opt.killMeanSeconds);
            killAt = nowMs() + (std::int64_t) (life (rng) * 1000.0);
        }

        // handle queues the prepare while it deals with the LoadResult, so pending does not run
        // empty between the two and the wait covers both.
        sendLoad (plugin);
        // The first load and prepare are awaited: the figures at start are
        // those of a worker with its plugin ready.
        while (! pending.empty() && alive)
            if (! pump (200))
                return false;
        rec.rssStartKiB = residentKiB (worker->pid()).value_or (-1);
        rec.fdsStart = openFds (worker->pid());
        // Age is counted from here, after the load, so slow plugin start-up does not eat into the
        // settling time.
        bornMs = nowMs();
        return alive;
    }

    // ------------------------------------------------------------------- loop

    void loop()
    {
        // The time one block lasts: 512 samples at 48000 Hz give 10667 microseconds.
        const auto periodUs = (std::int64_t) std::llround ((double) opt.samples * 1.0e6 / opt.sampleRate);
        auto next = Clock::now();
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        // The chance of an action per block. Five actions per second with blocks of 10667
        // microseconds give about 0.053. At most one action follows a block, which caps the rate.
        const double actionChance = opt.actionsPerSecond * (double) periodUs / 1.0e6;

        while (alive && nowMs() < endAt)
        {
            // The kill comes between blocks, so none is out. The figures are read first because
            // /proc has nothing to show for a process that is gone, and alive is cleared so that
            // finish sends no goodbye.
            if (killAt > 0 && nowMs() >= killAt)
            {
                measureEnd();
                worker->kill (SIGKILL);
                worker->waitForExit (5000);
                rec.cause = EndCause::killedByTool;
                rec.detail = "SIGKILL after " + std::to_string ((nowMs() - bornMs) / 1000) + " s";
                alive = false;
                return;
            }

            if (! block())
                return;
            checkDeadlines();
            if (! alive)
                return;

            // Measured once, at the first pass past the settling age. This peak is the base from
            // which grewTooMuch counts growth.
            if (! settledMeasured && nowMs() - bornMs >= (std::int64_t) (opt.rssAfterSeconds * 1000.0))
            {
                rec.rssSettledKiB = residentKiB (worker->pid()).value_or (-1);
                rec.peakSettledKiB = peakResidentKiB (worker->pid()).value_or (-1);
                settledMeasured = true;
            }

            if (unit (rng) < actionChance)
                action();
            if (editorOpen && nowMs() >= editorCloseAt && opt.editors && pending.size() <= 6)
            {
                send (encodeCloseEditor());
                expect (MsgType::EditorState, "close editor");
                // Pushed far into the future so the close is not sent again on the next block
                // while its answer is still on the way.
                editorCloseAt = std::numeric_limits<std::int64_t>::max();
            }

            // The schedule moves by whole periods from the last due time, not from now, so small
            // oversleeps do not add up.
            next += std::chrono::microseconds (periodUs);
            const auto now = Clock::now();
            if (next < now - std::chrono::seconds (1))
                next = now; // far behind (a slow step on this side): no burst to catch up
            std::this_thread::sleep_until (next);
        }
    }

    // One block at the real cadence, answered before the next is sent.
    bool block()
    {
        // The number is taken before blockMidi runs, so that method sees nextSeq already one ahead
        // of this block.
        const auto seq = nextSeq++;
        if (! worker->send (encodeProcessBlock (seq, input, blockMidi())))
            return died ("block " + std::to_string (seq) + " not sent");
        ++rec.blocksSent;
        const auto deadline = nowMs() + opt.blockTimeoutMs;
        while (alive)
        {
            const auto left = deadline - nowMs();
            if (left <= 0)
                return hung ("block " + std::to_string (seq) + " unanswered after " + std::to_string (opt.blockTimeoutMs) + " ms");
            // Waits in slices of at most 250 ms, so a worker that died is noticed long before a
            // long block timeout is over.
            auto m = worker->receive ((int) std::min<std::int64_t> (left, 250));
            if (! m)
            {
                if (! worker->isRunning())
                    return died ("while block " + std::to_string (seq) + " was out");
                continue;
            }
            if (m->is (MsgType::ProcessResult))
            {
                const auto r = decodeProcessResult (m->data);
                // With one block out at a time, the answer must carry its number. Any other, or
                // one that cannot be decoded, means the exchange is out of step.
                if (r && r->seq == seq)
                {
                    if (! r->wellFormed)
                        return ourFault ("ProcessResult " + std::to_string (seq) + " not well formed");
                    ++rec.blocksAnswered;
                    return true;
                }
                return ourFault ("ProcessResult for " + std::to_string (r ? r->seq : 0u) + " while " + std::to_string (seq) + " was out");
            }
            // Replies to earlier requests may arrive before the block's own and are dealt with
            // here. One of them can end the life, which is why the loop tests alive.
            handle (*m);
        }
        return false;
    }

    // nextSeq is one ahead, so block 24 sees 25 and starts a note, and block 36 sees 37 and stops
    // the notes. A note thus sounds for 12 blocks out of 24.
    juce::MidiBuffer blockMidi()
    {
        juce::MidiBuffer midi;
        if (nextSeq % 24 == 1)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (int) (rng() % 24), (juce::uint8) 100), (int) (rng() % (unsigned) opt.samples));
        if (nextSeq % 24 == 13)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        return midi;
    }

    // Reads what is waiting (up to waitMs for the first); false once the worker is gone.
    bool pump (int waitMs)
    {
        auto m = worker->receive (waitMs);
        if (! m)
        {
            if (! worker->isRunning())
                return died ("between blocks");
            checkDeadlines();
            return alive;
        }
        handle (*m);
        // Whatever is already waiting is read without a pause before deadlines are checked, so a
        // reply that has arrived is not called missing.
        while (alive)
        {
            auto more = worker->receive (0);
            if (! more)
                break;
            handle (*more);
        }
        checkDeadlines();
        return alive;
    }

    // ---------------------------------------------------------------- answers

    void expect (MsgType type, const std::string& what, int expectOk = -1)
    {
        pending.push_back ({ type, nowMs() + opt.replyTimeoutMs, what, expectOk });
    }

    // Takes the oldest request of this type, which pairs replies rightly as long as the worker
    // answers equal requests in the order sent. Nothing is returned when none was waiting.
    std::optional<Pending> take (MsgType type)
    {
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (it->type == type)
            {
                auto p = *it;
                pending.erase (it);
                return p;
            }
        return std::nullopt;
    }

    // Stops at the first request that is overdue: hung has then ended the life and a second one
    // would add nothing.
    void checkDeadlines()
    {
        const auto now = nowMs();
        for (const auto& p : pending)
            if (now > p.deadlineMs)
            {
                hung ("no " + typeName (toByte (p.type)).toStdString() + " for " + p.what + " within "
                      + std::to_string (opt.replyTimeoutMs / 1000) + " s");
                return;
            }
    }

    void handle (const Message& m)
    {
        switch (m.type())
        {
            case MsgType::LoadResult:
            {
                const auto r = decodeLoadResult (m.data);
                const auto p = take (MsgType::LoadResult);
                if (! p)
                    return (void) ourFault ("a LoadResult nobody asked for");
                if (r && r->ok)
                {
                    // The text after the first space is the path, so "load
                    // /usr/lib/vst/Kars-vst.so" gives the file. Saved states belong to the plugin
                    // before and are dropped, and the parameter count returns to 1 until a
                    // ParameterValue tells more.
                    plugin = p->what.substr (p->what.find (' ') + 1);
                    rec.lastPlugin = plugin;
                    states.clear();
                    parameterCount = 1;
                    sendPrepare();
                }
                else
                {
                    // A failed load is expected for the made-up paths, which contain "missing".
                    // The plugin name is left as it was, and no prepare follows.
                    ++rec.loadsFailed;
                    if (p->what.find ("missing") == std::string::npos)
                        ourFault ("real plugin did not load (" + p->what + "): " + (r ? r->error.toStdString() : std::string ("?")));
                }
                return;
            }
            case MsgType::PrepareResult:
                if (! take (MsgType::PrepareResult))
                    ourFault ("a PrepareResult nobody asked for");
                return;
            case MsgType::State:
            {
                if (! take (MsgType::State))
                    return (void) ourFault ("a State nobody asked for");
                auto s = decodeState (m.data);
                // Empty or malformed states are not kept; setState takes a remainder by the size
                // and would divide by zero on an empty one. The newest four are kept.
                if (s && s->wellFormed && s->state.getSize() > 0)
                {
                    states.push_back (s->state);
                    if (states.size() > 4)
                        states.erase (states.begin());
                }
                return;
            }
            case MsgType::SetStateResult:
            {
                const auto p = take (MsgType::SetStateResult);
                const auto r = decodeSetStateResult (m.data);
                if (! p || ! r)
                    return (void) ourFault ("a SetStateResult nobody asked for");
                // Just a request marked 0 demands a refusal. Other restores may fail without being
                // a fault, because a plugin may turn down a state.
                if (p->expectOk == 0 && r->ok)
                    ourFault ("a damaged state was restored (" + p->what + ")");
                rec.damagedRefused += p->expectOk == 0 && ! r->ok ? 1 : 0;
                return;
            }
            case MsgType::ParameterList:
                take (MsgType::ParameterList);
                return;
            case MsgType::EditorState:
            {
                // The result of take is ignored, since an editor's state may also arrive unasked.
                // The close time, 1 to 8 s ahead, is set just when the editor goes from closed to
                // open, so repeated reports do not put it off.
                take (MsgType::EditorState);
                if (const auto e = decodeEditorState (m.data))
                {
                    // A user looks at an editor for a while, then closes it.
                    if (e->open && ! editorOpen)
                        editorCloseAt = nowMs() + 1000 + (std::int64_t) (rng() % 7000);
                    editorOpen = e->open;
                }
                return;
            }
            case MsgType::Pong:
                take (MsgType::Pong);
                return;
            case MsgType::ParameterValue:
                if (const auto v = decodeParameterValue (m.data); v && v->parameterCount > 0)
                    parameterCount = v->parameterCount;
                return;
            default:
                return; // streamed messages and logs
        }
    }

    // ---------------------------------------------------------------- actions

    void sendLoad (const std::string& path)
    {
        // Chosen anew with each load and set as the load goes out, so the setState calls that
        // follow know which form to send.
        sealed = chance (0.5);
        ++rec.loads;
        send (sealed ? encodeLoadPlugin (path, juce::String(), ShortSealOptions {}) : encodeLoadPlugin (path));
        expect (MsgType::LoadResult, "load " + path);
        editorOpen = false;
    }

    void sendPrepare()
    {
        // Seven in ten prepares use the run's block size and the rest draw from the list. Blocks
        // keep opt.samples samples either way, so a prepare for 64 may be followed by blocks of
        // 512.
        static constexpr int sizes[] = { 64, 128, 256, 512, 1024 };
        const int size = chance (0.7) ? opt.samples : sizes[rng() % std::size (sizes)];
        send (encodePrepare (chance (0.8) ? opt.sampleRate : 44100.0, size, 2));
        expect (MsgType::PrepareResult, "prepare");
    }

    void action()
    {
        ++rec.actions;
        // A posted step that has not answered yet makes the next one wait
        // its turn: the worker runs them in order anyway.
        if (pending.size() > 6)
            return;
        // The thresholds add up to percentages: below 10 is 10%, from 10 to 13 is 4%, and so on.
        // With editors off, picks from 61 up fall through to the last branch, so 39% instead of
        // 10% read parameter 0.
        const auto pick = rng() % 100;
        const bool editors = opt.editors;
        if (pick < 10)
        {
            send (encodeSetParameter ((int) (rng() % (unsigned) std::max (1, parameterCount)), (float) (rng() % 1001) / 1000.0f));
        }
        else if (pick < 14)
        {
            // No reply is put in pending for this, so a missing ParameterValue is not held against
            // the worker.
            send (encodeGetParameter ((int) (rng() % (unsigned) std::max (1, parameterCount))));
        }
        else if (pick < 20)
        {
            send (encodeGetState());
            expect (MsgType::State, "get state");
        }
        else if (pick < 28)
        {
            setState();
        }
        else if (pick < 32)
        {
            // Program numbers run from -1 to 4, so a number below the first program is tried too.
            send (encodeSetProgram ((int) (rng() % 6) - 1));
        }
        else if (pick < 35)
        {
            send (encodeResetPlugin());
        }
        else if (pick < 37)
        {
            send (encodeResetToDefaults());
        }
        else if (pick < 41)
        {
            send (encodeBypassState (chance (0.5)));
        }
        else if (pick < 45)
        {
            send (encodeGetParameterList());
            expect (MsgType::ParameterList, "parameter list");
        }
        else if (pick < 55)
        {
            send (encodePing());
            expect (MsgType::Pong, "ping");
        }
        else if (pick < 58)
        {
            sendPrepare();
        }
        else if (pick < 61)
        {
            // One load in ten names a file that does not exist. The word "missing" in its path is
            // what tells handle to accept the failure.
            if (chance (0.1))
                sendLoad ("/nonexistent/missing-" + std::to_string (rng() % 1000) + ".so");
            else
                sendLoad (pickPlugin());
        }
        else if (editors && pick < 70)
        {
            // editorOpen follows the worker's reports, not the requests, so a second open can go
            // out before the first is answered.
            if (! editorOpen)
            {
                send (encodeOpenEditor (chance (0.5), chance (0.2)));
                expect (MsgType::EditorState, "open editor");
                ++rec.editorsOpened;
            }
            else
            {
                send (encodeCloseEditor());
                expect (MsgType::EditorState, "close editor");
            }
        }
        else if (editors && pick < 80)
        {
            send (encodeMoveEditor ((float) (rng() % 1600), (float) (rng() % 900)));
        }
        else if (editors && pick < 88)
        {
            send (encodeSetEditorSize (200 + (int) (rng() % 1000), 150 + (int) (rng() % 700)));
        }
        else if (editors && pick < 90)
        {
            send (encodeEditorOnTop (chance (0.5)));
        }
        else
        {
            send (encodeGetParameter (0));
        }
    }

    void setState()
    {
        if (states.empty())
            return;
        auto state = states[rng() % states.size()];
        ++rec.statesSet;
        if (! sealed)
        {
            send (encodeSetState (state, false));
            expect (MsgType::SetStateResult, "state unsealed");
            return;
        }
        auto message = encodeSetState (state, true);
        // A quarter of the sealed states are damaged, a quarter cut and half sent whole. The
        // flipped offset starts at 5, so 100 bytes of state give offsets 5 to 104, and the
        // exclusive-or is sure to change the byte. A cut removes 1 to 8 bytes but leaves at least
        // 6: a message of 10 bytes loses at most 4.
        const auto how = rng() % 4;
        if (how == 0)
        {
            // Damaged on the way: one byte of the state flipped under its seal.
            const auto at = 5 + (std::size_t) (rng() % state.getSize());
            static_cast<char*> (message.getData())[at] ^= (char) 0x20;
            send (message);
            ++rec.damagedSent;
            expect (MsgType::SetStateResult, "damaged sealed state", 0);
        }
        else if (how == 1)
        {
            // Cut short: the seal no longer matches.
            message.setSize (message.getSize() - 1 - (std::size_t) (rng() % std::min<std::size_t> (8, message.getSize() - 6)));
            send (message);
            ++rec.damagedSent;
            expect (MsgType::SetStateResult, "cut sealed state", 0);
        }
        else
        {
            send (message);
            expect (MsgType::SetStateResult, "sealed state");
        }
    }

    // ------------------------------------------------------------------- ends

    void finish()
    {
        // The figures are read before the goodbye, while the process still exists.
        if (alive)
        {
            rec.rssEndKiB = residentKiB (worker->pid()).value_or (-1);
            rec.peakKiB = peakResidentKiB (worker->pid()).value_or (-1);
            rec.fdsEnd = openFds (worker->pid());
            // Everything asked is answered before the goodbye.
            const auto until = nowMs() + opt.replyTimeoutMs;
            // pump clears alive if the worker dies or a reply is overdue, so the goodbye is sent
            // just to a worker that is still in order. The time limit ends the wait even if
            // replies keep bringing new requests.
            while (alive && ! pending.empty() && nowMs() < until)
                pump (200);
            if (alive)
            {
                // The pipe is closed after the goodbye and the worker has 10 s to leave. Being
                // killed after that, or leaving with anything but status 0, is filed as our fault.
                send (encodeGoodbye());
                worker->closePipe();
                const auto st = worker->waitForExit (10000);
                if (! st)
                {
                    worker->kill (SIGKILL);
                    worker->waitForExit (5000);
                    ourFault ("still running 10 s after the goodbye");
                }
                else if (! st->exitedWith (0))
                {
                    ourFault ("exited after the goodbye with " + st->describe().toStdString());
                }
                else
                {
                    rec.cause = EndCause::stopped;
                    rec.detail = "goodbye, exit 0";
                }
            }
        }
        else if (worker != nullptr && worker->isRunning())
        {
            worker->kill (SIGKILL);
            worker->waitForExit (5000);
        }

        // The folder is kept where there is something to look into. Otherwise it goes once the
        // worker object is destroyed, and the emptied home keeps the table from naming a folder
        // that is gone.
        const bool keep = rec.cause == EndCause::ourFault || rec.cause == EndCause::pluginCrash;
        worker.reset();
        if (! keep)
        {
            std::error_code ec;
            fs::remove_all (home, ec);
            rec.home.clear();
        }
    }

    // Does nothing once the life has ended, so callers need not check. A failed send is filed
    // through died.
    void send (const juce::MemoryBlock& m)
    {
        if (alive && ! worker->send (m, 20000))
            died ("a message could not be sent");
    }

    // The draw is from 0 up to but not including 1, so p = 0 does not come true and p = 1 does.
    bool chance (double p)
    {
        return std::uniform_real_distribution<double> (0.0, 1.0) (rng) < p;
    }

    // The list must not be empty, as the remainder would divide by zero; ChaosRun::run returns
    // before any Life is made in that case.
    std::string pickPlugin()
    {
        return pluginPaths[rng() % pluginPaths.size()];
    }

    // Works once per life, so a later call cannot replace figures taken while the worker was
    // alive.
    void measureEnd()
    {
        if (measuredEnd || worker == nullptr)
            return;
        measuredEnd = true;
        rec.rssEndKiB = residentKiB (worker->pid()).value_or (-1);
        rec.peakKiB = peakResidentKiB (worker->pid()).value_or (-1);
        rec.fdsEnd = openFds (worker->pid());
    }

    // The first cause stands: a call after the end changes nothing. Memory is read before the
    // kill, and the false result lets a caller return it directly.
    bool ourFault (const std::string& why)
    {
        if (! alive)
            return false;
        measureEnd();
        alive = false;
        rec.cause = EndCause::ourFault;
        rec.detail = why;
        if (worker != nullptr && worker->isRunning())
        {
            worker->kill (SIGKILL);
            worker->waitForExit (5000);
        }
        return false;
    }

    // A worker that stopped answering: the plugin's doing only if it is the
    // test plugin armed to crash (a crash caught but still being reported).
    bool hung (const std::string& why)
    {
        return ourFault (why + " [" + plugin + "]");
    }

    // Clears alive before anything else so that a later fault cannot overwrite this cause. The
    // crash report decides: if its first module is one of the plugins the end is a plugin crash,
    // while no report or another module makes it our fault.
    bool died (const std::string& when)
    {
        if (! alive)
            return false;
        alive = false;
        measureEnd();
        const auto st = worker->waitForExit (5000);
        const auto report = findCrashReport (juce::File ((home / "worker-stderr.txt").string()),
                                             juce::File ((home / ".config/Tessivar/Logs").string()), worker->pid(), startedAt);
        const auto status = st ? st->describe().toStdString() : std::string ("still running");
        if (report.isNotEmpty() && reportBlamesPlugin (report, pluginPaths))
        {
            rec.cause = EndCause::pluginCrash;
            rec.detail = status + (armedCrash ? " (armed TPF_CRASH)" : "") + ", report " + report.toStdString();
            const auto dump = minidumpFor (report);
            if (dump.isNotEmpty())
                rec.detail += " + minidump";
        }
        else
        {
            rec.cause = EndCause::ourFault;
            rec.detail = "died " + when + ": " + status + " [" + plugin + "]"
                         + (report.isNotEmpty() ? ", report " + report.toStdString() : std::string());
        }
        return false;
    }

    const ChaosOptions& opt;
    const std::vector<std::string>& pluginPaths;
    std::mt19937_64 rng;
    // Milliseconds on the nowMs clock. A killAt of 0 means that no kill is planned.
    std::int64_t endAt = 0, killAt = 0, bornMs = 0, editorCloseAt = 0;
    LifeRecord rec;
    fs::path home;
    juce::Time startedAt;
    std::unique_ptr<WorkerProcess> worker;
    std::string plugin;
    bool alive = true, sealed = false, editorOpen = false, armedCrash = false;
    bool settledMeasured = false, measuredEnd = false;
    int parameterCount = 1;
    std::uint32_t nextSeq = 1;
    std::deque<Pending> pending;
    std::vector<juce::MemoryBlock> states;
    juce::AudioBuffer<float> input;
};
} // namespace

const char* causeName (EndCause c)
{
    switch (c)
    {
        case EndCause::stopped:      return "stopped at the end";
        case EndCause::killedByTool: return "killed by the tool";
        case EndCause::pluginCrash:  return "plugin crash";
        case EndCause::ourFault:     return "OUR FAULT";
    }
    return "?";
}

ChaosRun::ChaosRun (ChaosOptions o) : opt (std::move (o))
{
    // A seed of 0 asks for one from the clock. The value used is kept apart from the option so
    // that it can be printed.
    seedUsed = opt.seed != 0 ? opt.seed : (std::uint64_t) Clock::now().time_since_epoch().count();
    const std::vector<std::string> candidates = {
        "/usr/lib/vst/MVerb-vst.so",
        "/usr/lib/vst/3BandEQ-vst.so",
        "/usr/lib/vst/PingPongPan-vst.so",
        "/usr/lib/vst/Kars-vst.so",
        "/usr/lib/vst/Nekobi-vst.so",
        "/usr/lib/vst/AmplitudeImposer-vst.so",
        opt.fixturesDir + "/TesTestPlugin.vst3",
        opt.fixturesDir + "/TesTestPlugin.so",
        opt.fixturesDir + "/TesShell.so",
    };
    // Plugins that were named replace the built-in list rather than add to it. Paths that do not
    // exist are left out, so the same seed can pick differently on another machine.
    for (const auto& c : opt.plugins.empty() ? candidates : opt.plugins)
        if (fs::exists (c))
            pluginPaths.push_back (c);
    // The process number keeps runs going on at the same time out of each other's folder.
    if (opt.runDir.empty())
        opt.runDir = (fs::temp_directory_path() / ("tes-chaos-" + std::to_string (::getpid()))).string();
}

// With 1000 blocks sent and 999 answered, a plugin crash gives 0 and a life that stopped normally
// gives 1. The test for more than one missing keeps the subtraction from passing below zero.
std::uint64_t ChaosRun::unanswered (const LifeRecord& r)
{
    // The block a crashing plugin was processing, or one out when the tool
    // killed the worker, is nobody's fault.
    const auto missing = r.blocksSent - r.blocksAnswered;
    return r.cause == EndCause::pluginCrash || r.cause == EndCause::killedByTool ? (missing > 1 ? missing - 1 : 0) : missing;
}

// A limit of 0 turns the check off, and a life without both peaks above zero cannot fail it.
// Growth equal to the limit still passes.
bool ChaosRun::grewTooMuch (const LifeRecord& r) const
{
    // Peaks, not samples: the resident size swings by tens of megabytes with
    // an editor open or closed; a leak shows as new highs late in a life.
    return opt.rssGrowthLimitKiB > 0 && r.peakSettledKiB > 0 && r.peakKiB > 0
           && r.peakKiB - r.peakSettledKiB > opt.rssGrowthLimitKiB;
}

bool ChaosRun::run()
{
    if (pluginPaths.empty())
    {
        std::cerr << "tes_chaos: no plugins found\n";
        return false;
    }
    fs::create_directories (opt.runDir);
    // Must be set before the threads start, since runSlot works out its end time from it.
    startMs = nowMs();
    std::vector<std::thread> threads;
    for (int s = 0; s < opt.workers; ++s)
        threads.emplace_back ([this, s] { runSlot (s); });

    // This loop just prints; the slots watch the time themselves, so a quiet run goes straight to
    // the joins.
    if (! opt.quiet)
    {
        const auto endAt = startMs + (std::int64_t) (opt.seconds * 1000.0);
        auto nextReport = startMs + 60000;
        while (nowMs() < endAt)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (250));
            if (nowMs() >= nextReport)
            {
                nextReport += 60000;
                progress();
            }
        }
    }
    for (auto& t : threads)
        t.join();

    // The slots have been joined, so records no longer changes and is read without the lock.
    bool ok = true;
    for (const auto& r : records)
        ok = ok && r.cause != EndCause::ourFault && unanswered (r) == 0 && ! grewTooMuch (r);
    return ok;
}

void ChaosRun::runSlot (int slot)
{
    const auto endAt = startMs + (std::int64_t) (opt.seconds * 1000.0);
    // Each slot has its own generator: with seed 100, slot 2 starts from 15938. It also seeds the
    // lives, so one slot's draws do not depend on how the threads are scheduled.
    std::mt19937_64 slotRng (seedUsed + 7919u * (std::uint64_t) slot);
    // Workers start a little apart, as a session's plugins do.
    std::this_thread::sleep_for (std::chrono::milliseconds (slotRng() % (std::uint64_t) std::max (1, std::min (opt.workers * 40, 3000))));
    // No new life begins in the last half second, when it would hardly get past its start.
    for (int generation = 0; nowMs() < endAt - 500; ++generation)
    {
        Life life (opt, pluginPaths, slot, generation, slotRng(), endAt);
        auto r = life.run();
        const bool fault = r.cause == EndCause::ourFault;
        record (std::move (r));
        // A pause after a fault, so a worker that fails at once is not started again in a tight
        // loop.
        if (fault)
            std::this_thread::sleep_for (std::chrono::seconds (1));
    }
}

void ChaosRun::record (LifeRecord r)
{
    // The lock covers the printing as well as the list, so lines from different slots do not mix
    // with each other or with progress.
    const std::lock_guard<std::mutex> guard (recordsLock);
    if (! opt.quiet && r.cause != EndCause::stopped)
        std::cout << "[chaos] w" << r.slot << "." << r.generation << " ended: " << causeName (r.cause) << " - " << r.detail
                  << std::endl;
    records.push_back (std::move (r));
}

void ChaosRun::progress()
{
    // The slots may be adding records while this runs on the thread that called run, so the list
    // is counted under the lock.
    const std::lock_guard<std::mutex> guard (recordsLock);
    std::map<EndCause, int> byCause;
    for (const auto& r : records)
        ++byCause[r.cause];
    std::cout << "[chaos] " << (nowMs() - startMs) / 1000 << " s: " << records.size() << " lives ended (";
    for (const auto& [cause, n] : byCause)
        std::cout << causeName (cause) << " " << n << "; ";
    std::cout << ")" << std::endl;
}
} // namespace tes::soak
