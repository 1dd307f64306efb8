// The chaos run: N workers with real plugins, each driven by random DAW
// actions for a given time, then a table of every worker's end by cause.
//
//   tes_chaos [--workers N] [--seconds S] [--seed N] [--kill-mean S] [--crash-fraction F]
//             [--actions-per-second F] [--rss-limit-kib N] [--rss-after S] [--block N]
//             [--worker PATH] [--fixtures DIR] [--run-dir DIR] [--plugin PATH]... [--no-editors]
//             [--keep-homes] [--quiet]
//
// Editors open under the X server in DISPLAY (none without one). Exit status
// 0 when no worker ended by our fault, every block was answered and no life's
// peak resident size grew beyond --rss-limit-kib between --rss-after seconds
// of age and its end;
// 1 otherwise, 2 on a usage error. Homes of lives that ended by a fault or a
// plugin crash are kept under the run folder; a run that passed removes the
// folder unless --keep-homes is given.

#include "ChaosRun.h"

#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>

namespace
{
// Returns the exit status for a usage error, so main can print the reason and leave in one
// statement.
int usage (const std::string& why)
{
    std::cerr << "tes_chaos: " << why << "\n"
              << "usage: tes_chaos [--workers N] [--seconds S] [--seed N] [--kill-mean S] [--crash-fraction F]\n"
                 "                 [--actions-per-second F] [--rss-limit-kib N] [--rss-after S] [--block N]\n"
                 "                 [--worker PATH] [--fixtures DIR] [--run-dir DIR] [--plugin PATH]... [--no-editors] [--keep-homes] [--quiet]\n";
    return 2;
}

// A negative size marks a figure that could not be read and prints as a dash; 1536 KiB prints as
// 1.5.
std::string mib (std::int64_t kib)
{
    if (kib < 0)
        return "-";
    std::ostringstream s;
    s << std::fixed << std::setprecision (1) << (double) kib / 1024.0;
    return s.str();
}

// Keeps what follows the last slash, so /usr/lib/vst/Kars-vst.so becomes Kars-vst.so; a path
// without a slash comes back whole.
std::string shortName (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}
} // namespace

int main (int argc, char** argv)
{
    tes::soak::ChaosOptions o;
    // The worker path and fixtures folder are fixed at build time and stand unless --worker or
    // --fixtures replaces them.
    o.workerPath = TES_WORKER_PATH;
    o.fixturesDir = TES_FIXTURES_DIR;
    const char* display = std::getenv ("DISPLAY");
    bool keepHomes = false;
    // An empty DISPLAY counts as none. The options below can turn editors off but not on, so
    // editors being on implies that display is not null, which the banner relies on.
    o.editors = display != nullptr && *display != 0;

    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it. At the end of the list it gives an empty
        // string, which number then refuses.
        const auto value = [&] () -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        // The whole text must be a number: 12x leaves end at the x and is refused, as is an empty
        // value.
        const auto number = [&] (double& out)
        {
            const auto v = value();
            char* end = nullptr;
            out = std::strtod (v.c_str(), &end);
            return ! v.empty() && end != nullptr && *end == 0;
        };
        double n = 0.0;
        // The name is compared first, so number consumes an argument just for the option that
        // matched. A value that is bad or out of range fails its own line, matches none of the
        // later names and reaches usage with the option's name. Whole-number options drop the
        // fraction: --workers 2.9 gives 2.
        if (a == "--workers" && number (n) && n >= 1 && n <= 256) o.workers = (int) n;
        else if (a == "--seconds" && number (n) && n > 0) o.seconds = n;
        else if (a == "--seed" && number (n) && n >= 0) o.seed = (std::uint64_t) n;
        else if (a == "--kill-mean" && number (n) && n >= 0) o.killMeanSeconds = n;
        else if (a == "--crash-fraction" && number (n) && n >= 0 && n <= 1) o.crashFraction = n;
        else if (a == "--actions-per-second" && number (n) && n >= 0) o.actionsPerSecond = n;
        else if (a == "--rss-limit-kib" && number (n) && n >= 0) o.rssGrowthLimitKiB = (std::int64_t) n;
        else if (a == "--rss-after" && number (n) && n >= 0) o.rssAfterSeconds = n;
        else if (a == "--block" && number (n) && n >= 16 && n <= 4096) o.samples = (int) n;
        else if (a == "--worker" && i + 1 < argc) o.workerPath = argv[++i];
        else if (a == "--fixtures" && i + 1 < argc) o.fixturesDir = argv[++i];
        else if (a == "--run-dir" && i + 1 < argc) o.runDir = argv[++i];
        else if (a == "--plugin" && i + 1 < argc) o.plugins.push_back (std::filesystem::absolute (argv[++i]).string());
        else if (a == "--no-editors") o.editors = false;
        else if (a == "--keep-homes") keepHomes = true;
        else if (a == "--quiet") o.quiet = true;
        else return usage ("bad argument: " + a);
    }

    // The constructor settles the seed and the plugin list, so both can be printed before the run
    // starts. A failed run can then be started again with the same seed.
    tes::soak::ChaosRun run (o);
    std::cout << "[chaos] " << o.workers << " workers for " << o.seconds << " s, blocks of " << o.samples << " at "
              << o.sampleRate << " Hz, editors " << (o.editors ? std::string ("on ") + display : std::string ("off"))
              << ", kill mean " << o.killMeanSeconds << " s, crash fraction " << o.crashFraction << ", seed " << run.seed()
              << "\n[chaos] plugins:";
    for (const auto& p : run.plugins())
        std::cout << " " << shortName (p);
    std::cout << std::endl;

    // This blocks until the slot threads have been joined, so lives can be read afterwards without
    // a lock.
    const bool ok = run.run();
    const auto& lives = run.lives();

    // The widths here must match those of the rows below, column by column. Plugin names are cut
    // to 21 characters in columns of 22, which leaves a gap between them.
    std::cout << "\n" << std::left << std::setw (8) << "worker" << std::setw (22) << "first plugin" << std::setw (22)
              << "last plugin" << std::right << std::setw (6) << "loads" << std::setw (9) << "blocks" << std::setw (9)
              << "answered" << std::setw (8) << "actions" << std::setw (8) << "editors" << std::setw (7) << "states" << std::setw (9) << "damaged"
              << std::setw (10) << "RSS start" << std::setw (9) << "settled" << std::setw (8) << "end" << std::setw (8)
              << "peak" << std::setw (5) << "fds" << std::setw (5) << "end" << std::setw (8) << "secs" << "  end\n";
    std::map<std::string, int> byCause;
    std::uint64_t sent = 0, answered = 0, lost = 0, damagedSent = 0, damagedRefused = 0;
    std::int64_t worstGrowth = 0;
    std::string worstLife;
    for (const auto& r : lives)
    {
        const auto id = "w" + std::to_string (r.slot) + "." + std::to_string (r.generation);
        std::cout << std::left << std::setw (8) << id << std::setw (22) << shortName (r.firstPlugin).substr (0, 21)
                  << std::setw (22) << shortName (r.lastPlugin).substr (0, 21) << std::right << std::setw (6) << r.loads
                  << std::setw (9) << r.blocksSent << std::setw (9) << r.blocksAnswered << std::setw (8) << r.actions
                  << std::setw (8) << r.editorsOpened << std::setw (7) << r.statesSet << std::setw (9)
                  << (std::to_string (r.damagedRefused) + "/" + std::to_string (r.damagedSent)) << std::setw (10) << mib (r.rssStartKiB)
                  << std::setw (9) << mib (r.rssSettledKiB) << std::setw (8) << mib (r.rssEndKiB) << std::setw (8)
                  << mib (r.peakKiB) << std::setw (5) << r.fdsStart << std::setw (5) << r.fdsEnd << std::setw (8)
                  << std::fixed << std::setprecision (1) << r.seconds << "  " << tes::soak::causeName (r.cause)
                  << (r.detail.empty() ? "" : ": " + r.detail) << (run.grewTooMuch (r) ? " [GREW]" : "")
                  << (r.home.empty() ? "" : " (home " + r.home + ")") << "\n";
        ++byCause[tes::soak::causeName (r.cause)];
        sent += r.blocksSent;
        answered += r.blocksAnswered;
        // The lost count comes from unanswered rather than from sent minus answered, since it
        // forgives one block cut off by a crash or a kill.
        lost += tes::soak::ChaosRun::unanswered (r);
        damagedSent += r.damagedSent;
        damagedRefused += r.damagedRefused;
        // Both peaks must be above zero, so a life whose peak could not be read (-1) does not
        // count. Going from 204800 to 210944 KiB is a growth of 6144, printed as 6.0 MiB. On a tie
        // the earlier life is kept.
        if (r.peakSettledKiB > 0 && r.peakKiB > 0 && r.peakKiB - r.peakSettledKiB > worstGrowth)
        {
            worstGrowth = r.peakKiB - r.peakSettledKiB;
            worstLife = "w" + std::to_string (r.slot) + "." + std::to_string (r.generation);
        }
    }

    std::cout << "\n[chaos] " << lives.size() << " worker lives:";
    for (const auto& [cause, n] : byCause)
        std::cout << " " << cause << " " << n << ";";
    std::cout << "\n[chaos] blocks " << sent << " sent, " << answered << " answered, " << lost << " unanswered (besides the block a crash or kill cut off)\n"
              << "[chaos] damaged or cut sealed states " << damagedSent << " sent, " << damagedRefused << " refused\n"
              << "[chaos] largest growth of the peak RSS from " << o.rssAfterSeconds << " s of age to the end: " << mib (worstGrowth)
              << " MiB" << (worstLife.empty() ? "" : " (" + worstLife + ")") << "\n"
              << "[chaos] " << (ok ? "PASSED" : "FAILED") << " (seed " << run.seed() << ")" << std::endl;
    // The folder is taken from the run's own options because the constructor picks one when none
    // was given and o.runDir would still be empty. The error code keeps a failed removal from
    // throwing and from changing the exit status.
    if (ok && ! keepHomes)
    {
        std::error_code ec;
        std::filesystem::remove_all (run.options().runDir, ec);
        std::cout << "[chaos] run folder " << run.options().runDir << " removed (--keep-homes keeps it)" << std::endl;
    }
    return ok ? 0 : 1;
}
