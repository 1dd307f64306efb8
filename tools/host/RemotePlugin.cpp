/*
 * Drives a plugin that lives in a separate worker process: requests go out over a Link and wait
 * for their answers, audio blocks use the same link under a deadline, and streamed messages become
 * listener calls on an event thread. Impl remembers the load, preparation, state and parameter
 * values, so that a restart can replace a crashed or hung worker and rebuild it. Requests wait
 * while a restart runs; the audio caller passes its input through instead. Callers launch, load,
 * prepare, then process; whoever replaces the link must first take the audio caller off it.
 */
#include "tessivar/remote_plugin.h"

#include "coordinator/Protocol.h"
#include "host/Descriptions.h"
#include "host/EventThread.h"
#include "host/Link.h"
#include "host/WorkerLocation.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace tessivar
{
using namespace std::chrono;
using detail::Link;
namespace sbx = tes::sbx;

namespace
{
// The first source that gives a path wins: the caller's option, the environment variable, an
// installed worker, then the path fixed at build time. A variable set to nothing counts as unset.
// An empty result is not an error here; launch() turns it into launchFailed.
std::string resolveWorkerPath (const LaunchOptions& o)
{
    if (! o.workerPath.empty())
        return o.workerPath;
    if (const char* env = std::getenv ("TESSIVAR_WORKER"); env != nullptr && *env != 0)
        return env;
    if (auto installed = detail::installedWorkerPath(); ! installed.empty())
        return installed;
#ifdef TES_BUILD_WORKER_PATH
    return TES_BUILD_WORKER_PATH;
#else
    return {};
#endif
}

std::string lower (std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 may be.
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return s;
}

juce::MemoryBlock block (const std::uint8_t* d, std::size_t n) { return juce::MemoryBlock (d, n); }

// Passes the input through. A host may process in place, so a channel whose two pointers are equal
// is left alone, and memmove allows for buffers that overlap in part.
void copyDry (const float* const* in, float* const* out, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        if (out[c] != in[c])
            std::memmove (out[c], in[c], (std::size_t) numSamples * sizeof (float));
}

int msSince (steady_clock::time_point t)
{
    return (int) duration_cast<milliseconds> (steady_clock::now() - t).count();
}

// The value is a signal number or an exit status depending on signalled: value 11 with signalled
// set gives "killed by signal 11", without it "exited with status 11".
std::string exitText (const ExitInfo& e)
{
    return e.signalled ? "killed by signal " + std::to_string (e.value) : "exited with status " + std::to_string (e.value);
}

// Kept as an int in pendingCause, where none also means that the slot is free for the next
// request.
enum class RestartCause
{
    none,
    crash,
    hungRequest,
    hungBlocks,
};
} // namespace

// Everything behind the public class. Four kinds of thread meet here: callers making requests, the
// audio caller, the link's reader thread (through a Sink) and the restarter. linkMutex guards the
// link and its sinks, memoryLock what a restart brings back, and the audio side uses atomics
// alone.
struct RemotePlugin::Impl
{
    // One per worker generation: what its reader hands up, tagged with it.
    struct Sink : detail::LinkSink
    {
        // The sink hands itself to onEnded, so that the end of a replaced worker can be told from
        // the end of the current one.
        Impl& impl;
        // Set once this side ends the worker on purpose (a restart replaces it).
        std::atomic<bool> retired { false };
        explicit Sink (Impl& i) : impl (i) {}
        void linkMessage (const std::uint8_t* d, std::size_t n) override { impl.onMessage (d, n); }
        void linkEnded (const ExitInfo& e) override { impl.onEnded (*this, e); }
    };

    explicit Impl (LaunchOptions o) : options (std::move (o)), path (resolveWorkerPath (options))
    {
        // Started in the body and not in the initializer list, because restartLoop uses members
        // that are declared after others and all of them must exist by then. The path is worked
        // out from the stored options, since the parameter has been moved from; options must
        // therefore stay declared before path.
        restarter = std::thread ([this] { restartLoop(); });
    }

    ~Impl() { finish(); }

    // Stops the restarts, ends the link and delivers the events still queued,
    // while every member is still there for the listener's calls.
    void finish()
    {
        // This runs twice when a RemotePlugin is destroyed, from its destructor and again from
        // ~Impl, so every step has to bear repetition: after the first pass the thread is no
        // longer joinable and the link is null.
        shuttingDown = true;
        // Set before the signal is raised, so that a restarter woken by the new value, or one that
        // reads it as its starting value, finds the flag already set.
        stopRestarter = true;
        restartSignal.fetch_add (1);
        restartSignal.notify_all();
        // The restarter goes before the link is taken: a restart still under way could otherwise
        // install a new link after this one was dropped.
        if (restarter.joinable())
            restarter.join();
        // Moved out under the lock but released after it, so that ending the link does not happen
        // with linkMutex held.
        std::shared_ptr<Link> l;
        {
            const std::lock_guard<std::mutex> g (linkMutex);
            l = std::move (link);
        }
        audioLink.store (nullptr);
        l.reset();
        // Last, because the link's reader may still post events until the link is gone.
        events.stop();
    }

    LaunchOptions options;
    std::string path;
    detail::EventThread events;

    mutable std::mutex linkMutex;
    std::shared_ptr<Link> link;
    // A Link holds its sink by reference, so sinks of replaced and failed workers stay here until
    // Impl itself goes.
    std::vector<std::unique_ptr<Sink>> sinks;
    Sink* currentSink = nullptr;
    // Lets process() tell a worker that is up but not prepared (passedDry) from no worker at all
    // (workerGone) when it has no link.
    std::atomic<bool> hasWorker { false };
    // Used with linkMutex; signalled when restarting falls, which is what currentLink() waits for.
    std::condition_variable restartDone;

    // The audio side's view of the link (see process()).
    std::atomic<Link*> audioLink { nullptr };
    // Raised by process() before it reads audioLink and lowered once it is done with the link.
    // parkAudio() does the reverse, clearing audioLink and then waiting for this to fall. With
    // sequentially consistent atomics one side must see the other, so the bare pointer is not used
    // after parking.
    std::atomic<bool> inProcess { false };
    std::atomic<bool> restarting { false };
    std::atomic<bool> prepared { false };
    // Not atomic, as process() alone touches it; this relies on a single audio caller at a time.
    // It runs on across restarts instead of starting over.
    std::uint32_t seq = 0;
    std::atomic<int> missedInRow { 0 };
    // dryWhileRestarting is reported and zeroed at the end of a restart; its blocks are counted in
    // dry as well.
    std::atomic<std::uint64_t> processed { 0 }, dry { 0 }, missed { 0 }, gone { 0 }, dryWhileRestarting { 0 };
    // Late answers counted by links that were since replaced, so that the total in blockCounters()
    // does not fall when a new link starts at zero.
    std::atomic<std::uint64_t> lateFromOldLinks { 0 };

    // What a restart brings back, newest first: the load, the preparation,
    // the last state known and the parameter values since it.
    mutable std::mutex memoryLock;
    std::optional<std::pair<std::string, std::string>> loaded; // path, description XML
    std::optional<std::tuple<double, int, int>> preparedWith;
    std::optional<std::vector<std::uint8_t>> lastState;
    // Values by parameter index, newer than lastState. A restart applies the state first and then
    // these on top.
    std::map<int, float> sinceState;
    std::optional<ExitInfo> exitSeen;
    std::vector<std::string> logs;

    // Restarts.
    std::thread restarter;
    std::atomic<int> restartSignal { 0 };
    // The first cause to arrive holds the slot until its restart is over; later ones are dropped
    // meanwhile.
    std::atomic<int> pendingCause { (int) RestartCause::none };
    std::atomic<bool> stopRestarter { false }, shuttingDown { false };
    // Held for the whole of a restart and for the whole of a shutdown, so the two cannot overlap.
    std::mutex restartTurn;
    std::atomic<int> restartsDone { 0 };

    Listener* listener() const noexcept { return options.listener; }

    // Hands a call over to the event thread, so that listener code cannot hold up the reader. What
    // fn needs must be captured by value, because the message it came from may be gone by the time
    // it runs. Without a listener nothing is queued.
    template <typename Fn>
    void emit (Fn&& fn)
    {
        if (auto* l = listener())
            events.post ([l, f = std::forward<Fn> (fn)] { f (*l); });
    }

    // ---------------------------------------------------------------------
    // Streamed messages (reader thread)

    void onMessage (const std::uint8_t* d, std::size_t n)
    {
        using sbx::MsgType;
        // The first byte is the type, and the decoders below expect it to be still in front. A
        // message that does not decode is dropped without an event.
        const auto type = (MsgType) d[0];
        const auto m = block (d, n);
        switch (type)
        {
            case MsgType::Log:
                if (auto l = sbx::decodeLog (m))
                {
                    auto line = l->line.toStdString();
                    {
                        const std::lock_guard<std::mutex> g (memoryLock);
                        // Stored here on the reader thread, before the listener hears of it,
                        // because loadOn() reads the plugin's channel counts back out of these
                        // lines.
                        logs.push_back (line);
                    }
                    emit ([line] (Listener& x) { x.logLine (line); });
                }
                break;
            case MsgType::ParameterValue:
                if (auto v = sbx::decodeParameterValue (m); v && v->index >= 0)
                {
                    {
                        const std::lock_guard<std::mutex> g (memoryLock);
                        // Changes the plugin made by itself are noted too, so a restart brings
                        // back what the user turned in the editor and not just what setParameter()
                        // sent.
                        sinceState[v->index] = v->value;
                    }
                    emit ([i = v->index, val = v->value] (Listener& x) { x.parameterChanged (i, val); });
                }
                break;
            case MsgType::ParamGesture:
                if (auto g = sbx::decodeParamGesture (m))
                    emit ([i = g->index, b = g->begin] (Listener& x) { x.parameterGesture (i, b); });
                break;
            case MsgType::LatencyChanged:
                if (auto l = sbx::decodeLatencyChanged (m))
                    emit ([s = l->latencySamples] (Listener& x) { x.latencyChanged (s); });
                break;
            case MsgType::StateHash:
                if (auto h = sbx::decodeStateHash (m))
                    emit ([v = h->hash] (Listener& x) { x.stateHash (v); });
                break;
            case MsgType::StateChanged:
                if (auto s = sbx::decodeState (m); s && s->wellFormed)
                {
                    const auto* p = static_cast<const std::uint8_t*> (s->state.getData());
                    std::vector<std::uint8_t> bytes (p, p + s->state.getSize());
                    // The plugin's own report of a new state replaces the remembered one, just as
                    // a state fetched or set by the caller does.
                    remember (bytes);
                    emit ([bytes] (Listener& x) { x.stateChanged (bytes); });
                }
                break;
            case MsgType::EditorState:
                if (auto e = sbx::decodeEditorState (m))
                    emit ([st = EditorState { e->open, e->hasEditor }] (Listener& x) { x.editorState (st); });
                break;
            case MsgType::EditorGeometry:
                if (auto g = sbx::decodeEditorGeometry (m))
                {
                    EditorGeometry eg { g->windowWidth, g->windowHeight, g->contentWidth, g->contentHeight,
                                        g->physicalWidth, g->physicalHeight, g->settled, g->hundredPercent };
                    emit ([eg] (Listener& x) { x.editorGeometry (eg); });
                }
                break;
            case MsgType::TypingKey:
                if (auto k = sbx::decodeTypingKey (m))
                    emit ([key = k->key, on = k->on] (Listener& x) { x.typingKey (key, on); });
                break;
            case MsgType::KeyChord:
                if (auto k = sbx::decodeKeyChord (m))
                    emit ([c = k->chord, mods = k->modifiers] (Listener& x) { x.keyChord (c, mods); });
                break;
            case MsgType::RequestBypass:
                if (auto r = sbx::decodeRequestBypass (m))
                    emit ([b = r->wantBypassed] (Listener& x) { x.bypassRequested (b); });
                break;
            case MsgType::RequestReset:
                emit ([] (Listener& x) { x.resetRequested(); });
                break;
            case MsgType::RequestKeysShared:
                if (auto r = sbx::decodeRequestKeysShared (m))
                    emit ([s = r->wantShared] (Listener& x) { x.keysSharedRequested (s); });
                break;
            case MsgType::PresetPicked:
                if (auto p = sbx::decodePresetPicked (m))
                {
                    PresetPick pick { p->isUser, p->programIndex, p->name.toStdString(), p->pluginKey.toStdString(),
                                      p->shownKnown, p->shownName.toStdString(), p->shownIsUser, p->shownModified,
                                      p->shownProgramIndex };
                    emit ([pick] (Listener& x) { x.presetPicked (pick); });
                }
                break;
            default:
                break; // answers that came after their request gave up, notes of a scan
        }
    }

    void remember (const std::vector<std::uint8_t>& state)
    {
        // A full state already contains the parameter values noted before it. Both change under
        // one lock, so a restart cannot read the new state together with older values and apply
        // those over it.
        const std::lock_guard<std::mutex> g (memoryLock);
        lastState = state;
        sinceState.clear();
    }

    void onEnded (Sink& sink, const ExitInfo& e)
    {
        // A retired sink belongs to a worker that is not installed yet or that this side is
        // replacing. Its end is still recorded and told to the listener, but it neither clears
        // hasWorker nor asks for a restart.
        const bool current = ! sink.retired.load();
        if (current)
            hasWorker = false;
        {
            const std::lock_guard<std::mutex> g (memoryLock);
            exitSeen = e;
        }
        emit ([e] (Listener& x) { x.workerEnded (e); });
        if (current && ! e.expected)
            requestRestart (RestartCause::crash);
    }

    // ---------------------------------------------------------------------
    // Requests

    std::shared_ptr<Link> currentLink (milliseconds wait)
    {
        // Waits out a restart, but for no longer than the given time, and then returns whatever
        // link is there, which may be null. The shared_ptr keeps the link alive for the caller
        // even if a restart replaces it during the request.
        std::unique_lock<std::mutex> l (linkMutex);
        restartDone.wait_for (l, wait, [this] { return ! restarting.load(); });
        return link;
    }

    Error notLaunched() const { return Error { ErrorCode::notLaunched, "no worker runs: launch() first" }; }

    Result<std::vector<std::uint8_t>> ask (const juce::MemoryBlock& m, std::optional<Link::Expect> expect, const char* what,
                                           std::optional<milliseconds> timeout = std::nullopt)
    {
        // The time counts twice, first for a restart under way and then for the answer: with 5 s,
        // a request made during a restart can take up to about 10 s.
        const auto t = timeout.value_or (options.answerTimeout);
        auto l = currentLink (t);
        if (! l)
            return notLaunched();
        auto r = l->request (m.getData(), m.getSize(), std::move (expect), t, what);
        // A worker that runs but does not answer counts as hung. The caller still gets the
        // time-out error; the request is not repeated on the new worker.
        if (! r && r.error().code == ErrorCode::timedOut)
            requestRestart (RestartCause::hungRequest);
        return r;
    }

    Result<std::vector<std::uint8_t>> askFor (const juce::MemoryBlock& m, sbx::MsgType answer, const char* what,
                                              std::optional<milliseconds> timeout = std::nullopt,
                                              std::function<bool (const std::uint8_t*, std::size_t)> accept = {})
    {
        // Without accept, the first message of the answer's type is taken.
        return ask (m, Link::Expect { sbx::toByte (answer), std::move (accept) }, what, timeout);
    }

    Status post (const juce::MemoryBlock& m, const char* what)
    {
        // With nothing to wait for, success means that the message was sent, not that the worker
        // acted on it. postAndConfirm() is for cases where that matters.
        auto r = ask (m, std::nullopt, what);
        return r ? Status() : Status (r.error());
    }

    // A posted request, then a GetState whose answer shows that it ran.
    Status postAndConfirm (const juce::MemoryBlock& m, const char* what)
    {
        if (auto s = post (m, what); ! s)
            return s;
        // The fetch also stores the state, so a program change or a reset made this way survives a
        // restart.
        auto st = fetchState();
        return st ? Status() : Status (st.error());
    }

    // Asks for the state and remembers it on the way, which empties the list of newer parameter
    // values. Every successful read thus moves forward the point to which a restart returns.
    Result<std::vector<std::uint8_t>> fetchState()
    {
        auto r = askFor (sbx::encodeGetState(), sbx::MsgType::State, "reading the state");
        if (! r)
            return r.error();
        const auto s = sbx::decodeState (block (r->data(), r->size()));
        if (! s || ! s->wellFormed)
            return Error { ErrorCode::refused, "the worker sent a State whose seal or size does not hold" };
        const auto* p = static_cast<const std::uint8_t*> (s->state.getData());
        std::vector<std::uint8_t> bytes (p, p + s->state.getSize());
        remember (bytes);
        return bytes;
    }

    // ---------------------------------------------------------------------
    // Steps shared by the caller's requests and a restart (on a given link)

    Result<LoadedPlugin> loadOn (Link& l, const std::string& file, const std::string& xml)
    {
        // Marks where the log stands before the request, so that the search below does not pick up
        // the line of an earlier load.
        std::size_t logIndex = 0;
        {
            const std::lock_guard<std::mutex> g (memoryLock);
            logIndex = logs.size();
        }
        const auto m = sbx::encodeLoadPlugin (juce::String::fromUTF8 (file.c_str()), juce::String::fromUTF8 (xml.c_str()),
                                              sbx::ShortSealOptions {});
        auto r = l.request (m.getData(), m.getSize(), Link::Expect { sbx::toByte (sbx::MsgType::LoadResult), {} },
                            options.loadTimeout, "loading the plugin");
        if (! r)
            return r.error();
        const auto lr = sbx::decodeLoadResult (block (r->data(), r->size()));
        if (! lr)
            return Error { ErrorCode::refused, "the worker sent a malformed LoadResult" };
        if (! lr->ok)
            return Error { ErrorCode::refused, "the plugin did not load: "
                                                   + (lr->error.isNotEmpty() ? lr->error.toStdString() : std::string ("no reason given")) };
        LoadedPlugin p;
        p.name = lr->pluginName.toStdString();
        // "  -> loaded '<name>' ins=.. outs=.. hasEditor=.. acceptsMidi=..", read from its end
        const std::lock_guard<std::mutex> g (memoryLock);
        // The log line is sent before the LoadResult and the reader keeps the order, so it is in
        // logs by now. The search goes from the newest line back: with logIndex 3 and 5 lines it
        // looks at 4, then 3. If no line fits, the plugin is returned with its name and the
        // default values.
        for (auto i = logs.size(); i-- > logIndex;)
        {
            const juce::String line (logs[i]);
            if (! line.startsWith ("  -> loaded '") || ! line.contains ("' ins="))
                continue;
            juce::StringPairArray fields;
            // The last "' ins=" is used because a plugin's name may contain that text itself.
            // Skipping two characters leaves "ins=2 outs=2 hasEditor=yes acceptsMidi=no", which is
            // split at spaces and then at the equals sign.
            for (const auto& part : juce::StringArray::fromTokens (line.substring (line.lastIndexOf ("' ins=") + 2), " ", ""))
                fields.set (part.upToFirstOccurrenceOf ("=", false, false), part.fromFirstOccurrenceOf ("=", false, false));
            p.inputChannels = fields["ins"].getIntValue();
            p.outputChannels = fields["outs"].getIntValue();
            p.hasEditor = fields["hasEditor"] == "yes";
            p.acceptsMidi = fields["acceptsMidi"] == "yes";
            break;
        }
        return p;
    }

    Result<PrepareInfo> prepareOn (Link& l, double rate, int block, int channels)
    {
        // Done before the request, so that the buffers are there once the answer allows blocks to
        // flow; processBlock cannot allocate.
        l.reserveBlocks (channels, block);
        const auto m = sbx::encodePrepare (rate, block, channels);
        auto r = l.request (m.getData(), m.getSize(), Link::Expect { sbx::toByte (sbx::MsgType::PrepareResult), {} },
                            options.answerTimeout, "preparing the plugin");
        if (! r)
            return r.error();
        const auto pr = sbx::decodePrepareResult (juce::MemoryBlock (r->data(), r->size()));
        if (! pr || ! pr->ok)
            return Error { ErrorCode::refused, "the plugin failed to prepare at " + std::to_string (rate) + " Hz, block "
                                                   + std::to_string (block) + " (see the worker's log)" };
        // Answers carry the plugin's full width, which may pass the inputs.
        if (const auto wide = std::max (pr->totalInputChannels, pr->totalOutputChannels); wide > channels)
            l.reserveBlocks (wide, block);
        return PrepareInfo { pr->latencySamples, pr->totalInputChannels, pr->totalOutputChannels };
    }

    Status setStateOn (Link& l, std::span<const std::uint8_t> state)
    {
        // Does not touch the remembered state. setState() stores it after success, and a restart
        // calls this with the very state that is remembered.
        const auto m = sbx::encodeSetState (state.data(), state.size(), true);
        auto r = l.request (m.getData(), m.getSize(), Link::Expect { sbx::toByte (sbx::MsgType::SetStateResult), {} },
                            options.answerTimeout, "restoring the state");
        if (! r)
            return r.error();
        const auto sr = sbx::decodeSetStateResult (block (r->data(), r->size()));
        if (! sr || ! sr->ok)
            return Error { ErrorCode::refused, "the plugin did not take the state (" + std::to_string (state.size())
                                                   + " bytes); see the worker's log" };
        return {};
    }

    std::shared_ptr<Link> makeLink (Status& status)
    {
        detail::LinkOptions lo;
        lo.workerPath = path;
        lo.environment = options.environment;
        lo.home = options.home;
        lo.outputFile = options.outputFile;
        lo.handshakeTimeout = options.handshakeTimeout;
        auto sink = std::make_unique<Sink> (*this);
        // An end during the handshake is reported through the returned status and must not count
        // as a crash of the installed worker.
        sink->retired = true; // until installed
        auto l = std::make_shared<Link> (*sink, lo);
        // Runs without linkMutex, because the handshake may take as long as its time-out and
        // isRunning() and processId() need that lock.
        status = l->start();
        const std::lock_guard<std::mutex> g (linkMutex);
        // Left for install(), which has to follow a successful makeLink() directly: the next call
        // overwrites it. The sink is stored even when the start failed, as the link still refers
        // to it until it goes.
        pendingSink = sink.get();
        sinks.push_back (std::move (sink));
        if (! status)
            return nullptr;
        return l;
    }

    // Makes a started link the current one. The audio must be parked first: audioLink is a bare
    // pointer, and the old link may be destroyed when this returns.
    void install (std::shared_ptr<Link> l)
    {
        std::shared_ptr<Link> old;
        {
            const std::lock_guard<std::mutex> g (linkMutex);
            if (currentSink != nullptr)
                currentSink->retired = true;
            currentSink = pendingSink;
            // From here on an unexpected end asks for a restart. An end before this point was seen
            // with the sink retired and asked for none, which is why the process is looked at once
            // more below.
            currentSink->retired = false;
            old = std::move (link);
            link = std::move (l);
        }
        hasWorker = true;
        if (old)
            lateFromOldLinks += old->lateAnswers();
        // A worker that ended before it was installed.
        if (link && ! link->alive() && options.restartAfterCrash)
            requestRestart (RestartCause::crash);
    }

    Sink* pendingSink = nullptr;

    // Takes the audio caller off the link and waits until it has left it.
    void parkAudio()
    {
        // Clearing the pointer comes first, so that a block starting now finds no link; the loop
        // then waits for a block already inside. The wait is bounded by that block's own deadline
        // handling.
        audioLink.store (nullptr);
        while (inProcess.load())
            std::this_thread::yield();
    }

    // ---------------------------------------------------------------------
    // Restart

    void requestRestart (RestartCause cause) noexcept
    {
        // Called from the audio caller, the reader and requesting threads, so it takes no lock. A
        // request made while a restart runs is dropped, since that restart replaces the worker
        // anyway.
        if (! options.restartAfterCrash || shuttingDown.load() || restarting.load())
            return;
        int none = (int) RestartCause::none;
        // Succeeds only when no cause is pending. A crash that also makes a request time out
        // therefore leads to one restart, named after whichever was noticed first.
        if (pendingCause.compare_exchange_strong (none, (int) cause))
        {
            restartSignal.fetch_add (1);
            restartSignal.notify_all();
        }
    }

    void restartLoop()
    {
        pthread_setname_np (pthread_self(), "tes-restart");
        int seen = restartSignal.load();
        for (;;)
        {
            // finish() may have signalled before this thread read `seen`.
            if (stopRestarter.load())
                return;
            // Returns at once if the signal has already moved on from the value seen, so a request
            // made during the previous restart's last steps does not need a second wake-up.
            restartSignal.wait (seen);
            seen = restartSignal.load();
            if (stopRestarter.load())
                return;
            const auto cause = (RestartCause) pendingCause.load();
            if (cause == RestartCause::none)
                continue;
            // The limit applies to attempts, failed ones included, and counts automatic restarts
            // alone: with maxRestarts at 3, a fourth cause is cleared without action, while
            // restart() can still be called by hand.
            if (restartsDone.load() < options.maxRestarts && ! shuttingDown.load())
            {
                const char* reason = cause == RestartCause::crash         ? "crash"
                                   : cause == RestartCause::hungRequest ? "hang (a request had no answer in time)"
                                                                          : "hang (blocks missed their deadline in a row)";
                restartsDone.fetch_add (1);
                runRestart (reason);
            }
            // Cleared after the restart and not before, because process() reads a pending cause as
            // a sign that its dry blocks belong to a restart.
            pendingCause = (int) RestartCause::none;
        }
    }

    void endRestart()
    {
        {
            // The flag falls under linkMutex, although it is atomic: otherwise a waiter in
            // currentLink() could test it, miss the notification and sleep for its full time.
            const std::lock_guard<std::mutex> g (linkMutex);
            restarting = false;
        }
        restartDone.notify_all();
    }

    // Replaces the worker and brings the new one to the old one's condition: load, state, newer
    // parameters, preparation. The restarter thread and restart() both come here, and whoever
    // finds the turn taken gets a busy error instead of waiting. The audio passes dry from the
    // parking until the end.
    RestartReport runRestart (const std::string& why)
    {
        RestartReport report;
        std::unique_lock<std::mutex> turn (restartTurn, std::try_to_lock);
        if (! turn.owns_lock() || shuttingDown.load())
        {
            report.error = Error { ErrorCode::busy, shuttingDown.load() ? "the plugin is shutting down" : "a restart is in progress" };
            return report;
        }
        const auto t0 = steady_clock::now();
        report.reason = why;
        emit ([why] (Listener& x) { x.restartStarted (why); });

        // Raised before the audio is parked, so that a block which finds no link also finds the
        // reason and is counted as dry during a restart.
        restarting = true;
        parkAudio();

        std::shared_ptr<Link> old;
        {
            const std::lock_guard<std::mutex> g (linkMutex);
            old = link;
            // The old worker's end from here on is this side's doing.
            if (currentSink != nullptr)
                currentSink->retired = true;
        }
        if (old)
        {
            // Looked at before the kill, since afterwards a hung worker could not be told from a
            // crashed one.
            const bool wasRunning = old->alive();
            if (wasRunning)
                old->killNow (true);
            if (auto e = old->waitForEnd (milliseconds (3000)))
                report.previousExit = *e;
            // A restart asked for by hand or because of a hang is also reported as a crash if the
            // worker had already ended, for instance "crash (the worker killed by signal 11)".
            if (report.reason == "crash" || ! wasRunning)
                report.reason = "crash (the worker " + exitText (report.previousExit) + ")";
        }

        // The common way out after a failed step. It lets waiting requests go on and tells the
        // listener, but gives the audio no link, so blocks are not sent to a half-restored worker.
        const auto fail = [&] (Error e)
        {
            report.error = std::move (e);
            report.blocksPassedDry = (int) dryWhileRestarting.exchange (0);
            report.elapsedMs = msSince (t0);
            endRestart();
            emit ([report] (Listener& x) { x.restartFinished (report); });
            return report;
        };

        Status started;
        auto fresh = makeLink (started);
        if (! fresh)
            return fail (started.error());
        // Installed before anything is restored, so that a shutdown that loses patience can find
        // this worker and kill it.
        install (fresh);

        std::optional<std::pair<std::string, std::string>> load;
        std::optional<std::tuple<double, int, int>> prep;
        std::optional<std::vector<std::uint8_t>> state;
        std::map<int, float> params;
        {
            // Copied in one go, since the reader may change these while the steps below wait for
            // answers without the lock.
            const std::lock_guard<std::mutex> g (memoryLock);
            load = loaded;
            prep = preparedWith;
            state = lastState;
            params = sinceState;
        }
        // The steps use the fresh link directly. Going through ask() would wait for restarting to
        // fall, which does not happen until this function gets to its end.
        if (load)
            if (auto r = loadOn (*fresh, load->first, load->second); ! r)
                return fail (r.error());
        // A state belongs to a loaded plugin, so without a remembered load it is not sent.
        if (load && state)
        {
            if (auto s = setStateOn (*fresh, *state); ! s)
                return fail (s.error());
            report.stateRestored = true;
        }
        // After the state, because these values are newer and the state would overwrite them. They
        // are posted without an answer of their own.
        for (const auto& [index, value] : params)
        {
            const auto m = sbx::encodeSetParameter (index, value);
            if (auto s = fresh->post (m.getData(), m.getSize(), "restoring a parameter"); ! s)
                return fail (s.error());
            ++report.parametersRestored;
        }
        if (load && prep)
            if (auto p = prepareOn (*fresh, std::get<0> (*prep), std::get<1> (*prep), std::get<2> (*prep)); ! p)
                return fail (p.error());

        {
            // The values restored are the state's now.
            const std::lock_guard<std::mutex> g (memoryLock);
            sinceState = params;
        }
        // Misses of the old worker must not count towards a hang of the new one.
        missedInRow = 0;
        // The audio returns last, once the worker is prepared again, and before the flag falls, so
        // that a block never sees the restart as over with no link to use.
        audioLink.store (prep ? fresh.get() : nullptr);
        prepared = prep.has_value();
        endRestart();
        report.ok = true;
        report.blocksPassedDry = (int) dryWhileRestarting.exchange (0);
        report.elapsedMs = msSince (t0);
        emit ([report] (Listener& x) { x.restartFinished (report); });
        return report;
    }
};

// ---------------------------------------------------------------------------

RemotePlugin::RemotePlugin (LaunchOptions options) : impl (std::make_unique<Impl> (std::move (options))) {}

RemotePlugin::~RemotePlugin()
{
    // An orderly end first, if the process still runs; finish() then stops the threads whether or
    // not that went well.
    if (isRunning())
        shutdown();
    impl->finish();
}

Status RemotePlugin::launch()
{
    if (impl->path.empty())
        return Error { ErrorCode::launchFailed, "no worker found: set LaunchOptions::workerPath or TESSIVAR_WORKER" };
    {
        // An ended link does not stand in the way: launching again after a crash or a shutdown is
        // allowed and replaces it.
        const std::lock_guard<std::mutex> g (impl->linkMutex);
        if (impl->link && impl->link->alive())
            return Error { ErrorCode::busy, "the worker runs already" };
    }
    Status s;
    auto l = impl->makeLink (s);
    if (! l)
        return s;
    // Parked after the new worker is up, so that a failed launch leaves the present link
    // untouched, but before install() can drop the old one.
    impl->parkAudio();
    impl->install (std::move (l));
    impl->shuttingDown = false;
    impl->prepared = false;
    return {};
}

bool RemotePlugin::isRunning() const noexcept
{
    // Asks about the process now, so a worker that has died shows as not running even before the
    // reader has reported it.
    const std::lock_guard<std::mutex> g (impl->linkMutex);
    return impl->link && impl->link->alive();
}

int RemotePlugin::processId() const noexcept
{
    const std::lock_guard<std::mutex> g (impl->linkMutex);
    return impl->link ? impl->link->pid() : -1;
}

Result<std::vector<PluginDescription>> RemotePlugin::scan (const std::string& file)
{
    // Uses the load time-out, as the worker has to open the plugin file to describe it. A time-out
    // counts as a hang, as with other requests.
    auto r = impl->askFor (sbx::encodeScanPlugin (juce::String::fromUTF8 (file.c_str())), sbx::MsgType::ScanResult,
                           "describing the plugin file (ScanPlugin)", impl->options.loadTimeout);
    if (! r)
        return r.error();
    const auto sr = sbx::decodeScanResult (block (r->data(), r->size()));
    if (! sr || ! sr->wellFormed)
        return Error { ErrorCode::refused, "the worker sent a malformed ScanResult" };
    std::vector<PluginDescription> out;
    for (const auto& x : sr->descriptionXmls)
        out.push_back (detail::describe (x.toStdString()));
    return out;
}

// Without a choice the file is loaded with an empty description. With one, the file is scanned,
// the type is picked by index or name, and the matching description goes to the other overload.
Result<LoadedPlugin> RemotePlugin::load (const std::string& file, std::optional<TypeChoice> type)
{
    if (file.empty())
        return Error { ErrorCode::invalidArgument, "no plugin file given" };
    if (! type)
    {
        auto l = impl->currentLink (impl->options.answerTimeout);
        if (! l)
            return impl->notLaunched();
        auto r = impl->loadOn (*l, file, {});
        if (r)
        {
            const std::lock_guard<std::mutex> g (impl->memoryLock);
            // The empty description is remembered too, so a restart repeats the load in the same
            // form. State and parameter values of the previous plugin are dropped, as they would
            // make no sense to the new one.
            impl->loaded = std::make_pair (file, std::string());
            impl->lastState.reset();
            impl->sinceState.clear();
        }
        return r;
    }

    auto types = scan (file);
    if (! types)
        return types.error();
    if (types->empty())
        return Error { ErrorCode::refused, "no plugin found in " + file };

    int chosen = -1;
    // An index outside the list becomes -1 and so ends in the same error as an unknown name.
    if (type->index)
        chosen = *type->index >= 0 && *type->index < (int) types->size() ? *type->index : -1;
    else
    {
        const auto wanted = lower (juce::String (type->name).trim().toStdString());
        // Names are compared trimmed and in lower case, and the outer loop ends with the first
        // type that matches, so of two types with the same name the earlier one is loaded.
        for (int i = 0; i < (int) types->size() && chosen < 0; ++i)
            for (const auto& n : detail::typeNames ((*types)[(std::size_t) i]))
                if (lower (n) == wanted)
                    chosen = i;
    }
    if (chosen < 0)
    {
        // Lists what could have been chosen, such as "no type 5 in synth.vst3; it holds: 0
        // 'Synth', 1 'Synth FX'".
        std::string held;
        for (int i = 0; i < (int) types->size(); ++i)
        {
            const auto names = detail::typeNames ((*types)[(std::size_t) i]);
            held += (i > 0 ? ", " : "") + std::to_string (i) + " '" + (names.empty() ? std::string() : names.front()) + "'";
        }
        return Error { ErrorCode::invalidArgument, "no type " + (type->index ? std::to_string (*type->index) : "\"" + type->name + "\"")
                                                       + " in " + file + "; it holds: " + held };
    }
    return load ((*types)[(std::size_t) chosen]);
}

Result<LoadedPlugin> RemotePlugin::load (const PluginDescription& description)
{
    if (description.fileOrIdentifier.empty())
        return Error { ErrorCode::invalidArgument, "the description names no file" };
    auto l = impl->currentLink (impl->options.answerTimeout);
    if (! l)
        return impl->notLaunched();
    auto r = impl->loadOn (*l, description.fileOrIdentifier, description.xml);
    if (r)
    {
        // Remembered after success alone: a load that was refused leaves the previous one as what
        // a restart returns to.
        const std::lock_guard<std::mutex> g (impl->memoryLock);
        impl->loaded = std::make_pair (description.fileOrIdentifier, description.xml);
        impl->lastState.reset();
        impl->sinceState.clear();
    }
    return r;
}

Result<PrepareInfo> RemotePlugin::prepare (double sampleRate, int maxBlockSize, int numChannels)
{
    // Written as a negated comparison so that a rate that is not a number is refused as well.
    if (! (sampleRate > 0) || maxBlockSize < 1 || numChannels < 1 || numChannels > sbx::kMaxBlockChannels)
        return Error { ErrorCode::invalidArgument, "prepare needs a rate above 0, a block of 1 or more and 1 to 1024 channels" };
    auto l = impl->currentLink (impl->options.answerTimeout);
    if (! l)
        return impl->notLaunched();
    auto r = impl->prepareOn (*l, sampleRate, maxBlockSize, numChannels);
    if (r)
    {
        {
            const std::lock_guard<std::mutex> g (impl->memoryLock);
            // Kept so that a restart can prepare the new worker in the same way before it gives
            // the audio back.
            impl->preparedWith = std::make_tuple (sampleRate, maxBlockSize, numChannels);
        }
        impl->prepared = true;
        // From here process() sends blocks to the worker; until then it passes them dry. This is a
        // bare pointer, kept valid by the link member, which is replaced after parkAudio().
        impl->audioLink.store (l.get());
    }
    return r;
}

ProcessStatus RemotePlugin::process (const float* const* in, float* const* out, int numChannels, int numSamples,
                                     microseconds deadline, MidiIn midiIn, MidiOut* midiOut)
{
    BlockReport unused;
    return process (in, numChannels, out, numChannels, numSamples, deadline, midiIn, midiOut, unused);
}

// Sends one block and waits for its answer until the deadline, on the audio thread and without
// locks of its own. Whatever goes wrong, valid buffers are filled, with the input and then
// silence, and the status says why.
ProcessStatus RemotePlugin::process (const float* const* in, int numChannels, float* const* out, int numOutputs, int numSamples,
                                     microseconds deadline, MidiIn midiIn, MidiOut* midiOut, BlockReport& report)
{
    auto& d = *impl;
    report = {};
    if (midiOut != nullptr)
        midiOut->count = midiOut->dropped = 0;
    // With nothing usable to read or write, this returns before any output or counter is touched.
    if (in == nullptr || out == nullptr || numChannels < 1 || numOutputs < 1 || numSamples < 1)
        return ProcessStatus::passedDry;

    const auto until = detail::Clock::now() + deadline;
    // Must come before the load of audioLink. In the opposite order parkAudio() could see no block
    // in progress while this thread already held the pointer.
    d.inProcess.store (true);
    Link* l = d.audioLink.load();
    // The way out for every block that was not processed. It releases the link before the copying,
    // as that no longer needs it. With 2 inputs and 4 outputs, channels 0 and 1 are copied and 2
    // and 3 are zeroed; with 2 inputs and 1 output, just channel 0 is copied.
    const auto dryWith = [&] (ProcessStatus s)
    {
        d.inProcess.store (false);
        copyDry (in, out, std::min (numChannels, numOutputs), numSamples);
        for (int c = numChannels; c < numOutputs; ++c)
            std::memset (out[c], 0, (std::size_t) numSamples * sizeof (float));
        if (s == ProcessStatus::passedDry)
            ++d.dry;
        else if (s == ProcessStatus::workerGone)
            ++d.gone;
        else
            ++d.missed;
        return s;
    };

    if (l == nullptr || d.restarting.load())
    {
        // A pending cause counts as well as a running restart, because the restarter may not have
        // begun yet. Without either, the lack of a link means a worker that is not prepared, or
        // none.
        if (d.restarting.load() || d.pendingCause.load() != (int) RestartCause::none)
        {
            ++d.dryWhileRestarting;
            return dryWith (ProcessStatus::passedDry);
        }
        return dryWith (d.hasWorker.load() ? ProcessStatus::passedDry : ProcessStatus::workerGone);
    }

    detail::BlockIo io { in, out, numChannels, numSamples, midiIn, midiOut, numOutputs, &report };
    // The number rises with every block sent here, so an answer to an earlier, missed block can be
    // told from the one awaited.
    const auto outcome = l->processBlock (++d.seq, io, until);
    switch (outcome)
    {
        case detail::BlockOutcome::processed:
            d.inProcess.store (false);
            // Misses have to follow each other directly to count as a hang; one answer in time
            // starts the count again.
            d.missedInRow = 0;
            ++d.processed;
            return ProcessStatus::processed;
        case detail::BlockOutcome::missed:
            // A broken stream will not recover by waiting, so the restart is asked for at once.
            // The link is still held at this point, as dryWith lowers inProcess later.
            if (l->streamBroken())
                d.requestRestart (RestartCause::hungBlocks);
            // With missedBlocksForHang at 3, two misses are tolerated and the third asks for a
            // restart and sets the count back. At 0 this check is off.
            if (d.options.missedBlocksForHang > 0 && ++d.missedInRow >= d.options.missedBlocksForHang)
            {
                d.missedInRow = 0;
                d.requestRestart (RestartCause::hungBlocks);
            }
            return dryWith (ProcessStatus::deadlineMissed);
        // Nothing was sent, so this says nothing about the worker and leaves the count of misses
        // as it is.
        case detail::BlockOutcome::refused:
            return dryWith (ProcessStatus::passedDry);
        case detail::BlockOutcome::gone:
            break;
    }
    // The reader asks for the restart when it reports the end; here the block is merely classed.
    // While a restart may still come it is dry, and once the limit is reached or a shutdown has
    // begun the worker is gone for good.
    if (d.options.restartAfterCrash && d.restartsDone.load() < d.options.maxRestarts && ! d.shuttingDown.load())
    {
        ++d.dryWhileRestarting;
        return dryWith (ProcessStatus::passedDry);
    }
    return dryWith (ProcessStatus::workerGone);
}

Result<std::vector<std::uint8_t>> RemotePlugin::getState()
{
    return impl->fetchState();
}

Status RemotePlugin::setState (std::span<const std::uint8_t> state)
{
    if (state.empty())
        return Error { ErrorCode::invalidArgument, "an empty state" };
    if (state.size() > sbx::kLargestState)
        return Error { ErrorCode::invalidArgument, "a state larger than the pipe carries (256 MB)" };
    auto l = impl->currentLink (impl->options.answerTimeout);
    if (! l)
        return impl->notLaunched();
    // Goes to the link directly and not through ask(), so the check for a hung worker is repeated
    // below.
    auto s = impl->setStateOn (*l, state);
    if (s)
        impl->remember (std::vector<std::uint8_t> (state.begin(), state.end()));
    else if (s.error().code == ErrorCode::timedOut)
        impl->requestRestart (RestartCause::hungRequest);
    return s;
}

Result<std::vector<ParameterInfo>> RemotePlugin::parameters()
{
    auto r = impl->askFor (sbx::encodeGetParameterList(), sbx::MsgType::ParameterList, "listing the parameters");
    if (! r)
        return r.error();
    const auto list = sbx::decodeParameterList (block (r->data(), r->size()));
    if (! list || ! list->wellFormed)
        return Error { ErrorCode::refused, "the worker sent a malformed ParameterList" };
    std::vector<ParameterInfo> out;
    // The position in the list is the parameter's index. A list of ids shorter than the names
    // leaves the remaining ids empty.
    for (std::size_t i = 0; i < list->names.size(); ++i)
        out.push_back ({ (int) i, list->names[i].toStdString(), i < list->ids.size() ? list->ids[i].toStdString() : std::string() });
    return out;
}

namespace
{
// Three passes, from strict to loose: id, exact name, then name in any case. With "Gain" at 0 and
// "gain" at 1, asking for "gain" gives 1, where a loose search alone would give 0. Each call
// fetches the list anew from the worker.
Result<int> findParameter (RemotePlugin& p, const std::string& nameOrId)
{
    auto list = p.parameters();
    if (! list)
        return list.error();
    // Parameters without an id are skipped, so that an empty text does not match the first of
    // them.
    for (const auto& i : *list)
        if (! i.id.empty() && i.id == nameOrId)
            return i.index;
    for (const auto& i : *list)
        if (i.name == nameOrId)
            return i.index;
    for (const auto& i : *list)
        if (lower (i.name) == lower (nameOrId))
            return i.index;
    return Error { ErrorCode::invalidArgument, "no parameter named \"" + nameOrId + "\"" };
}
} // namespace

Result<float> RemotePlugin::getParameter (int index)
{
    if (index < 0)
        return Error { ErrorCode::invalidArgument, "a parameter index below 0" };
    // The plugin's own changes stream home as ParameterValue too: a Ping
    // after the request tells its answer from the values sent before it.
    Link::Expect expect { sbx::toByte (sbx::MsgType::ParameterValue),
                          [index] (const std::uint8_t* d, std::size_t n)
                          {
                              const auto v = sbx::decodeParameterValue (juce::MemoryBlock (d, n));
                              // Other parameters may be streaming at the same time, so values for
                              // a different index are not taken as the answer.
                              return v && v->index == index;
                          },
                          true };
    auto r = impl->ask (sbx::encodeGetParameter (index), std::move (expect), "reading a parameter");
    if (! r)
        return r.error();
    const auto v = sbx::decodeParameterValue (block (r->data(), r->size()));
    if (! v)
        return Error { ErrorCode::refused, "the worker answered GetParameter with no ParameterValue before its Pong" };
    // Checked when the answer brings a count above 0. With a count of 12 the valid indices are 0
    // to 11, so 12 is refused here.
    if (v->parameterCount > 0 && index >= v->parameterCount)
        return Error { ErrorCode::invalidArgument, "no parameter " + std::to_string (index) + " (the plugin has "
                                                       + std::to_string (v->parameterCount) + ")" };
    return v->value;
}

Result<float> RemotePlugin::getParameter (const std::string& nameOrId)
{
    auto i = findParameter (*this, nameOrId);
    if (! i)
        return i.error();
    return getParameter (*i);
}

Status RemotePlugin::setParameter (int index, float value)
{
    if (index < 0 || ! std::isfinite (value))
        return Error { ErrorCode::invalidArgument, "a parameter needs an index of 0 or more and a finite value" };
    auto s = impl->post (sbx::encodeSetParameter (index, value), "setting a parameter");
    if (s)
    {
        const std::lock_guard<std::mutex> g (impl->memoryLock);
        // Noted once the message is sent, so that a restart sets it again on top of the remembered
        // state.
        impl->sinceState[index] = value;
    }
    return s;
}

Status RemotePlugin::setParameter (const std::string& nameOrId, float value)
{
    auto i = findParameter (*this, nameOrId);
    if (! i)
        return i.error();
    return setParameter (*i, value);
}

Status RemotePlugin::setProgram (int index)
{
    if (index < 0)
        return Error { ErrorCode::invalidArgument, "a program index below 0" };
    // Confirmed, because a program change alters the whole state and the fetch that follows makes
    // the result the one a restart returns to.
    return impl->postAndConfirm (sbx::encodeSetProgram (index), "selecting a program");
}

Status RemotePlugin::presetShown (const std::string& name, bool isUser, bool modified, int programIndex)
{
    return impl->post (sbx::encodePresetShown (juce::String::fromUTF8 (name.c_str()), isUser, modified, programIndex), "PresetShown");
}

// Both resets are confirmed for the same reason: the remembered state has to be the one after the
// reset.
Status RemotePlugin::reset() { return impl->postAndConfirm (sbx::encodeResetPlugin(), "resetting the plugin"); }
Status RemotePlugin::resetToDefaults() { return impl->postAndConfirm (sbx::encodeResetToDefaults(), "resetting to defaults"); }
Status RemotePlugin::setBypass (bool bypassed) { return impl->post (sbx::encodeBypassState (bypassed), "BypassState"); }

namespace
{
// Shared by the requests that are answered with an EditorState; it passes a failed request on
// unchanged.
Result<EditorState> editorAnswer (Result<std::vector<std::uint8_t>> r)
{
    if (! r)
        return r.error();
    const auto e = sbx::decodeEditorState (block (r->data(), r->size()));
    if (! e)
        return Error { ErrorCode::refused, "the worker sent a malformed EditorState" };
    return EditorState { e->open, e->hasEditor };
}
} // namespace

Result<EditorState> RemotePlugin::openEditor (bool musicalTyping, bool padPassthrough)
{
    return editorAnswer (impl->askFor (sbx::encodeOpenEditor (musicalTyping, padPassthrough), sbx::MsgType::EditorState, "opening the editor"));
}

Result<EditorState> RemotePlugin::closeEditor()
{
    return editorAnswer (impl->askFor (sbx::encodeCloseEditor(), sbx::MsgType::EditorState, "closing the editor"));
}

Result<EditorState> RemotePlugin::reopenEditor()
{
    // The old window goes first (closed), then the new one reports open.
    return editorAnswer (impl->askFor (sbx::encodeReopenEditor(), sbx::MsgType::EditorState, "reopening the editor", std::nullopt,
                                       [] (const std::uint8_t* d, std::size_t n)
                                       {
                                           const auto e = sbx::decodeEditorState (juce::MemoryBlock (d, n));
                                           // The report with open false and hasEditor true is the
                                           // old window going, so it is passed over. A plugin
                                           // without an editor will not report open, and its
                                           // answer has to end the wait.
                                           return e && (e->open || ! e->hasEditor);
                                       }));
}

Status RemotePlugin::raiseEditor()
{
    // OpenEditor on an open editor only raises its window.
    auto r = openEditor();
    return r ? Status() : Status (r.error());
}

Status RemotePlugin::setEditorOnTop (bool onTop) { return impl->post (sbx::encodeEditorOnTop (onTop), "EditorOnTop"); }

Status RemotePlugin::setEditorSize (int width, int height)
{
    if (width < 1 || height < 1)
        return Error { ErrorCode::invalidArgument, "an editor size needs a width and a height of 1 or more" };
    return impl->post (sbx::encodeSetEditorSize (width, height), "SetEditorSize");
}

Status RemotePlugin::moveEditor (float x, float y)
{
    if (! std::isfinite (x) || ! std::isfinite (y))
        return Error { ErrorCode::invalidArgument, "an editor position needs finite numbers" };
    return impl->post (sbx::encodeMoveEditor (x, y), "MoveEditor");
}

Status RemotePlugin::freezeEditor (bool frozen, const std::string& reason)
{
    return impl->post (sbx::encodeFreezeEditor (frozen, juce::String::fromUTF8 (reason.c_str())), "FreezeEditor");
}

Status RemotePlugin::setEditorScaleMode (bool hundredPercent) { return impl->post (sbx::encodeEditorScaleMode (hundredPercent), "EditorScaleMode"); }
Status RemotePlugin::showKeysChip (bool show) { return impl->post (sbx::encodeShowKeysChip (show), "ShowKeysChip"); }
Status RemotePlugin::setKeysShared (bool shared) { return impl->post (sbx::encodeKeysShared (shared), "KeysShared"); }

Result<microseconds> RemotePlugin::ping()
{
    // Taken before the request waits for a restart, so a ping made during one includes that wait.
    const auto t0 = steady_clock::now();
    auto r = impl->askFor (sbx::encodePing(), sbx::MsgType::Pong, "answering a Ping");
    if (! r)
        return r.error();
    return duration_cast<microseconds> (steady_clock::now() - t0);
}

// Posted without a confirmation, as the worker is not expected to answer afterwards; the effect
// shows through the crash and hang handling above.
Status RemotePlugin::simulateCrash() { return impl->post (sbx::encodeSimulateCrash(), "SimulateCrash"); }
Status RemotePlugin::simulateHang() { return impl->post (sbx::encodeSimulateHang(), "SimulateHang"); }

// Ends the worker in steps and reports the time of each: goodbye, closing the pipe, waiting, and a
// kill if the wait was in vain. The restart turn is held throughout, so no restart can bring up a
// new worker in between.
ShutdownReport RemotePlugin::shutdown (milliseconds bound)
{
    auto& d = *impl;
    ShutdownReport report;
    const auto t0 = steady_clock::now();
    // Set first, so that the worker's end and any time-outs from here on do not ask for a restart.
    d.shuttingDown = true;
    // A restart under way finishes (or fails) first: it holds the link. One
    // that takes too long loses its worker.
    std::unique_lock<std::mutex> turn (d.restartTurn, std::try_to_lock);
    // std::mutex has no timed lock, hence the short sleeps. A quarter of the bound may be spent
    // here: 250 ms of 1000.
    while (! turn.owns_lock() && steady_clock::now() - t0 < bound / 4)
    {
        std::this_thread::sleep_for (milliseconds (1));
        turn.try_lock();
    }
    if (! turn.owns_lock())
    {
        const std::lock_guard<std::mutex> g (d.linkMutex);
        if (d.link)
            d.link->killNow (true);
        // With its worker killed, the restart fails at its next step and gives up the turn.
        turn.lock();
    }
    std::shared_ptr<Link> l;
    {
        const std::lock_guard<std::mutex> g (d.linkMutex);
        l = d.link;
    }
    if (! l)
    {
        report.totalMs = msSince (t0);
        return report;
    }
    // The worker has already ended, so there is nothing to say goodbye to and its exit is reported
    // as it was.
    if (auto e = l->exitInfo())
    {
        report.exit = *e;
        report.totalMs = msSince (t0);
        return report;
    }
    d.parkAudio();
    d.prepared = false;
    d.hasWorker = false;

    auto step = steady_clock::now();
    // Before the goodbye, since the worker may end as soon as it reads it and that end should be
    // reported as expected.
    l->markExpected();
    l->sendGoodbye();
    report.goodbyeMs = msSince (step);

    step = steady_clock::now();
    l->closePipe();
    report.closeMs = msSince (step);

    // Keep a little of the bound for the kill.
    step = steady_clock::now();
    const auto reserve = std::min (milliseconds (500), bound / 4);
    // With a bound of 1000 ms the reserve is 250, so after 100 ms spent so far the wait gets 650.
    // Time lost earlier shortens this wait and not the reserve; a negative rest becomes 0 below.
    const auto left = duration_cast<milliseconds> (bound - (steady_clock::now() - t0)) - reserve;
    auto e = l->waitForEnd (std::max (milliseconds (0), left));
    report.waitMs = msSince (step);
    if (! e)
    {
        step = steady_clock::now();
        l->killNow (true);
        // At least 100 ms even for a tiny bound, as a killed process still has to be collected
        // before its exit can be reported.
        e = l->waitForEnd (std::max (milliseconds (100), reserve));
        report.killed = true;
        report.killMs = msSince (step);
    }
    if (e)
        report.exit = *e;
    report.totalMs = msSince (t0);
    return report;
}

void RemotePlugin::kill()
{
    // Keeps the kill from being answered with a restart. It stays set until launch() or restart()
    // clears it. The call does not wait for the process to end.
    impl->shuttingDown = true;
    std::shared_ptr<Link> l;
    {
        const std::lock_guard<std::mutex> g (impl->linkMutex);
        l = impl->link;
    }
    if (l)
        l->killNow (true);
}

RestartReport RemotePlugin::restart()
{
    {
        // A link is enough, even one whose worker has ended: a restart after a crash or a shutdown
        // is allowed, whereas before the first launch there is nothing to replace.
        const std::lock_guard<std::mutex> g (impl->linkMutex);
        if (! impl->link)
        {
            RestartReport r;
            r.error = impl->notLaunched();
            return r;
        }
    }
    // Cleared because an earlier shutdown() or kill() leaves it set, and runRestart() would refuse
    // to run.
    impl->shuttingDown = false;
    return impl->runRestart ("requested");
}

std::vector<std::string> RemotePlugin::logLines() const
{
    const std::lock_guard<std::mutex> g (impl->memoryLock);
    // Returns a copy, as the reader may add lines at any moment.
    return impl->logs;
}

// Needs no lock: the path is set in the constructor and not changed afterwards.
const std::string& RemotePlugin::workerPath() const noexcept { return impl->path; }

std::optional<ExitInfo> RemotePlugin::lastExit() const
{
    const std::lock_guard<std::mutex> g (impl->memoryLock);
    return impl->exitSeen;
}

BlockCounters RemotePlugin::blockCounters() const noexcept
{
    BlockCounters c;
    // The counters are read one after another while blocks may be flowing, so their sum can be off
    // by a block or so.
    c.processed = impl->processed.load();
    c.passedDry = impl->dry.load();
    c.deadlineMissed = impl->missed.load();
    c.workerGone = impl->gone.load();
    // Links that were replaced and the current one each hold a part of this total.
    c.lateAnswersDropped = impl->lateFromOldLinks.load();
    {
        const std::lock_guard<std::mutex> g (impl->linkMutex);
        if (impl->link)
            c.lateAnswersDropped += impl->link->lateAnswers();
    }
    c.restarts = impl->restartsDone.load();
    return c;
}
} // namespace tessivar
