/*
 * Gives the host tests a ready session, a recording listener and audio buffers. HostSession's
 * constructor fills the launch options and creates the control file; start() then builds the
 * RemotePlugin from them, so a test sets its options and switches between the two. Callbacks reach
 * Recorder, which stores what came under one mutex and wakes waitFor(). A test that reads the
 * recorded fields directly takes the same mutex, as callbacks may still be coming. Block holds
 * inputs with known values, so a plain comparison shows which gain an answer had.
 */
#pragma once

// The host library's tests: a RemotePlugin on this build's worker with a
// private HOME, the test plugin's switches, and a listener that records
// every callback with the thread it came on.

#include "support/PrivateHome.h"
#include "support/WorkerHarness.h"

#include <tessivar/host.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tes::host_tests
{
using namespace std::chrono_literals;

enum class Format { vst3, vst2 };

inline std::string fixturePath (Format f)
{
    return std::string (TES_FIXTURES_DIR) + (f == Format::vst3 ? "/TesTestPlugin.vst3" : "/TesTestPlugin.so");
}

inline std::string threadName()
{
    char name[32] {};
    pthread_getname_np (pthread_self(), name, sizeof name);
    return name;
}

struct Recorder : tessivar::Listener
{
    // Guards the fields below: callbacks write them on the thread they arrive on while the test
    // reads them from its own.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> threads; // the thread name of every callback
    std::vector<std::thread::id> threadIds;
    int parameterChanges = 0, gestures = 0, logLines = 0;
    std::vector<tessivar::ExitInfo> ends;
    std::vector<std::string> restartsStarted;
    std::vector<tessivar::RestartReport> restartsFinished;
    std::vector<int> latencies;

    // The caller already holds lock. std::mutex is not recursive, so taking it here again would
    // deadlock.
    void note()
    {
        threads.push_back (threadName());
        threadIds.push_back (std::this_thread::get_id());
        changed.notify_all();
    }
    void parameterChanged (int, float) override { std::lock_guard l (lock); ++parameterChanges; note(); }
    void parameterGesture (int, bool) override { std::lock_guard l (lock); ++gestures; note(); }
    void latencyChanged (int s) override { std::lock_guard l (lock); latencies.push_back (s); note(); }
    void logLine (const std::string&) override { std::lock_guard l (lock); ++logLines; note(); }
    void workerEnded (const tessivar::ExitInfo& e) override { std::lock_guard l (lock); ends.push_back (e); note(); }
    void restartStarted (const std::string& r) override { std::lock_guard l (lock); restartsStarted.push_back (r); note(); }
    void restartFinished (const tessivar::RestartReport& r) override { std::lock_guard l (lock); restartsFinished.push_back (r); note(); }

    // Runs pred with lock held, so pred must not take it again. It is tested before the first
    // wait, so an event already recorded counts; on timeout the result is pred's last answer.
    template <typename Pred>
    bool waitFor (Pred pred, std::chrono::milliseconds timeout = 15s)
    {
        std::unique_lock l (lock);
        return changed.wait_for (l, timeout, [&] { return pred (*this); });
    }
};

// A worker of this build, the test plugin's switches (TPF_*) in its
// environment and a control file whose switches the next instance reads.
struct HostSession
{
    e2e::PrivateHome home;
    Recorder events;
    std::filesystem::path control, eventLog;
    tessivar::LaunchOptions options;
    // Declared last and so destroyed first: the listener its options point to is still alive while
    // it goes.
    std::unique_ptr<tessivar::RemotePlugin> plugin;

    explicit HostSession (const std::map<std::string, std::string>& tpf = {}, const std::string& tag = "host")
        : home (tag)
    {
        control = home.path() / "tpf-control.txt";
        eventLog = home.path() / "tpf-events.txt";
        setControl ("");
        options.workerPath = e2e::workerPath();
        options.home = home.path().string();
        options.outputFile = (home.path() / "worker-output.txt").string();
        options.environment["DISPLAY"] = ":65535";
        options.environment["TPF_CONTROL_FILE"] = control.string();
        options.environment["TPF_LOG"] = eventLog.string();
        // Applied after the defaults, so an entry with the same key replaces the one set above.
        for (const auto& [k, v] : tpf)
            options.environment[k] = v;
        options.listener = &events;
    }

    // The temporary stream closes at the end of the statement, so the text is in the file on
    // return.
    void setControl (const std::string& lines) { std::ofstream (control, std::ios::trunc) << lines; }
    std::string pluginPath (Format f) { return home.linkPlugin (fixturePath (f)); }

    std::string eventLogText() const
    {
        std::ifstream in (eventLog);
        return std::string (std::istreambuf_iterator<char> (in), {});
    }

    // Launch, load and prepare at 48 kHz, `block` samples, 2 channels.
    bool start (Format f = Format::vst3, int block = 256)
    {
        // Each step below needs the one before it. A failing step records its message as a test
        // failure and returns false, so callers wrap start() in ASSERT_TRUE to stop there.
        plugin = std::make_unique<tessivar::RemotePlugin> (options);
        if (auto s = plugin->launch(); ! s)
            return (ADD_FAILURE() << "launch: " << s.error().message), false;
        if (auto l = plugin->load (pluginPath (f)); ! l)
            return (ADD_FAILURE() << "load: " << l.error().message), false;
        if (auto p = plugin->prepare (48000.0, block, 2); ! p)
            return (ADD_FAILURE() << "prepare: " << p.error().message), false;
        return true;
    }
};

// Two channels of one block, filled with a ramp that names the block.
struct Block
{
    std::vector<float> l, r, ol, or_;
    const float* in[2];
    float* out[2];

    // The pointers lead into this object's own vectors; a copied Block would still point at the
    // original's samples.
    explicit Block (int n = 256) : l ((std::size_t) n), r ((std::size_t) n), ol ((std::size_t) n), or_ ((std::size_t) n)
    {
        in[0] = l.data();
        in[1] = r.data();
        out[0] = ol.data();
        out[1] = or_.data();
    }
    // Left is one constant per block, right the same ramp each time. Block 5 gives 6/128 on the
    // left and block 6 gives 7/128; the value is never zero and repeats after 97 blocks.
    void fill (int blockNumber)
    {
        for (std::size_t i = 0; i < l.size(); ++i)
        {
            l[i] = (float) ((blockNumber % 97) + 1) / 128.0f;
            r[i] = -(float) (i % 64) / 64.0f;
        }
    }
    int size() const { return (int) l.size(); }
};
} // namespace tes::host_tests
