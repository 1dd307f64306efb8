// What one tick of the editor's state poll costs beyond reading the state:
// the state hash of the bytes, and the fingerprint that a changed VST3 state
// pays for (JUCE's state XML parsed, the component part decoded and hashed).
// And, through a real worker with the editor open under an X server, what the
// poll takes of the message thread for states of a given size, and how long a
// posted step waits meanwhile.

#include "coordinator/Protocol.h"
#include "coordinator/WorkerProcess.h"
#include "streaming/StatePoll.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A VST3 state as JUCE's host writes it, with a component part of that size.
juce::MemoryBlock vst3StateOf (std::size_t componentBytes)
{
    juce::MemoryBlock component (componentBytes, false);
    juce::Random (1).fillBitsRandomly (component.getData(), component.getSize());
    juce::XmlElement root ("VST3PluginState");
    root.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    root.createNewChildElement ("IEditController")->addTextElement (juce::MemoryBlock ("ctl", 3).toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (root, state);
    return state;
}

void BM_StatePollStateHash (benchmark::State& st)
{
    const auto state = vst3StateOf ((std::size_t) st.range (0) * 1024);
    for (auto _ : st)
        benchmark::DoNotOptimize (StatePoll::stateHash (state.getData(), state.getSize()));
    st.SetBytesProcessed ((std::int64_t) st.iterations() * (std::int64_t) state.getSize());
}

void BM_StatePollFingerprint (benchmark::State& st)
{
    const auto state = vst3StateOf ((std::size_t) st.range (0) * 1024);
    for (auto _ : st)
        benchmark::DoNotOptimize (StatePoll::componentHash (state));
    st.SetBytesProcessed ((std::int64_t) st.iterations() * (std::int64_t) state.getSize());
}
// Nanoseconds the thread has run, from the scheduler's own count.
std::uint64_t threadRunNs (pid_t pid, pid_t tid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/task/" + std::to_string (tid) + "/schedstat");
    std::uint64_t ns = 0;
    in >> ns;
    return ns;
}

// The test plugin (VST3) with a state of about range(0) KB, its editor open:
// over 10 s, the message thread's share of one core and the wait of a posted
// step (GetParameterList, answered at once once it runs) sent every 37 ms.
// TES_BENCH_WORKER names another worker binary (to compare builds).
void BM_StatePollMessageThread (benchmark::State& st)
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
    {
        st.SkipWithError ("needs an X server (scripts/with-display.sh)");
        return;
    }
    namespace fs = std::filesystem;
    using namespace tes::coord;
    using Clock = std::chrono::steady_clock;

    char homeTemplate[] = "/tmp/tes-poll-bench-XXXXXX";
    if (mkdtemp (homeTemplate) == nullptr)
        return st.SkipWithError ("no temporary folder");
    const fs::path home (homeTemplate);
    const char* other = std::getenv ("TES_BENCH_WORKER");

    LaunchOptions o;
    o.executable = juce::File (other != nullptr ? other : TES_WORKER_PATH);
    o.home = home.string();
    o.workingDirectory = juce::File (home.string());
    o.unsetEnvironment.add ("XDG_CONFIG_HOME");
    o.environment["DISPLAY"] = display;
    o.environment["TPF_EDITOR"] = "400x300";
    o.environment["TPF_STATE_PAD"] = std::to_string (st.range (0) * 1024);

    WorkerProcess w;
    double share = 0, p50 = 0, p99 = 0, worst = 0, period = StatePoll::periodMs, readMs = 0;
    for (auto _ : st)
    {
        if (! w.launch (o) || ! w.handshake (15000))
            return st.SkipWithError ("the worker did not start");
        w.send (encodeLoadPlugin (std::string (TES_FIXTURES_DIR) + "/TesTestPlugin.vst3"));
        auto loaded = w.waitFor (MsgType::LoadResult, 30000);
        if (! loaded || ! decodeLoadResult (loaded->data)->ok)
            return st.SkipWithError ("the test plugin did not load");
        w.send (encodePrepare (48000.0, 256, 2));
        w.waitFor (MsgType::PrepareResult, 20000);
        w.send (encodeOpenEditor (false, false));
        if (! w.waitFor (MsgType::EditorState, 20000))
            return st.SkipWithError ("the editor did not open");
        // Past the window's fit and the poll's first ticks.
        std::this_thread::sleep_for (std::chrono::seconds (3));

        const auto pid = w.pid();
        std::vector<double> waits;
        const auto ran0 = threadRunNs (pid, pid);
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < std::chrono::seconds (10))
        {
            const auto sent = Clock::now();
            w.send (encodeGetParameterList());
            if (! w.waitFor (MsgType::ParameterList, 20000))
                return st.SkipWithError ("a posted step was not answered");
            waits.push_back (std::chrono::duration<double, std::milli> (Clock::now() - sent).count());
            std::this_thread::sleep_for (std::chrono::milliseconds (37));
        }
        const double wallNs = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - t0).count();
        share = 100.0 * (double) (threadRunNs (pid, pid) - ran0) / wallNs;
        std::sort (waits.begin(), waits.end());
        p50 = waits[waits.size() / 2];
        p99 = waits[std::min (waits.size() - 1, waits.size() * 99 / 100)];
        worst = waits.back();

        for (const auto& line : w.logs())
        {
            if (line.contains ("state poll: every "))
                period = line.fromFirstOccurrenceOf ("state poll: every ", false, false).getIntValue();
            if (line.contains ("state poll: getStateInformation "))
                readMs = line.fromFirstOccurrenceOf (" KB in ", false, false).getDoubleValue();
        }
        w.send (encodeGoodbye());
        w.closePipe();
        w.waitForExit (10000);
    }
    fs::remove_all (home);
    st.counters["first_read_ms"] = readMs;
    st.counters["period_ms"] = period;
    st.counters["msg_thread_pct"] = share;
    st.counters["step_wait_p50_ms"] = p50;
    st.counters["step_wait_p99_ms"] = p99;
    st.counters["step_wait_max_ms"] = worst;
}
} // namespace

BENCHMARK (BM_StatePollMessageThread)->Arg (1)->Arg (1300)->Arg (5200)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_StatePollStateHash)->Arg (1)->Arg (64)->Arg (1024)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StatePollFingerprint)->Arg (1)->Arg (64)->Arg (1024)->Unit (benchmark::kMicrosecond);
