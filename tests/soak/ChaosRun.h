#pragma once

// Many workers with real plugins, each driven by random DAW actions for a set
// time: blocks at the real cadence, editors opened, moved, resized and closed
// (when there is a display), states got and set (some sealed, some damaged),
// parameters and programs set, resets, bypass, new loads, the coordinator's
// own pings, and now and then a worker killed by the tool or a test plugin
// made to crash. Every worker's end is recorded with its cause.

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace tes::soak
{
struct ChaosOptions
{
    int workers = 4;
    double seconds = 10.0;
    std::uint64_t seed = 0; // 0: drawn from the clock
    int samples = 512;
    double sampleRate = 48000.0;
    bool editors = true;            // only with a DISPLAY
    double killMeanSeconds = 600.0; // mean life before the tool kills a worker; 0: never
    double crashFraction = 0.1;     // lives of the test plugin armed to crash in process
    int blockTimeoutMs = 10000;
    int replyTimeoutMs = 90000;     // posted steps wait for the lifecycle lock (60 s at most)
    std::int64_t rssGrowthLimitKiB = 0; // 0: figures only
    double rssAfterSeconds = 60.0;  // a life's RSS is judged from this age on
    double actionsPerSecond = 3.0;
    std::string workerPath, fixturesDir, runDir;
    std::vector<std::string> plugins; // empty: the dpf plugins and our test plugins
    bool quiet = false;
};

enum class EndCause
{
    stopped,     // alive at the end, said goodbye and exited 0
    killedByTool,
    pluginCrash, // a crash report whose faulting module is the plugin's
    ourFault
};

const char* causeName (EndCause c);

struct LifeRecord
{
    int slot = 0, generation = 0;
    std::string firstPlugin, lastPlugin;
    int loads = 0, loadsFailed = 0;
    EndCause cause = EndCause::stopped;
    std::string detail; // why, with the crash report's path
    std::uint64_t blocksSent = 0, blocksAnswered = 0, actions = 0;
    std::uint64_t editorsOpened = 0, statesSet = 0, damagedSent = 0, damagedRefused = 0;
    std::int64_t rssStartKiB = -1, rssSettledKiB = -1, rssEndKiB = -1, peakKiB = -1;
    std::int64_t peakSettledKiB = -1; // the peak reached by --rss-after seconds of age
    int fdsStart = -1, fdsEnd = -1;
    double seconds = 0.0;
    std::string home;
};

class ChaosRun
{
public:
    explicit ChaosRun (ChaosOptions options);

    // Runs every worker slot for the set time; true when no end was of our
    // making, no block went unanswered and (with a limit) no life grew too much.
    bool run();

    const std::vector<LifeRecord>& lives() const noexcept { return records; }
    std::uint64_t seed() const noexcept { return seedUsed; }
    const ChaosOptions& options() const noexcept { return opt; }
    std::vector<std::string> plugins() const { return pluginPaths; }
    bool grewTooMuch (const LifeRecord& r) const;
    // Blocks sent and never answered, the one a crash or kill cut off excepted.
    static std::uint64_t unanswered (const LifeRecord& r);

private:
    void runSlot (int slot);
    void record (LifeRecord r);
    void progress();

    ChaosOptions opt;
    std::uint64_t seedUsed = 0;
    std::vector<std::string> pluginPaths;
    std::mutex recordsLock;
    std::vector<LifeRecord> records;
    std::int64_t startMs = 0;
};
} // namespace tes::soak
