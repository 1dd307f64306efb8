// Opens and closes a plugin's editor in one real worker many times and prints
// what the worker holds on the way: its connections to the X server, its
// resident memory and its file descriptors, and how long each OpenEditor
// takes until EditorState (1, ...) arrives. Needs an X server with a window
// manager (scripts/with-display.sh); bench/editor/run.sh runs the usual set.
//
//   tes_editor_cycles PLUGIN [CYCLES [BURST]]
//       PLUGIN: "vst3", "vst2" (the test plugin) or a plugin file's path
//       BURST: after the cycles, that many OpenEditor/CloseEditor pairs sent
//       30 ms apart without waiting, then GetState: how long after the last
//       pair its answer comes, and how many windows the burst made
//
// TES_BENCH_WORKER names another worker binary (another build, or a script
// that starts the worker under a heap profiler).

#include "BenchWorker.h"
#include "coordinator/XConnections.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tes;
using namespace tes::coord;

namespace
{
// Counts the entries of the process's fd directory in /proc. If the directory cannot be opened, ec
// takes the error, the loop runs zero times and the result is 0.
int fdCount (pid_t pid)
{
    int n = 0;
    std::error_code ec;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator ("/proc/" + std::to_string (pid) + "/fd", ec))
        ++n;
    return n;
}

// Scans the status file for its VmRSS line. atol starts after the six-character label, skips the
// padding and stops at the unit, so the figure is in kB; -1 means that the file or the line was
// not there.
long rssKb (pid_t pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/status");
    for (std::string line; std::getline (in, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::atol (line.c_str() + 6);
    return -1;
}

// One row of the printed table. xOpen is counted while the editor is up, the other figures after
// its close; cycle 0 is the first open and close, made before the counted cycles.
struct Sample
{
    int cycle;
    int xOpen, xClosed, fds;
    long rss;
};

// Nearest rank on a sorted copy, so the caller's order stays. With 200 values, p = 0.9 gives 0.9 *
// 199 + 0.5 = 179.6, hence index 179; p = 1.0 gives index 199, the maximum. The empty case must
// leave first, as size() - 1 would wrap around.
double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (std::size_t) (p * (double) (v.size() - 1) + 0.5))];
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2 || std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "usage (under an X server): tes_editor_cycles vst3|vst2|PLUGIN_PATH [CYCLES]\n");
        return 2;
    }
    const std::string which = argv[1];
    const int cycles = argc > 2 ? std::max (1, std::atoi (argv[2])) : 200;
    const int burst = argc > 3 ? std::max (0, std::atoi (argv[3])) : 0;
    const std::string plugin = bench::pluginNamed (which);

    const auto home = bench::makeHome ("tes-editor-cycles");
    if (! home)
        return 1;

    WorkerProcess w;
    if (! bench::startWorker (w, *home))
    {
        std::fprintf (stderr, "the worker did not start: %s\n", w.lastError().toRawUTF8());
        return 1;
    }
    const pid_t pid = w.pid();
    const int xIdle = xServerConnections (pid);

    const auto name = bench::loadAndPrepare (w, plugin, 256);
    if (! name)
    {
        std::fprintf (stderr, "%s did not load\n", plugin.c_str());
        return 1;
    }
    const int xLoaded = xServerConnections (pid);

    auto openClose = [&] (bool open) -> double
    {
        const auto t0 = std::chrono::steady_clock::now();
        w.send (open ? encodeOpenEditor (false, false) : encodeCloseEditor());
        const bool answered = bench::editorAnswered (w, open);
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
        return answered ? ms : -1.0;
    };

    std::vector<double> openMs;
    std::vector<Sample> samples;
    const double firstOpen = openClose (true);
    const int xFirstOpen = xServerConnections (pid);
    openClose (false);
    const int xFirstClosed = xServerConnections (pid);
    samples.push_back ({ 0, xFirstOpen, xFirstClosed, fdCount (pid), rssKb (pid) });

    int failures = firstOpen < 0 ? 1 : 0;
    for (int c = 1; c <= cycles; ++c)
    {
        const double ms = openClose (true);
        if (ms < 0)
            ++failures;
        else
            openMs.push_back (ms);
        const bool sample = c % 20 == 0 || c == 1;
        const int xo = sample ? xServerConnections (pid) : 0;
        if (openClose (false) < 0)
            ++failures;
        if (sample)
            samples.push_back ({ c, xo, xServerConnections (pid), fdCount (pid), rssKb (pid) });
    }
    // The plugin's own editor timers finish their work after the close.
    w.send (encodeGetParameterList());
    w.waitFor (MsgType::ParameterList, 20000);

    double burstSendMs = 0, burstAnswerMs = 0;
    std::size_t burstWindows = 0;
    if (burst > 0)
    {
        const auto before = w.logs().size();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < burst; ++i)
        {
            w.send (encodeOpenEditor (false, false));
            w.send (encodeCloseEditor());
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
        }
        const auto sent = std::chrono::steady_clock::now();
        w.send (encodeGetState());
        w.waitFor (MsgType::State, 300000);
        burstSendMs = std::chrono::duration<double, std::milli> (sent - t0).count();
        burstAnswerMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - sent).count();
        const auto lines = w.logs();
        for (std::size_t i = before; i < lines.size(); ++i)
            if (lines[i].contains ("  -> creating editor window"))
                ++burstWindows;
    }

    std::printf ("plugin %s (%s), %d open/close cycles\n", name->toRawUTF8(), plugin.c_str(), cycles);
    if (burst > 0)
        std::printf ("burst of %d open/close pairs sent in %.1f s: GetState answered %.1f s after the last, %zu windows made\n",
                     burst, burstSendMs / 1000.0, burstAnswerMs / 1000.0, burstWindows);
    std::printf ("X connections: idle %d, loaded %d, first open %d, after its close %d\n", xIdle, xLoaded, xFirstOpen, xFirstClosed);
    std::printf ("OpenEditor -> EditorState(1): first %.1f ms; cycles p50 %.1f ms, p90 %.1f ms, max %.1f ms\n", firstOpen,
                 percentile (openMs, 0.5), percentile (openMs, 0.9), percentile (openMs, 1.0));
    std::printf ("%8s %8s %10s %6s %10s\n", "cycle", "X open", "X closed", "fds", "RSS kB");
    for (const auto& s : samples)
        std::printf ("%8d %8d %10d %6d %10ld\n", s.cycle, s.xOpen, s.xClosed, s.fds, s.rss);
    if (failures > 0)
        std::printf ("%d opens or closes were not answered as expected\n", failures);

    bench::finish (w, *home);
    return failures > 0 ? 1 : 0;
}
