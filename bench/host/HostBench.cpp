// The host library's audio round trip against reading and writing the
// worker's FIFOs directly (tes::coord::WorkerProcess in the calling thread),
// side by side in one run: two workers hosting the test plugin, blocks sent
// to each in turn in rounds, so that both see the same machine. Then the
// audio caller's wait while the plugin floods its host with parameter
// gestures from a thread of its own, with another thread making requests.
//
//   tes_host_bench [TRIPS]   (default 20000 per side; TES_BENCH_WORKER overrides the worker)

#include "coordinator/Protocol.h"
#include "coordinator/WorkerProcess.h"

#include <tessivar/host.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace tes::coord;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A channel of one block is 256 floats, or 1024 bytes. Direct::trip lists exactly two channel
// buffers by hand, so a change of kChannels needs its part lists changed too.
constexpr int kChannels = 2, kSamples = 256;

// An override that is set but empty counts as unset, and the path built into the benchmark is
// used.
std::string worker()
{
    if (const char* w = std::getenv ("TES_BENCH_WORKER"); w != nullptr && *w != 0)
        return w;
    return TES_WORKER_PATH;
}

const std::string kPlugin = std::string (TES_FIXTURES_DIR) + "/TesTestPlugin.vst3";

struct Stats
{
    double p50 = 0, p99 = 0, p999 = 0, max = 0;
};

// Takes its own copy so that sorting leaves the caller's order alone. Each quantile is the sorted
// value at index q * n, cut to a whole number: for 20000 values p50 is v[10000]. The list must not
// be empty, since size() - 1 would wrap and back() needs an element.
Stats stats (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto at = [&] (double q) { return v[std::min (v.size() - 1, (std::size_t) (q * (double) v.size()))]; };
    return { at (0.50), at (0.99), at (0.999), v.back() };
}

double usSince (Clock::time_point t)
{
    return std::chrono::duration<double, std::micro> (Clock::now() - t).count();
}

// The direct form: the block's parts written with one writev, the answer
// read in this thread and copied out.
struct Direct
{
    WorkerProcess w;
    // Raised before each send, so the first block carries 1.
    std::uint32_t seq = 0;

    // Takes the worker to the point where trip() can run. Each request's answer is awaited before
    // the next is sent, and the first step that fails ends the sequence with false.
    bool start (const fs::path& home)
    {
        LaunchOptions o;
        o.executable = juce::File (worker());
        o.home = home.string();
        o.environment["DISPLAY"] = ":65535";
        if (! w.launch (o) || ! w.handshake (15000))
            return false;
        if (! w.send (encodeLoadPlugin (kPlugin, juce::String(), ShortSealOptions {})) || ! w.waitFor (MsgType::LoadResult, 60000))
            return false;
        return w.send (encodePrepare (48000.0, kSamples, kChannels)) && w.waitFor (MsgType::PrepareResult, 30000);
    }

    // Sends one block and stays in the calling thread until its result is copied out. False means
    // that the send or a receive failed; main() counts those.
    bool trip (const float* const* in, float* const* out)
    {
        // One type byte, then three 32-bit numbers at offsets 1, 5 and 9, lowest byte first: 256
        // samples go out as 0, 1, 0, 0.
        std::uint8_t header[13] = { toByte (MsgType::ProcessBlock) };
        const auto put = [] (std::uint8_t* p, std::uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (std::uint8_t) (v >> (8 * i)); };
        put (header + 1, ++seq);
        put (header + 5, kChannels);
        put (header + 9, kSamples);
        const std::uint8_t noMidi[4] {};
        const void* parts[] = { header, in[0], in[1], noMidi };
        // Must match parts entry by entry: 13 + 1024 + 1024 + 4 makes 2065 bytes a block.
        const std::size_t sizes[] = { sizeof header, kSamples * 4, kSamples * 4, 4 };
        if (! w.sendParts (parts, sizes, 4, 2000))
            return false;
        // Other messages may arrive ahead of the result and are skipped. The timeout applies to
        // each receive, not to the loop as a whole.
        for (;;)
        {
            auto m = w.receiveView (2000);
            if (! m)
                return false;
            if (! m->is (MsgType::ProcessResult))
                continue;
            // The samples begin 17 bytes into the message, one whole channel after another, so
            // channel 1 starts at 17 + 1024 = 1041.
            const auto* samples = m->data + 17;
            for (int c = 0; c < kChannels; ++c)
                std::memcpy (out[c], samples + c * kSamples * 4, kSamples * 4);
            return true;
        }
    }
};

struct Counting : tessivar::Listener
{
    // Atomic because the callbacks run on the plugin's event thread while main() reads the count.
    // A gesture's begin and end count as one event each.
    std::atomic<long> events { 0 };
    void parameterChanged (int, float) override { ++events; }
    void parameterGesture (int, bool) override { ++events; }
};
} // namespace

int main (int argc, char** argv)
{
    // Text that is not a number gives 0 from atoi and so ends up at the minimum of 1000.
    const int trips = argc > 1 ? std::max (1000, std::atoi (argv[1])) : 20000;
    // The process id keeps the directories of simultaneous runs apart.
    const auto home = fs::temp_directory_path() / ("tes-host-bench-" + std::to_string (::getpid()));
    fs::create_directories (home);

    // The trailing underscore is needed: "or" is an operator token in C++.
    std::vector<float> l (kSamples, 0.25f), r (kSamples, -0.25f), ol (kSamples), or_ (kSamples);
    const float* in[] = { l.data(), r.data() };
    float* out[] = { ol.data(), or_.data() };

    Direct direct;
    tessivar::LaunchOptions o;
    o.workerPath = worker();
    o.home = home.string();
    o.environment["DISPLAY"] = ":65535";
    tessivar::RemotePlugin plugin (o);
    if (! direct.start (home) || ! plugin.launch() || ! plugin.load (kPlugin) || ! plugin.prepare (48000.0, kSamples, kChannels))
    {
        std::fprintf (stderr, "could not start the workers\n");
        return 1;
    }

    // Warm-up, then rounds of 500 trips each, alternating.
    for (int i = 0; i < 2000; ++i)
    {
        // These results are neither timed nor checked, so start-up costs stay out of the
        // percentiles.
        direct.trip (in, out);
        plugin.process (in, out, kChannels, kSamples, std::chrono::seconds (2));
    }
    std::vector<double> a, b;
    a.reserve ((std::size_t) trips);
    b.reserve ((std::size_t) trips);
    int failures = 0;
    // Work is done in whole rounds: asking for 1200 trips times 1500 on each side.
    for (int done = 0; done < trips; done += 500)
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < 500; ++i)
            {
                const auto t = Clock::now();
                if (side == 0)
                {
                    // A failed trip still adds its time to the samples. Both sides share the one
                    // failure count.
                    failures += ! direct.trip (in, out);
                    a.push_back (usSince (t));
                }
                else
                {
                    // Anything but processed is a failure here, a block passed dry included.
                    failures += plugin.process (in, out, kChannels, kSamples, std::chrono::seconds (2)) != tessivar::ProcessStatus::processed;
                    b.push_back (usSince (t));
                }
            }
    const auto d = stats (a), h = stats (b);
    std::printf ("round trip %dx%d, %d trips each, interleaved in rounds of 500 (microseconds)\n", kChannels, kSamples, trips);
    std::printf ("  direct FIFOs : p50 %7.1f  p99 %7.1f  p99.9 %7.1f  max %8.1f\n", d.p50, d.p99, d.p999, d.max);
    std::printf ("  host library : p50 %7.1f  p99 %7.1f  p99.9 %7.1f  max %8.1f\n", h.p50, h.p99, h.p999, h.max);
    std::printf ("  ratio        : p50 %.3fx  p99 %.3fx   (failures %d)\n", h.p50 / d.p50, h.p99 / d.p99, failures);
    plugin.shutdown();

    // The flood.
    Counting counting;
    // Copying keeps the worker, home and display of the first part, so only the listener and the
    // plugin's script differ.
    tessivar::LaunchOptions f = o;
    f.listener = &counting;
    f.environment["TPF_AUTOMATE"] = "gesture:1=0.1;gesture:1=0.9;gesture:2=0.2;gesture:2=0.8;gesture:3=0.3;gesture:3=0.7;wait:1";
    f.environment["TPF_AUTOMATE_THREAD"] = "thread";
    f.environment["TPF_AUTOMATE_REPEAT"] = "1";
    tessivar::RemotePlugin flooded (f);
    const auto vst2 = std::string (TES_FIXTURES_DIR) + "/TesTestPlugin.so";
    if (! flooded.launch() || ! flooded.load (vst2) || ! flooded.prepare (48000.0, kSamples, kChannels))
    {
        std::fprintf (stderr, "could not start the flooded worker\n");
        return 1;
    }
    std::atomic<bool> stop { false };
    std::atomic<long> requests { 0 };
    // Pings back to back, counting only those answered, to keep requests in progress beside the
    // audio calls.
    std::thread requester ([&] { while (! stop) requests += flooded.ping().ok(); });
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    std::vector<double> waits;
    waits.reserve ((std::size_t) trips);
    int missed = 0;
    const auto deadline = std::chrono::microseconds (5333); // one 256-sample block at 48 kHz
    // Events from the settling time above are subtracted later, so the printed event rate starts
    // with the timed loop.
    const long before = counting.events.load();
    const auto t0 = Clock::now();
    for (int i = 0; i < trips; ++i)
    {
        const auto t = Clock::now();
        // A missed block is timed as well, so the maximum shows how closely process() keeps to its
        // deadline.
        missed += flooded.process (in, out, kChannels, kSamples, deadline) != tessivar::ProcessStatus::processed;
        waits.push_back (usSince (t));
    }
    const double seconds = usSince (t0) / 1e6;
    // Has to come before the join, as the requester loops until it sees this.
    stop = true;
    requester.join();
    const auto w = stats (waits);
    std::printf ("during a parameter flood (%.0f events a second to the listener, %.0f requests a second beside):\n",
                 (double) (counting.events.load() - before) / seconds, (double) requests.load() / seconds);
    std::printf ("  process()    : p50 %7.1f  p99 %7.1f  p99.9 %7.1f  max %8.1f  (deadline %lld, missed %d of %d)\n",
                 w.p50, w.p99, w.p999, w.max, (long long) deadline.count(), missed, trips);
    std::printf ("  late answers dropped: %llu\n", (unsigned long long) flooded.blockCounters().lateAnswersDropped);
    flooded.shutdown();

    // From a crash to a working plugin again, blocks flowing meanwhile.
    struct Restarts : tessivar::Listener
    {
        // -1 means no restart has finished yet, -2 that one failed; zero or more is the duration
        // of a successful one.
        std::atomic<int> elapsedMs { -1 }, dry { 0 };
        // dry is stored first, so whoever sees the new elapsedMs also sees the matching dry count.
        void restartFinished (const tessivar::RestartReport& r) override { dry = r.blocksPassedDry; elapsedMs = r.ok ? r.elapsedMs : -2; }
    } restarts;
    tessivar::LaunchOptions c = o;
    c.restartAfterCrash = true;
    c.listener = &restarts;
    tessivar::RemotePlugin crashing (c);
    // If any of these steps fails, the crash part is skipped without a message and the exit status
    // stays 0.
    if (crashing.launch() && crashing.load (kPlugin) && crashing.prepare (48000.0, kSamples, kChannels) && crashing.getState())
    {
        for (int i = 0; i < 100; ++i)
            crashing.process (in, out, kChannels, kSamples, deadline);
        crashing.simulateCrash();
        const auto t = Clock::now();
        int blocks = 0;
        // Gives up after 30 seconds, so a restart that never succeeds cannot hang the benchmark.
        while (usSince (t) < 30e6)
        {
            ++blocks;
            const auto st = crashing.process (in, out, kChannels, kSamples, deadline);
            // A processed block alone is not proof of recovery, since the old worker might still
            // answer one before it dies; the restart must also have reported success.
            if (st == tessivar::ProcessStatus::processed && restarts.elapsedMs.load() >= 0)
                break;
            // Paces the loop roughly like an audio device. Blocks that pass dry could otherwise
            // return at once and make the loop spin.
            std::this_thread::sleep_for (deadline);
        }
        std::printf ("crash to a working plugin again: %.1f ms (the restart itself %d ms; %d blocks passed dry, one every %lld us)\n",
                     usSince (t) / 1000.0, restarts.elapsedMs.load(), restarts.dry.load(), (long long) deadline.count());
        crashing.shutdown();
    }
    fs::remove_all (home);
    return 0;
}
