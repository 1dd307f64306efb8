// Mutated frames of every message type sent to a live worker with a real
// plugin loaded, for a fixed time; every 32 frames a Ping must still be
// answered. A worker that dies or stops answering is counted, described
// (exit status, last log lines) and replaced.
//
//   tes_pipe_fuzz [--seconds N] [--plugin PATH] [--seed N] [--loads [--flood] [--messages N]]
//
// Frames that end or stall a worker on purpose (SimulateCrash, SimulateHang)
// and those that need a display or load other files (editor messages,
// LoadPlugin, ScanPlugin) are left out. Exit status 0 when no worker died.
//
// --loads sends only LoadPlugin frames instead (real plugins, folders, missing
// files, cached descriptions right and wrong, seals of every kind, then
// mutated), waits for every load to be answered before the next 32, and
// prints the worker's resident memory as it goes; --flood with it sends the
// next 32 as soon as a Ping is answered, as the plain fuzz does. --messages N
// ends the run after N LoadPlugin frames (once all are answered) and prints
// the worker's resident memory at the start and the end.

#include "coordinator/Protocol.h"
#include "coordinator/WorkerProcess.h"
#include "ProcStatus.h"
#include "support/PrivateHome.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

using namespace tes::coord;

namespace
{
using Clock = std::chrono::steady_clock;

// Brings a worker to the point where blocks can be processed: launch, handshake, plugin load,
// prepare. Each step waits for its reply before the next is sent. Returns null as soon as a send
// fails or a reply does not come in time.
std::unique_ptr<WorkerProcess> startFuzzWorker (const tes::e2e::PrivateHome& home, const std::string& plugin)
{
    LaunchOptions o;
    o.executable = juce::File (TES_WORKER_PATH);
    o.home = home.path().string();
    // XDG_CONFIG_HOME would take precedence over the private home, so it is removed. The display
    // number is one where no X server is expected, which keeps the plugin off the user's desktop.
    o.unsetEnvironment.add ("XDG_CONFIG_HOME");
    o.environment["DISPLAY"] = ":65535";
    o.workingDirectory = juce::File (home.path().string());
    auto w = std::make_unique<WorkerProcess>();
    if (! w->launch (o) || ! w->handshake (20000))
        return nullptr;
    if (! w->send (encodeLoadPlugin (plugin)) || ! w->waitFor (MsgType::LoadResult, 30000))
        return nullptr;
    if (! w->send (encodePrepare (48000.0, 512, 2)) || ! w->waitFor (MsgType::PrepareResult, 30000))
        return nullptr;
    return w;
}

// A well-formed message to start from, of a type chosen at random.
juce::MemoryBlock seedMessage (std::mt19937& rng)
{
    // Of 14 equally likely draws, three give a process block, two give random bytes and the other
    // nine give one message kind each.
    std::uniform_int_distribution<int> pick (0, 13);
    std::uniform_int_distribution<int> small (0, 40);
    switch (pick (rng))
    {
        case 0: case 1: case 2:
        {
            // From 1 to 1001 samples, so draws of 21 and more exceed the 512 samples the worker
            // was prepared for (21 gives 526).
            juce::AudioBuffer<float> audio (2, 1 + small (rng) * 25);
            audio.clear();
            juce::MidiBuffer midi;
            // Up to 40 notes at positions 0 to 40, drawn without regard to the block's length, so
            // in a short block some lie past the end.
            for (int i = small (rng); --i >= 0;)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), small (rng));
            return encodeProcessBlock ((std::uint32_t) rng(), audio, midi);
        }
        // Indices run from -5 to 35 and values from 0 to 2, so both leave the usual range on
        // purpose.
        case 3: return encodeSetParameter (small (rng) - 5, (float) small (rng) / 20.0f);
        case 4: return encodeGetParameter (small (rng) - 5);
        case 5: return encodeGetState();
        case 6:
        {
            std::vector<std::uint8_t> state ((size_t) small (rng) * 8);
            for (auto& b : state)
                b = (std::uint8_t) rng();
            // Purely random bytes would hardly ever begin like a VST2 preset, so half of the
            // states that are long enough get such a header, for a bank or a single program. The
            // length of 12 is explicit because the header contains zero bytes.
            if (state.size() >= 12 && (rng() & 1) != 0)
                std::memcpy (state.data(), (rng() & 1) != 0 ? "CcnK\0\0\0\0FxBk" : "CcnK\0\0\0\0FxCk", 12);
            return encodeSetState (state.data(), state.size(), (rng() & 1) != 0);
        }
        // Block sizes run from -64 to 2496 in steps of 64, zero included. The rate is either a
        // normal one or any 32-bit number.
        case 7: return encodePrepare ((rng() & 1) != 0 ? 48000.0 : (double) rng(), small (rng) * 64 - 64, 2);
        case 8: return encodeResetPlugin();
        case 9: return encodeSetProgram (small (rng) - 5);
        case 10: return encodeGetParameterList();
        case 11: return encodeResetToDefaults();
        default:
        {
            // Any type byte with a random body.
            juce::MemoryBlock m ((size_t) 1 + (size_t) small (rng), true);
            for (size_t i = 0; i < m.getSize(); ++i)
                m[i] = (char) rng();
            return m;
        }
    }
}

// The LoadPlugin frames of --loads: a path among real plugins and things that
// are not, with or without a cached description (its own, another plugin's or
// none that parses) and a seal of any kind.
struct LoadSeeds
{
    std::vector<juce::String> paths;
    std::vector<juce::String> descriptions; // by path index, empty when none was found
};

LoadSeeds loadSeeds (const std::string& plugin)
{
    LoadSeeds s;
    s.paths = { plugin, "/usr/lib/vst/3BandEQ-vst.so", "/usr/lib/vst/PingPongPan-vst.so", "/usr/lib/vst/Kars-vst.so",
                "/usr/lib/vst/MaFreeverb-vst.so", "/usr/lib/vst", "/usr/lib/vst/", "/usr/lib", "/nonexistent/Plugin.so",
                "/usr/lib/vst/missing.vst3", "/etc/hostname", "" };
    s.descriptions.resize (s.paths.size());
    return s;
}

juce::MemoryBlock loadMessage (const LoadSeeds& s, std::mt19937& rng)
{
    const auto pathIndex = (size_t) (rng() % s.paths.size());
    const auto& path = s.paths[pathIndex];
    std::optional<juce::String> xml;
    switch (rng() % 4)
    {
        case 0: break;
        case 1: xml = s.descriptions[pathIndex]; break;
        case 2: xml = s.descriptions[rng() % s.descriptions.size()]; break;
        default: xml = juce::String ("<PLUGIN name=\"x\" file=\"") + path + "\"/>"; break;
    }
    std::optional<ShortSealOptions> seal;
    switch (rng() % 4)
    {
        case 0: break;
        case 1: seal = ShortSealOptions {}; break;
        case 2: seal = ShortSealOptions { 1, false }; break;
        default: seal = ShortSealOptions { kSealVersion, true }; break;
    }
    return encodeLoadPlugin (path, xml, seal);
}

// Fills in each real plugin's own description, as a coordinator's scan cache
// would hold it.
void describeSeeds (WorkerProcess& w, LoadSeeds& s)
{
    for (size_t i = 0; i < s.paths.size(); ++i)
    {
        if (! s.paths[i].endsWith (".so") || ! juce::File (s.paths[i]).existsAsFile())
            continue;
        if (! w.send (encodeScanPlugin (s.paths[i])))
            return;
        if (auto m = w.waitFor (MsgType::ScanResult, 30000))
            if (auto r = decodeScanResult (m->data); r && ! r->descriptionXmls.empty())
                s.descriptions[i] = r->descriptionXmls.front();
    }
}

// Has to be asked after mutate(), which can turn the type byte of a harmless message into one of
// these. Bytes that match no listed type are let through, as unknown types are part of the test.
bool leftOut (std::uint8_t type)
{
    switch ((MsgType) type)
    {
        case MsgType::SimulateCrash: case MsgType::SimulateHang: case MsgType::LoadPlugin: case MsgType::ScanPlugin:
        case MsgType::OpenEditor: case MsgType::ReopenEditor: case MsgType::Goodbye: case MsgType::InjectInput:
            return true;
        default:
            return false;
    }
}

// Applies one to four random changes in place. The size test guards the modulo below, which needs
// a message of at least one byte.
void mutate (juce::MemoryBlock& m, std::mt19937& rng)
{
    std::uniform_int_distribution<int> how (0, 5);
    const int rounds = 1 + (int) (rng() % 4);
    for (int r = 0; r < rounds && m.getSize() > 0; ++r)
    {
        const auto at = (size_t) (rng() % m.getSize());
        switch (how (rng))
        {
            case 0: m[at] = (char) (m[at] ^ (char) (1 << (rng() % 8))); break;
            case 1: m[at] = (char) rng(); break;
            // Cuts the message short at a random point but never to nothing: the type byte stays.
            // A 10-byte message with at = 3 keeps 3 bytes.
            case 2: if (at > 0) m.setSize (at); break;
            // Overwrites four bytes at any alignment, hence memcpy. Near the end, where four no
            // longer fit, the round changes nothing.
            case 3: { const auto v = (std::uint32_t) rng(); if (at + 4 <= m.getSize()) std::memcpy ((char*) m.getData() + at, &v, 4); break; }
            // Writes 0x7fffffff or 0x80000000, the largest and smallest signed 32-bit values,
            // where size and index arithmetic is most likely to overflow.
            case 4: { const std::uint32_t v = 0x7fffffffu + (rng() & 1); if (at + 4 <= m.getSize()) std::memcpy ((char*) m.getData() + at, &v, 4); break; }
            default: break; // unchanged this round
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    int seconds = 300;
    std::string plugin = "/usr/lib/vst/MVerb-vst.so";
    unsigned seed = 1;
    bool loadsOnly = false, flood = false;
    std::uint64_t messages = 0;
    for (int i = 1; i < argc; i += 2)
    {
        const std::string a = argv[i];
        if (a == "--loads") { loadsOnly = true; --i; continue; }
        if (a == "--flood") { flood = true; --i; continue; }
        if (i + 1 >= argc) { std::cerr << "usage: tes_pipe_fuzz [--seconds N] [--plugin PATH] [--seed N] [--loads [--flood] [--messages N]]\n"; return 2; }
        if (a == "--seconds") seconds = std::atoi (argv[i + 1]);
        else if (a == "--plugin") plugin = argv[i + 1];
        else if (a == "--messages") messages = std::strtoull (argv[i + 1], nullptr, 10);
        else if (a == "--seed") seed = (unsigned) std::strtoul (argv[i + 1], nullptr, 10);
        else { std::cerr << "usage: tes_pipe_fuzz [--seconds N] [--plugin PATH] [--seed N] [--loads [--flood] [--messages N]]\n"; return 2; }
    }

    std::mt19937 rng (seed);
    const auto end = Clock::now() + std::chrono::seconds (seconds);
    std::uint64_t frames = 0, checks = 0, workers = 0, deaths = 0;
    std::vector<int> typesSent (256);

    while (Clock::now() < end)
    {
        tes::e2e::PrivateHome home ("fuzz");
        auto w = startFuzzWorker (home, plugin);
        ++workers;
        if (w == nullptr)
        {
            std::cerr << "could not start a worker with " << plugin << "\n";
            return 2;
        }

        LoadSeeds seeds;
        if (loadsOnly)
        {
            seeds = loadSeeds (plugin);
            describeSeeds (*w, seeds);
        }
        const auto startKiB = tes::soak::residentKiB (w->pid()).value_or (-1);
        auto nextReport = Clock::now() + std::chrono::seconds (10);
        std::uint64_t loadsSent = 0, loadsAnswered = 0;
        const auto countAnswers = [&w, &loadsAnswered]
        {
            while (auto r = w->receive (0))
                loadsAnswered += r->is (MsgType::LoadResult) ? 1 : 0;
        };

        bool alive = true;
        while (alive && Clock::now() < end && (messages == 0 || loadsSent < messages))
        {
            for (int i = 0; i < 32 && (messages == 0 || loadsSent < messages); ++i)
            {
                auto m = loadsOnly ? loadMessage (seeds, rng) : seedMessage (rng);
                if (! loadsOnly || (rng() & 1) != 0)
                    mutate (m, rng);
                if (m.getSize() == 0)
                    continue;
                if (loadsOnly ? (std::uint8_t) m[0] != toByte (MsgType::LoadPlugin) : leftOut ((std::uint8_t) m[0]))
                    continue;
                loadsSent += loadsOnly ? 1 : 0;
                ++typesSent[(std::uint8_t) m[0]];
                ++frames;
                if (! w->send (m, 20000))
                    break;
            }
            if (loadsOnly)
                countAnswers();
            else
                w->clearBacklog();
            alive = w->send (encodePing()) && w->waitFor (MsgType::Pong, 30000).has_value();
            ++checks;
            if (loadsOnly && ! flood && alive)
            {
                // Keep the loads answered before more are sent: a queue of
                // posted loads is not what this run measures.
                const auto waitUntil = Clock::now() + std::chrono::seconds (60);
                while (loadsAnswered < loadsSent && Clock::now() < waitUntil)
                    if (auto r = w->receive (1000))
                        loadsAnswered += r->is (MsgType::LoadResult) ? 1 : 0;
                alive = loadsAnswered == loadsSent;
            }
            if (loadsOnly && flood && messages != 0 && loadsSent >= messages)
            {
                const auto waitUntil = Clock::now() + std::chrono::seconds (120);
                while (loadsAnswered < loadsSent && Clock::now() < waitUntil)
                    if (auto r = w->receive (1000))
                        loadsAnswered += r->is (MsgType::LoadResult) ? 1 : 0;
                alive = loadsAnswered == loadsSent;
            }
            if (loadsOnly && Clock::now() >= nextReport)
            {
                nextReport += std::chrono::seconds (10);
                std::cout << "  " << loadsSent << " loads sent, " << loadsAnswered << " answered, worker RSS "
                          << tes::soak::residentKiB (w->pid()).value_or (-1) << " KiB (start " << startKiB << ")"
                          << std::endl;
            }
        }

        if (loadsOnly)
            std::cout << "loads: " << loadsSent << " sent, " << loadsAnswered << " answered; worker RSS start "
                      << startKiB << " KiB, end " << tes::soak::residentKiB (w->pid()).value_or (-1) << " KiB, peak "
                      << tes::soak::peakResidentKiB (w->pid()).value_or (-1) << " KiB" << std::endl;
        if (messages != 0 && alive)
            break;

        if (! alive)
        {
            ++deaths;
            const auto st = w->waitForExit (5000);
            std::cout << "worker " << workers << " DIED: " << (st ? st->describe() : juce::String ("stopped answering")) << "\n";
            const auto lines = w->logs();
            for (size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i)
                std::cout << "    " << lines[i] << "\n";
        }
    }

    int types = 0;
    for (const auto n : typesSent)
        types += n > 0 ? 1 : 0;
    std::cout << "pipe fuzz: " << frames << " frames (" << types << " type bytes), " << checks << " ping checks, "
              << workers << " worker(s), " << deaths << " death(s), " << seconds << " s, plugin " << plugin << "\n";
    return deaths == 0 ? 0 : 1;
}
