/*
 * Turns the fate of one worker process per plugin file into a ScanOutcome. scanInParallel lets its
 * threads take file indices from a shared counter, and each thread runs scanInWorker, which
 * launches a worker, shakes hands, sends one request and then polls for replies, all against a
 * single deadline. Whichever way the worker ends, scanInWorker reaps it or kills it before
 * returning the outcome. The threads share only that counter, the cancel flag and the mutex around
 * the callbacks.
 */
#include "coordinator/PluginScanner.h"

#include "coordinator/CrashReports.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace tes::coord
{
namespace
{
using Clock = std::chrono::steady_clock;

// Clamped at zero because WorkerProcess takes a negative timeout as "no limit": a deadline missed
// by 5 ms must give 0, not -5.
int msLeft (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return (int) std::max<long long> (0, left);
}

// Whole seconds are shown without a decimal: 30000 gives "30 s", 1500 gives "1.5 s".
juce::String secondsText (int ms)
{
    return juce::String (ms / 1000.0, ms % 1000 == 0 ? 0 : 1) + " s";
}

// Ends a worker that did its job: Goodbye, then JUCE's kill message so that
// it notices the end at once instead of at its next keep-alive ping.
void dismiss (WorkerProcess& w)
{
    // The results of both sends are ignored: if the worker is already gone, the wait below simply
    // finds it ended.
    w.send (encodeGoodbye(), 1000);
    w.sendKill();
    w.closePipe();
    if (! w.waitForExit (4000))
    {
        // SIGKILL cannot be caught, so this ends a worker that ignored both messages; the second
        // wait collects its exit status.
        w.kill (SIGKILL);
        w.waitForExit (2000);
    }
}
} // namespace

const char* statusName (ScanStatus s) noexcept
{
    switch (s)
    {
        case ScanStatus::described:   return "ok";
        case ScanStatus::empty:       return "empty";
        case ScanStatus::crashed:     return "crashed";
        case ScanStatus::timedOut:    return "timeout";
        case ScanStatus::failed:      return "failed";
        case ScanStatus::interrupted: return "interrupted";
    }
    // Reached only by a value outside the enum, such as one cast from an integer.
    return "failed";
}

// Compares against statusName itself, so the two directions cannot drift apart. These words are
// also what the scan cache stores: if one is renamed, cached entries with the old word are skipped
// on load and their files scanned again.
std::optional<ScanStatus> statusFromName (const juce::String& name)
{
    for (auto s : { ScanStatus::described, ScanStatus::empty, ScanStatus::crashed, ScanStatus::timedOut,
                    ScanStatus::failed, ScanStatus::interrupted })
        if (name == statusName (s))
            return s;
    return std::nullopt;
}

ScanOutcome scanInWorker (const juce::File& plugin, const ScanOptions& options, const std::atomic<bool>* cancel,
                          const std::function<void (const juce::String&)>& onShellPlugin)
{
    ScanOutcome out;
    out.file = plugin;
    const auto t0 = Clock::now();
    const auto startedAt = juce::Time::getCurrentTime();
    // One deadline for handshake, request and answer together: if the handshake takes 10 of 30
    // seconds, 20 are left for the rest. The waits after a kill come on top.
    const auto deadline = t0 + std::chrono::milliseconds (options.timeoutMs);
    const auto finish = [&] (ScanStatus s, const juce::String& reason) -> ScanOutcome& {
        out.status = s;
        out.reason = reason;
        out.seconds = std::chrono::duration<double> (Clock::now() - t0).count();
        return out;
    };

    const auto stderrFile = options.scratchFolder.getNonexistentChildFile ("worker-stderr", ".txt", false);
    // Declared before w, so it is destroyed after it: the worker has been dealt with by the time
    // its stderr file is deleted.
    struct RemoveOnExit
    {
        juce::File f;
        ~RemoveOnExit() { f.deleteFile(); }
    } removeStderr { stderrFile };

    LaunchOptions launch;
    launch.executable = options.worker;
    launch.stderrFile = stderrFile;
    // stdout stays /dev/null: JUCE's VST2 loader prints there, and nothing of
    // the worker's may sit in an undrained pipe.

    WorkerProcess w;
    if (! w.launch (launch))
        return finish (ScanStatus::failed, "could not start the worker: " + w.lastError());
    out.pid = (int) w.pid();

    // Callers get here after isRunning() returned false, which means the exit status is already
    // stored and the first wait returns it at once.
    const auto ended = [&] (const juce::String& when) -> ScanOutcome& {
        const auto st = w.waitForExit (3000);
        out.exit = st ? st->describe() : juce::String ("still running (killed)");
        if (! st)
        {
            w.kill (SIGKILL);
            w.waitForExit (2000);
        }
        // Has to happen before this function returns, because the stderr file is deleted then.
        out.crashReport = findCrashReport (stderrFile, options.logFolder, w.pid(), startedAt);
        out.minidump = minidumpFor (out.crashReport);
        // Gives, for example, "the worker was killed by signal 11 (SIGSEGV) while the plugin was
        // being described" or "the worker exited with status 3 before its handshake".
        auto reason = "the worker " + (st ? (st->signalled ? "was " : "") + st->describe() : juce::String ("stopped answering")) + " " + when;
        if (out.shellPlugin.isNotEmpty())
            reason << " (while examining the shell's sub-plugin '" << out.shellPlugin << "')";
        const auto logs = w.logs();
        if (! logs.empty())
            out.lastLogLine = logs.back();
        return finish (ScanStatus::crashed, reason);
    };

    if (! w.handshake (msLeft (deadline)))
    {
        // A worker that ended by itself counts as crashed; one that is alive but did not complete
        // the handshake is killed and counts as failed, even when the time ran out.
        if (! w.isRunning())
            return ended ("before its handshake");
        w.kill (SIGKILL);
        w.waitForExit (2000);
        return finish (ScanStatus::failed, "no handshake with the worker: " + w.lastError());
    }

    if (! w.send (encodeScanPlugin (plugin.getFullPathName()), msLeft (deadline)))
    {
        if (! w.isRunning())
            return ended ("before it took the request");
        w.kill (SIGKILL);
        w.waitForExit (2000);
        return finish (ScanStatus::failed, "could not send ScanPlugin to the worker");
    }

    for (;;)
    {
        // Looked at once per round, and a round waits at most 100 ms for a message, so a cancel
        // takes effect quickly even while the plugin hangs.
        if (cancel != nullptr && cancel->load())
        {
            w.kill (SIGKILL);
            w.waitForExit (2000);
            return finish (ScanStatus::interrupted, "interrupted");
        }

        const auto left = msLeft (deadline);
        if (left == 0)
        {
            // The last log line often tells how far the plugin got, so it is kept for the outcome.
            const auto logs = w.logs();
            if (! logs.empty())
                out.lastLogLine = logs.back();
            w.kill (SIGKILL);
            w.waitForExit (2000);
            auto reason = "no answer within " + secondsText (options.timeoutMs) + " (the plugin hangs?); the worker was killed";
            if (out.shellPlugin.isNotEmpty())
                reason << " (it was examining the shell's sub-plugin '" << out.shellPlugin << "')";
            return finish (ScanStatus::timedOut, reason);
        }

        auto m = w.receive (std::min (left, 100));
        if (! m)
        {
            if (! w.isRunning())
            {
                // Ctrl-C reaches the workers too (one process group): not a crash.
                if (cancel != nullptr && cancel->load())
                    return finish (ScanStatus::interrupted, "interrupted");
                return ended ("while the plugin was being described");
            }
            continue;
        }

        if (auto shell = decodeScanningShellPlugin (m->data))
        {
            // Kept until a result arrives, so that a later crash or timeout can name the
            // sub-plugin that was being examined.
            out.shellPlugin = shell->name;
            if (onShellPlugin)
                onShellPlugin (shell->name);
            continue;
        }

        // Messages of other types fall through and the loop goes on; log lines among them are
        // already collected by WorkerProcess.
        if (auto result = decodeScanResult (m->data))
        {
            const auto logs = w.logs();
            if (! logs.empty())
                out.lastLogLine = logs.back();
            // The worker answered, well formed or not, so it is let go politely in both cases
            // instead of being killed.
            dismiss (w);
            if (! result->wellFormed)
                return finish (ScanStatus::failed, "the worker sent a malformed ScanResult");
            out.descriptionXmls = result->descriptionXmls;
            // The scan got through, so no sub-plugin is to be named in the outcome.
            out.shellPlugin = {};
            return finish (out.descriptionXmls.empty() ? ScanStatus::empty : ScanStatus::described,
                           out.descriptionXmls.empty() ? "no plugin type in this file" : "");
        }
    }
}

void scanInParallel (const std::vector<juce::File>& files, int jobs, const ScanOptions& options,
                     const ScanPoolCallbacks& callbacks, const std::atomic<bool>* cancel)
{
    // fetch_add gives each index to exactly one thread, so no file is scanned twice and no lock is
    // needed to share out the work.
    std::atomic<std::size_t> next { 0 };
    std::mutex callbackMutex;

    const auto run = [&] {
        for (;;)
        {
            const auto i = next.fetch_add (1);
            if (i >= files.size())
                return;

            // After a cancel the threads still run through the remaining indices, so every file
            // gets its finished call, here without a started call before it.
            if (cancel != nullptr && cancel->load())
            {
                ScanOutcome o;
                o.file = files[i];
                o.status = ScanStatus::interrupted;
                o.reason = "interrupted before it was scanned";
                const std::lock_guard<std::mutex> lock (callbackMutex);
                if (callbacks.finished)
                    callbacks.finished (i, std::move (o));
                continue;
            }

            {
                // Held only for the callback: keeping it during the scan would let just one worker
                // run at a time.
                const std::lock_guard<std::mutex> lock (callbackMutex);
                if (callbacks.started)
                    callbacks.started (i);
            }
            auto outcome = scanInWorker (files[i], options, cancel, [&] (const juce::String& name) {
                const std::lock_guard<std::mutex> lock (callbackMutex);
                if (callbacks.shellPlugin)
                    callbacks.shellPlugin (i, name);
            });
            const std::lock_guard<std::mutex> lock (callbackMutex);
            if (callbacks.finished)
                callbacks.finished (i, std::move (outcome));
        }
    };

    // At least one runner and no more than there are files: 8 jobs for 3 files give 3, 0 jobs give
    // 1. With no files the single runner returns at once.
    const auto n = (std::size_t) std::clamp<std::size_t> ((std::size_t) std::max (jobs, 1), 1, std::max<std::size_t> (files.size(), 1));
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread is a runner too: n = 4 creates 3 threads. Callbacks
    // can therefore also come from the caller's own thread.
    for (std::size_t t = 1; t < n; ++t)
        threads.emplace_back (run);
    run();
    for (auto& t : threads)
        t.join();
}
} // namespace tes::coord
