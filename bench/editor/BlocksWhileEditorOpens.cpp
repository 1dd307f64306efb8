// Streams blocks through one real worker, one round trip after the other as
// a DAW's audio thread would, while the plugin's editor opens and closes, and
// prints the longest round trips: with the editor shut, while it opens (from
// OpenEditor until 100 blocks after EditorState (1, ...)) and while it
// closes. Each worst block also shows how long the plugin's processBlock took
// (ProcessResult's microseconds): a long trip with a short processBlock
// waited outside the plugin. Needs an X server with a window manager
// (scripts/with-display.sh); bench/editor/run.sh runs the usual set.
//
//   tes_editor_blocks PLUGIN [CYCLES] [BLOCK]   PLUGIN: "vst3", "vst2" (the
//                                                test plugin) or a plugin
//                                                file's path
//
// TES_BENCH_WORKER names another worker binary.

#include "BenchWorker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tes;
using namespace tes::coord;

namespace
{
using Clock = std::chrono::steady_clock;

struct Trip
{
    double ms = 0;
    int processMicros = 0;
};

struct Phase
{
    std::vector<Trip> trips;

    Trip worst() const
    {
        Trip w;
        for (const auto& t : trips)
            if (t.ms > w.ms)
                w = t;
        return w;
    }

    double percentile (double p) const
    {
        if (trips.empty())
            return 0;
        std::vector<double> v;
        for (const auto& t : trips)
            v.push_back (t.ms);
        std::sort (v.begin(), v.end());
        return v[std::min (v.size() - 1, (std::size_t) (p * (double) (v.size() - 1) + 0.5))];
    }
};

class Streamer
{
public:
    Streamer (WorkerProcess& worker, int channels, int samples) : w (worker), audio (channels, samples)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                audio.setSample (c, i, 0.25f * (float) ((i % 64) - 32) / 32.0f);
    }

    // One round trip; EditorState messages on the way are counted.
    bool trip (Phase* phase)
    {
        const auto t0 = Clock::now();
        if (! w.send (encodeProcessBlock (seq, audio)))
            return false;
        for (;;)
        {
            auto m = w.receive (20000);
            if (! m)
                return false;
            if (m->is (MsgType::EditorState))
            {
                const auto s = decodeEditorState (m->data);
                lastOpen = s && s->open;
                ++editorStates;
                continue;
            }
            if (! m->is (MsgType::ProcessResult))
                continue;
            const auto r = decodeProcessResult (m->data);
            if (! r || r->seq != seq)
                continue;
            ++seq;
            if (phase != nullptr)
                phase->trips.push_back ({ std::chrono::duration<double, std::milli> (Clock::now() - t0).count(), r->processMicros });
            return true;
        }
    }

    // Blocks until the next EditorState shows `open`, then `after` more.
    bool streamUntilEditor (bool open, int after, Phase& phase)
    {
        const auto seen = editorStates;
        const auto deadline = Clock::now() + std::chrono::seconds (20);
        while (editorStates == seen || lastOpen != open)
        {
            if (! trip (&phase) || Clock::now() > deadline)
                return false;
        }
        for (int i = 0; i < after; ++i)
            if (! trip (&phase))
                return false;
        return true;
    }

private:
    WorkerProcess& w;
    juce::AudioBuffer<float> audio;
    std::uint32_t seq = 1;
    int editorStates = 0;
    bool lastOpen = false;
};

void printPhase (const char* what, const Phase& p)
{
    const auto w = p.worst();
    std::printf ("%-22s %8zu blocks  p50 %7.3f ms  p99 %7.3f ms  max %8.3f ms (processBlock %.3f ms)\n", what, p.trips.size(),
                 p.percentile (0.5), p.percentile (0.99), w.ms, w.processMicros / 1000.0);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2 || std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "usage (under an X server): tes_editor_blocks vst3|vst2|PLUGIN_PATH [CYCLES] [BLOCK]\n");
        return 2;
    }
    const std::string which = argv[1];
    const int cycles = argc > 2 ? std::max (1, std::atoi (argv[2])) : 20;
    const int block = argc > 3 ? std::max (16, std::atoi (argv[3])) : 128;
    const std::string plugin = bench::pluginNamed (which);

    const auto home = bench::makeHome ("tes-editor-blocks");
    if (! home)
        return 1;

    WorkerProcess w;
    if (! bench::startWorker (w, *home))
    {
        std::fprintf (stderr, "the worker did not start: %s\n", w.lastError().toRawUTF8());
        return 1;
    }
    const auto name = bench::loadAndPrepare (w, plugin, block);
    if (! name)
    {
        std::fprintf (stderr, "%s did not load\n", plugin.c_str());
        return 1;
    }

    Streamer s (w, 2, block);
    Phase shut, opening, closing;
    bool ok = true;
    for (int i = 0; i < 500 && ok; ++i)
        ok = s.trip (nullptr);
    for (int c = 0; c < cycles && ok; ++c)
    {
        for (int i = 0; i < 300 && ok; ++i)
            ok = s.trip (&shut);
        ok = ok && w.send (encodeOpenEditor (false, false)) && s.streamUntilEditor (true, 100, opening);
        ok = ok && w.send (encodeCloseEditor()) && s.streamUntilEditor (false, 100, closing);
    }

    std::printf ("plugin %s (%s), %d editor cycles, 2 x %d samples\n", name->toRawUTF8(), plugin.c_str(), cycles, block);
    printPhase ("editor shut", shut);
    printPhase ("while the editor opens", opening);
    printPhase ("while it closes", closing);
    if (! ok)
        std::printf ("the stream stopped early: a round trip or an EditorState did not come\n");

    bench::finish (w, *home);
    return ok ? 0 : 1;
}
