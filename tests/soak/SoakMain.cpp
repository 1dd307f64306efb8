// The soak program: one worker, the test plugin, a million blocks by default.
//
//   tes_soak [--blocks N] [--format vst3|vst2] [--window N] [--samples N]
//            [--prepare-sleep-ms N] [--seed N] [--warmup N] [--report-every N]
//            [--rss-limit-kib N] [--worker PATH] [--fixtures DIR] [--keep-home]
//
// Exit status 0 when every check held, 1 when one failed, 2 on a usage error.
// scripts/soak.sh builds and runs it.

#include "SoakRun.h"

#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <string>

namespace
{
// Takes a decimal number only when it fills the whole text: "12x" stops at the x and "" has no
// digits, so both are refused. On refusal out keeps its old value.
bool parseNumber (const char* text, std::uint64_t& out)
{
    char* end = nullptr;
    const auto v = std::strtoull (text, &end, 10);
    if (end == text || *end != 0)
        return false;
    out = v;
    return true;
}

// Returns the exit status, so that main can report the reason and leave in one statement.
int usage (const char* why)
{
    std::cerr << "tes_soak: " << why << "\n"
              << "usage: tes_soak [--blocks N] [--format vst3|vst2] [--window N] [--samples N] [--prepare-sleep-ms N]\n"
                 "                [--seed N] [--warmup N] [--report-every N] [--rss-limit-kib N] [--worker PATH]\n"
                 "                [--fixtures DIR] [--keep-home]\n";
    return 2;
}

// A figure that could not be read is -1 KiB and shows up in the report as -0.0 MiB.
double mib (std::int64_t kib) { return (double) kib / 1024.0; }
} // namespace

int main (int argc, char** argv)
{
    tes::soak::Options o;
    o.workerPath = TES_WORKER_PATH;
    o.fixturesDir = TES_FIXTURES_DIR;
    bool keepHome = false;

    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Steps i on to the option's value, so the loop does not take that value for an option;
        // nullptr when the option came last.
        auto value = [&] () -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        auto number = [&] (std::uint64_t& out) {
            const char* v = value();
            return v != nullptr && parseNumber (v, out);
        };
        std::uint64_t n = 0;

        // The name is compared first, so number() consumes an argument only for the option that
        // matched. When the range test then fails, no later name fits and the chain ends in the
        // usage error: "--window 65" reports "bad argument: --window". Block numbers travel as
        // 32-bit values, hence the upper limit here.
        if (a == "--blocks" && number (n) && n > 0 && n <= 0xffffffffull)
            o.blocks = n;
        else if (a == "--warmup" && number (n))
            o.warmupBlocks = n;
        else if (a == "--window" && number (n) && n >= 1 && n <= 64)
            o.window = (int) n;
        else if (a == "--samples" && number (n) && n >= 1 && n <= 4096)
            o.samples = (int) n;
        else if (a == "--prepare-sleep-ms" && number (n) && n <= 1000)
            o.prepareSleepMs = (int) n;
        else if (a == "--seed" && number (n))
            o.seed = n;
        else if (a == "--report-every" && number (n))
            o.reportEvery = n;
        else if (a == "--rss-limit-kib" && number (n))
            o.rssGrowthLimitKiB = (std::int64_t) n;
        else if (a == "--format")
        {
            const char* v = value();
            if (v == nullptr || (std::strcmp (v, "vst3") != 0 && std::strcmp (v, "vst2") != 0))
                return usage ("--format takes vst3 or vst2");
            o.vst2 = std::strcmp (v, "vst2") == 0;
        }
        else if (a == "--worker" && i + 1 < argc)
            o.workerPath = argv[++i];
        else if (a == "--fixtures" && i + 1 < argc)
            o.fixturesDir = argv[++i];
        else if (a == "--keep-home")
            keepHome = true;
        else
            return usage (("bad argument: " + a).c_str());
    }

    // Built before the banner is printed, because the seed in use and the private HOME are settled
    // by the constructor.
    tes::soak::SoakRun run (o);
    std::cout << "[soak] " << o.blocks << " blocks of 2x" << o.samples << " through " << (o.vst2 ? "VST2" : "VST3")
              << ", window " << o.window << ", seed " << run.seed() << ", HOME " << run.homePath() << std::endl;

    const bool ok = run.run();
    const auto& f = run.figures();

    // Growth needs both samples; -1 stands for a missing one. From 20480 KiB after warm-up to
    // 21000 KiB at the end it is 520 KiB, and the limit itself already counts as too much.
    const auto growth = f.rssWarmKiB >= 0 && f.rssEndKiB >= 0 ? f.rssEndKiB - f.rssWarmKiB : -1;
    bool memoryOk = growth >= 0 && growth < o.rssGrowthLimitKiB;
    if (! ok && growth < 0)
        memoryOk = true; // the run stopped early; its own failure says why

    // Printed for failed runs as well, since the figures show how far a run got. Bytes are shifted
    // down to whole MiB, so 3,500,000 bytes appear as 3.
    std::cout << std::fixed << std::setprecision (1)
              << "[soak] blocks answered  " << f.blocks << " (" << f.processed << " processed, " << f.dry << " dry)\n"
              << "[soak] time             " << f.seconds << " s, " << (long long) f.blocksPerSecond << " blocks/s\n"
              << "[soak] interleaved      " << f.parameterSets << " SetParameter+GetParameter, " << f.stateRoundTrips
              << " state round trips (" << f.stateRoundTripsDue << " due), " << f.refusals << " damaged SetStates (" << f.refusalsDue << " due), " << f.prepares << " prepares, " << f.pings
              << " pings, " << f.unknownSent << " unknown types\n"
              << "[soak] stale gain       " << f.staleGainBlocks << " block(s) on the previous gain just after a gain change (JUCE's VST3 controller timer)\n"
              << "[soak] MIDI             " << f.midiEventsSent << " events sent, " << f.midiEventsReturned << " returned\n"
              << "[soak] log              " << f.logLines << " lines (" << f.heartbeats << " heartbeats), " << f.streamedValues
              << " streamed ParameterValues, " << f.mutedChanges << " changes held back while muted\n"
              << "[soak] worker RSS       start " << mib (f.rssStartKiB) << " MiB, after warm-up (" << f.warmupBlocks
              << " blocks) " << mib (f.rssWarmKiB) << " MiB, end " << mib (f.rssEndKiB) << " MiB, growth " << growth
              << " KiB (limit " << o.rssGrowthLimitKiB << "), peak " << mib (f.peakKiB) << " MiB\n"
              << "[soak] pipe             " << (f.bytesSent >> 20) << " MiB sent, " << (f.bytesReceived >> 20) << " MiB received\n"
              << "[soak] worker exit      " << f.exitStatus << "\n";

    std::cout << "[soak] RSS samples (blocks: KiB)";
    for (const auto& [blocks, kib] : f.rssSamples)
        std::cout << " " << blocks << ":" << kib;
    std::cout << "\n";

    if (! memoryOk)
        std::cout << "[soak] FAILED: the worker's resident memory grew by " << growth << " KiB after warm-up\n";
    for (const auto& p : run.failures())
        std::cout << "[soak] FAILED: " << p << "\n";

    // Memory is judged here and not in SoakRun, so a run whose own checks all held can still fail.
    const bool passed = ok && memoryOk;
    // The variable has to be set while run still exists: its destructor runs when main returns,
    // and a later setenv could no longer influence it.
    if (! passed || keepHome)
    {
        ::setenv ("TES_KEEP_TEST_HOME", "1", 1);
        std::cout << "[soak] kept " << run.homePath() << "\n";
    }
    // The seed is repeated next to the verdict, so that the last line is enough to start another
    // run with --seed.
    std::cout << "[soak] " << (passed ? "PASSED" : "FAILED") << " (seed " << run.seed() << ")" << std::endl;
    return passed ? 0 : 1;
}
