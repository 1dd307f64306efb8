// minimal-host PLUGIN [BLOCKS]
//
// Loads a plugin (VST3, VST2 or LV2) into a worker process of its own,
// prepares it for 48 kHz, 256-sample blocks and two channels, runs BLOCKS
// blocks of a 440 Hz sine through it (1000 by default) and prints what the
// plugin reports by itself meanwhile: parameter changes and latency.

#include <tessivar/host.h>

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 256;
constexpr int kChannels = 2;

// Listener callbacks run on the plugin's event thread while main() runs
// blocks: one lock keeps the lines whole (and guards the parameter names).
std::mutex printLock;

[[gnu::format (printf, 1, 2)]] void say (const char* format, ...)
{
    std::lock_guard<std::mutex> lock (printLock);
    va_list args;
    va_start (args, format);
    std::vprintf (format, args);
    va_end (args);
    std::fflush (stdout);
}

class PrintingListener final : public tessivar::Listener
{
public:
    void setNames (std::vector<std::string> newNames)
    {
        std::lock_guard<std::mutex> lock (printLock);
        names = std::move (newNames);
    }

    void parameterChanged (int index, float value) override
    {
        std::lock_guard<std::mutex> lock (printLock);
        const bool named = index >= 0 && index < (int) names.size();
        std::printf ("parameter %d (%s) changed to %.4f\n", index, named ? names[(size_t) index].c_str() : "?", value);
        std::fflush (stdout);
    }

    void latencyChanged (int samples) override { say ("latency changed to %d samples\n", samples); }

    void workerEnded (const tessivar::ExitInfo& exit) override
    {
        if (! exit.expected)
            say ("the worker ended (%s %d)%s%s\n", exit.signalled ? "signal" : "exit status", exit.value,
                 exit.crashReport.empty() ? "" : ", crash report: ", exit.crashReport.c_str());
    }

private:
    std::vector<std::string> names;
};

int fail (const char* step, const tessivar::Error& error)
{
    std::fprintf (stderr, "minimal-host: %s failed: %s\n", step, error.message.c_str());
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    char* end = nullptr;
    const long blocks = argc == 3 ? std::strtol (argv[2], &end, 10) : 1000;
    if (argc < 2 || argc > 3 || (end != nullptr && *end != '\0') || blocks < 0 || blocks > 100000000)
    {
        std::fprintf (stderr, "usage: minimal-host PLUGIN [BLOCKS]\n");
        return 2;
    }

    PrintingListener listener;
    tessivar::LaunchOptions options; // the worker installed beside the library
    options.listener = &listener;
    tessivar::RemotePlugin plugin (options);

    if (auto launched = plugin.launch(); ! launched)
        return fail ("launch", launched.error());
    say ("worker %s (pid %d)\n", plugin.workerPath().c_str(), plugin.processId());
    auto loaded = plugin.load (argv[1]);
    if (! loaded)
        return fail ("load", loaded.error());
    say ("loaded %s (%d in, %d out)\n", loaded->name.c_str(), loaded->inputChannels, loaded->outputChannels);

    if (auto parameters = plugin.parameters())
    {
        std::vector<std::string> names;
        for (const auto& parameter : *parameters)
            names.push_back (parameter.name);
        listener.setNames (std::move (names));
    }

    auto prepared = plugin.prepare (kSampleRate, kBlockSize, kChannels);
    if (! prepared)
        return fail ("prepare", prepared.error());
    say ("latency %d samples\n", prepared->latencySamples);

    // The caller's own buffers: one array of samples per channel.
    std::array<std::vector<float>, kChannels> input, output;
    std::array<const float*, kChannels> in {};
    std::array<float*, kChannels> out {};
    for (int c = 0; c < kChannels; ++c)
    {
        input[(size_t) c].assign (kBlockSize, 0.0f);
        output[(size_t) c].assign (kBlockSize, 0.0f);
        in[(size_t) c] = input[(size_t) c].data();
        out[(size_t) c] = output[(size_t) c].data();
    }

    // A live audio callback would allow what is left of its period; rendering
    // offline, a block may take longer.
    const auto deadline = std::chrono::milliseconds (500);
    const double step = 2.0 * M_PI * 440.0 / kSampleRate;
    double phase = 0.0;
    long processed = 0, passedDry = 0, missed = 0;
    bool gone = false;
    float peak = 0.0f;

    for (long b = 0; b < blocks && ! gone; ++b)
    {
        for (int i = 0; i < kBlockSize; ++i, phase += step)
            for (auto& channel : input)
                channel[(size_t) i] = 0.25f * (float) std::sin (phase);
        phase = std::fmod (phase, 2.0 * M_PI);

        switch (plugin.process (in.data(), out.data(), kChannels, kBlockSize, deadline))
        {
            case tessivar::ProcessStatus::processed: ++processed; break;
            case tessivar::ProcessStatus::passedDry: ++passedDry; break;
            case tessivar::ProcessStatus::deadlineMissed: ++missed; break;
            case tessivar::ProcessStatus::workerGone: gone = true; break;
        }
        for (const auto& channel : output)
            for (float s : channel)
                peak = std::fmax (peak, std::fabs (s));
    }

    // The plugin's own changes stream home on their own, every 33 ms: rendering
    // this fast, the last of them may still be on their way.
    std::this_thread::sleep_for (std::chrono::milliseconds (250));
    const auto ended = plugin.shutdown();
    say ("output peak %.4f; worker ended in %d ms\n", peak, ended.totalMs);
    say ("%ld passed dry, %ld missed the deadline, processed %ld blocks\n", passedDry, missed, processed);
    return gone ? 1 : 0;
}
