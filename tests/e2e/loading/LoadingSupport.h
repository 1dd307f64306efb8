#pragma once

// Shared pieces of the loading and scanning tests: where the test plugins
// are, a worker started for them, a load or scan with everything the worker
// sent meanwhile, the fixture's event log, and a lifecycle lock held by this
// test process (a process other than the worker, as a second DAW process
// would be).

#include "coordinator/WorkerProcess.h"
#include "hosting/PluginLoadLock.h"
#include "support/PrivateHome.h"
#include "support/WorkerHarness.h"
#include "support/WorkerLog.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tes::e2e::loading
{
using namespace tes::coord;

inline constexpr int kReplyTimeoutMs = 20000;

inline std::string fixturesDir() { return TES_FIXTURES_DIR; }
inline std::string vst3Bundle() { return fixturesDir() + "/TesTestPlugin.vst3"; }
inline std::string vst3Binary() { return vst3Bundle() + "/Contents/x86_64-linux/TesTestPlugin.so"; }
inline std::string vst2Plugin() { return fixturesDir() + "/TesTestPlugin.so"; }
inline std::string shellPlugin() { return fixturesDir() + "/TesShell.so"; }

// The shell's sub-plugins, as it lists them; the third name is 300 characters.
inline std::vector<std::string> shellNames()
{
    std::string gamma = "Tes Shell Gamma ";
    while (gamma.size() < 300)
        gamma += (char) ('0' + (gamma.size() - 16) % 10);
    return { "Tes Shell Alpha", "Tes Shell Beta", gamma };
}

// The plugin under a path of this test's own (see linkInto).
inline juce::String privateLink (const PrivateHome& home, const std::string& target, const std::string& name)
{
    return home.linkPlugin (target, name);
}

inline void writeTextFile (const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories (file.parent_path());
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out << text;
}

// A worker for these tests: private HOME, the fixture's switches on top of
// the inherited environment, and no XDG_CONFIG_HOME that could move the
// settings folder away from the private HOME.
inline std::unique_ptr<WorkerProcess> startLoadingWorker (const PrivateHome& home,
                                                          const std::map<juce::String, juce::String>& env = {})
{
    auto options = workerLaunchOptions (home);
    options.unsetEnvironment.add ("XDG_CONFIG_HOME");
    for (const auto& [k, v] : env)
        options.environment[k] = v;
    return startWorker (options);
}

// What one load or scan produced: its result, the messages that came before
// it (Logs excluded) and the Log lines it caused.
struct StepReply
{
    std::optional<Message> result;
    std::vector<Message> before;
    std::vector<juce::String> logs;

    std::vector<juce::String> shellNames() const
    {
        std::vector<juce::String> names;
        for (const auto& m : before)
            if (auto s = decodeScanningShellPlugin (m.data))
                names.push_back (s->name);
        return names;
    }

    bool logged (const juce::String& line) const
    {
        for (const auto& l : logs)
            if (l == line)
                return true;
        return false;
    }

    bool loggedContaining (const juce::String& part) const
    {
        for (const auto& l : logs)
            if (l.contains (part))
                return true;
        return false;
    }

    juce::String firstLogStartingWith (const juce::String& prefix) const
    {
        for (const auto& l : logs)
            if (l.startsWith (prefix))
                return l;
        return {};
    }
};

// Sends a request and reads every message until the first of resultType.
// Replies left over from earlier requests are dropped first.
inline StepReply request (WorkerProcess& w, const juce::MemoryBlock& message, MsgType resultType,
                          int timeoutMs = kReplyTimeoutMs)
{
    StepReply reply;
    w.clearBacklog();
    const auto logsBefore = w.logCount();
    if (! w.send (message))
    {
        ADD_FAILURE() << "send failed";
        return reply;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        auto m = w.receive ((int) left.count());
        if (! m)
            break;
        if (m->is (resultType))
        {
            reply.result = std::move (m);
            break;
        }
        if (! m->is (MsgType::Log))
            reply.before.push_back (std::move (*m));
    }

    const auto all = w.logs();
    reply.logs.assign (all.begin() + (std::ptrdiff_t) std::min (logsBefore, all.size()), all.end());
    if (! reply.result)
        ADD_FAILURE() << "no " << typeName (tes::sbx::toByte (resultType)) << " within " << timeoutMs << " ms";
    return reply;
}

inline StepReply load (WorkerProcess& w, const juce::String& path,
                       const std::optional<juce::String>& descriptionXml = std::nullopt)
{
    return request (w, encodeLoadPlugin (path, descriptionXml), MsgType::LoadResult);
}

inline StepReply scan (WorkerProcess& w, const juce::String& path)
{
    return request (w, encodeScanPlugin (path), MsgType::ScanResult);
}

inline LoadResult loadResultOf (const StepReply& r)
{
    if (r.result)
        if (auto d = decodeLoadResult (r.result->data))
            return *d;
    return { false, "<no LoadResult>", "<no LoadResult>" };
}

inline std::vector<juce::String> scanTextsOf (const StepReply& r)
{
    if (r.result)
        if (auto d = decodeScanResult (r.result->data))
        {
            EXPECT_TRUE (d->wellFormed);
            return d->descriptionXmls;
        }
    return {};
}

// The descriptions of a file, from the worker's own scan.
inline std::vector<juce::String> scanDescriptions (WorkerProcess& w, const juce::String& path)
{
    return scanTextsOf (scan (w, path));
}

inline std::unique_ptr<juce::XmlElement> parseDescription (const juce::String& text)
{
    return juce::parseXML (text);
}

inline juce::String withAttribute (const juce::String& descriptionXml, const char* name, const juce::String& value)
{
    auto xml = juce::parseXML (descriptionXml);
    if (xml == nullptr)
        return {};
    xml->setAttribute (name, value);
    return xml->toString();
}

inline std::optional<PrepareResult> prepare (WorkerProcess& w)
{
    EXPECT_TRUE (w.send (encodePrepare (44100.0, 64, 2)));
    auto m = w.waitFor (MsgType::PrepareResult, kReplyTimeoutMs);
    if (! m)
        return std::nullopt;
    return decodePrepareResult (m->data);
}

// "  -> createPluginInstance took <ms> ms" -> ms, or -1.
inline double creationMs (const juce::String& line)
{
    const juce::String head = "  -> createPluginInstance took ";
    if (! line.startsWith (head) || ! line.endsWith (" ms"))
        return -1.0;
    const auto number = line.substring (head.length(), line.length() - 3);
    if (number.isEmpty() || ! number.containsOnly ("0123456789.e-+"))
        return -1.0;
    return number.getDoubleValue();
}

inline int parameterCount (WorkerProcess& w)
{
    EXPECT_TRUE (w.send (encodeGetParameter (0)));
    auto m = w.waitFor (MsgType::ParameterValue, kReplyTimeoutMs, [] (const auto& candidate)
    {
        const auto v = decodeParameterValue (candidate.data);
        return v && v->index == 0;
    });
    if (! m)
    {
        ADD_FAILURE() << "no ParameterValue";
        return -1;
    }
    return decodeParameterValue (m->data)->parameterCount;
}

// One block of two channels (a ramp and a constant); the answer's audio.
inline juce::AudioBuffer<float> testBlock()
{
    juce::AudioBuffer<float> audio (2, 64);
    for (int i = 0; i < 64; ++i)
    {
        audio.setSample (0, i, (float) i / 64.0f);
        audio.setSample (1, i, 0.75f);
    }
    return audio;
}

inline std::optional<ProcessResult> processTestBlock (WorkerProcess& w, std::uint32_t seq)
{
    EXPECT_TRUE (w.send (encodeProcessBlock (seq, testBlock())));
    auto m = w.waitFor (MsgType::ProcessResult, kReplyTimeoutMs);
    if (! m)
        return std::nullopt;
    return decodeProcessResult (m->data);
}

// Largest difference between the block's audio and the input times gain.
inline float deviationFromGain (const ProcessResult& r, float gain)
{
    const auto in = testBlock();
    if (r.audio.getNumChannels() != in.getNumChannels() || r.audio.getNumSamples() != in.getNumSamples())
        return 1.0e9f;
    float worst = 0.0f;
    for (int c = 0; c < in.getNumChannels(); ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (r.audio.getSample (c, i) - in.getSample (c, i) * gain));
    return worst;
}

// Peak of the outputs of `blocks` blocks of 512 samples: a sine in, or a note
// held from the first block for an instrument.
inline float outputPeak (WorkerProcess& w, int blocks, bool withNote)
{
    float peak = 0.0f;
    for (std::uint32_t seq = 1; seq <= (std::uint32_t) blocks; ++seq)
    {
        juce::AudioBuffer<float> audio (2, 512);
        audio.clear();
        if (! withNote)
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    audio.setSample (ch, i, std::sin ((float) i * 0.05f) * 0.5f);
        juce::MidiBuffer midi;
        if (withNote && seq == 1)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 0);
        EXPECT_TRUE (w.send (encodeProcessBlock (seq, audio, midi)));
        auto m = w.waitFor (MsgType::ProcessResult, kReplyTimeoutMs);
        if (! m)
        {
            ADD_FAILURE() << "no ProcessResult for block " << seq;
            return 0.0f;
        }
        const auto r = decodeProcessResult (m->data);
        EXPECT_TRUE (r && r->wellFormed && r->seq == seq);
        for (int c = 0; r && c < r->audio.getNumChannels(); ++c)
            for (int i = 0; i < r->audio.getNumSamples(); ++i)
            {
                const float s = r->audio.getSample (c, i);
                EXPECT_TRUE (std::isfinite (s));
                peak = std::max (peak, std::abs (s));
            }
    }
    return peak;
}

// Lines of the test plugin's event log (TPF_LOG) that contain needle.
inline int countEvents (const std::filesystem::path& eventLog, const std::string& needle)
{
    std::ifstream in (eventLog);
    std::string line;
    int n = 0;
    while (std::getline (in, line))
        if (line.find (needle) != std::string::npos)
            ++n;
    return n;
}

// "<label>: waited <ms> ms for the plugin lifecycle lock (...)" -> ms, or -1.
inline double waitedMs (const juce::String& line, const juce::String& label)
{
    const auto head = label + ": waited ";
    const juce::String tail = " ms for the plugin lifecycle lock (another process was loading or unloading this plugin)";
    if (! line.startsWith (head) || ! line.endsWith (tail))
        return -1.0;
    return line.substring (head.length(), line.length() - tail.length()).getDoubleValue();
}

// The lifecycle lock of a key, held by this process: the worker is another
// process, so it waits for us exactly as for a second worker. The lock lives
// in the folder the worker of that HOME uses (it inherits XDG_RUNTIME_DIR).
class HeldLifecycleLock
{
public:
    HeldLifecycleLock (const PrivateHome& home, const juce::String& key)
        : lock (tes::sbx::lifecycleLockFolder (std::getenv ("XDG_RUNTIME_DIR"), juce::File (home.settingsDir().string())),
                tes::sbx::PluginLoadLock::lockNameFor (key))
    {
        held = lock.enter (10000);
    }

    bool isHeld() const noexcept { return held; }
    void release()
    {
        if (held)
            lock.exit();
        held = false;
    }

private:
    tes::sbx::LockFile lock;
    bool held = false;
};
} // namespace tes::e2e::loading
