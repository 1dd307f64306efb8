#pragma once

// Shared pieces of the audio, state and parameter tests: one real worker with
// a private HOME and the test plugin, driven over the real pipe.

#include "coordinator/Protocol.h"
#include "coordinator/WorkerProcess.h"
#include "support/PrivateHome.h"
#include "support/WorkerHarness.h"
#include "support/WorkerLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tes::e2e::audio
{
using namespace tes::coord;

// Generous: a loaded CI machine may take seconds for a first plugin load.
inline constexpr int kReplyMs = 20000;

enum class Format
{
    vst3,
    vst2,
    lv2
};

inline const char* formatName (Format f) { return f == Format::vst3 ? "VST3" : f == Format::vst2 ? "VST2" : "LV2"; }

inline std::string fixturePath (Format f)
{
    return std::string (TES_FIXTURES_DIR)
           + (f == Format::vst3 ? "/TesTestPlugin.vst3" : f == Format::vst2 ? "/TesTestPlugin.so" : "/TesTestPlugin.lv2");
}

inline std::string shellPath() { return std::string (TES_FIXTURES_DIR) + "/TesShell.so"; }

// A buffer whose every sample is distinct and exactly halved by the test
// plugin's default gain (0.5), tagged with `tag` so that answers can be told
// apart.
inline juce::AudioBuffer<float> taggedBlock (int channels, int samples, int tag)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, (float) ((tag % 512) + 1) / 1024.0f + (float) (c * samples + i + 1) / 1048576.0f);
    return b;
}

// Whether every sample of `out` is `in` times `gain` (both exact in float).
inline bool samplesEqual (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, float gain,
                          int channels = -1)
{
    if (channels < 0)
        channels = in.getNumChannels();
    if (out.getNumSamples() != in.getNumSamples() || out.getNumChannels() < channels)
        return false;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            if (out.getSample (c, i) != in.getSample (c, i) * gain)
                return false;
    return true;
}

inline MidiEvent noteOn (int position, int channel, int note, int velocity)
{
    return { position, { (std::uint8_t) (0x90 | ((channel - 1) & 15)), (std::uint8_t) (note & 127), (std::uint8_t) velocity } };
}

// TPF_* switches of the test plugin (and any other variables) by name.
using Switches = std::map<std::string, std::string>;

// One worker, its HOME, the test plugin's control file (its switches for the
// next instance, on top of the environment) and the plugin's event log.
class AudioSession
{
public:
    // unset: variables the worker must not inherit nor be given.
    explicit AudioSession (const Switches& tpf = {}, const std::string& tag = "audio",
                           const std::vector<std::string>& unset = {})
        : home (tag)
    {
        control = home.path() / "tpf-control.txt";
        events = home.path() / "tpf-events.txt";
        setControl ("");

        auto options = workerLaunchOptions (home);
        // The settings folder must be the private HOME's.
        options.unsetEnvironment.add ("XDG_CONFIG_HOME");
        // No editor is opened here: run without an X server (JUCE falls back
        // to ":0.0" when DISPLAY is empty, and Xlib ends the process when a
        // server it joined goes away), so no other test's X server matters.
        options.environment["DISPLAY"] = ":65535";
        options.environment["TPF_CONTROL_FILE"] = control.string();
        options.environment["TPF_LOG"] = events.string();
        for (const auto& [k, v] : tpf)
            options.environment[k] = v;
        for (const auto& k : unset)
        {
            options.environment.erase (k);
            options.unsetEnvironment.add (k);
        }
        w = startWorker (options);
    }

    explicit operator bool() const noexcept { return w != nullptr; }
    WorkerProcess& worker() { return *w; }
    WorkerProcess* operator->() { return w.get(); }
    const PrivateHome& privateHome() const noexcept { return home; }

    // Switches read by the next instance the worker creates (KEY=VALUE lines).
    void setControl (const std::string& lines) { std::ofstream (control, std::ios::trunc) << lines; }

    std::string eventLog() const { return readFileBytes (events); }
    bool waitForEvent (const std::string& needle, int timeoutMs = kReplyMs)
    {
        bool found = false;
        waitForFileContaining (events, needle, timeoutMs, &found);
        return found;
    }

    bool send (const juce::MemoryBlock& m) { return w->send (m); }

    // The plugin under a path of this session's own: the cross-process
    // lifecycle lock is named after the path, and tests running in parallel
    // must not wait for each other's loads.
    std::string pluginPath (Format f) { return home.linkPlugin (fixturePath (f)); }
    std::string shellPluginPath() { return home.linkPlugin (shellPath()); }

    std::optional<LoadResult> load (const std::string& path, const std::optional<juce::String>& xml = std::nullopt,
                                    const std::optional<ShortSealOptions>& seal = std::nullopt)
    {
        if (! w->send (encodeLoadPlugin (path, xml, seal)))
            return std::nullopt;
        auto m = w->waitFor (MsgType::LoadResult, kReplyMs);
        return m ? decodeLoadResult (m->data) : std::nullopt;
    }

    // Loads and fails the test unless the plugin is there.
    bool loadOk (Format f, const std::optional<ShortSealOptions>& seal = std::nullopt)
    {
        auto r = load (pluginPath (f), seal ? std::optional<juce::String> (juce::String()) : std::nullopt, seal);
        if (! r || ! r->ok)
        {
            ADD_FAILURE() << "loading " << pluginPath (f) << " failed: " << (r ? r->error : juce::String ("no LoadResult"));
            return false;
        }
        return true;
    }

    std::optional<PrepareResult> prepare (double sampleRate = 48000.0, int blockSize = 64, int channels = 2)
    {
        if (! w->send (encodePrepare (sampleRate, blockSize, channels)))
            return std::nullopt;
        auto m = w->waitFor (MsgType::PrepareResult, kReplyMs);
        return m ? decodePrepareResult (m->data) : std::nullopt;
    }

    std::optional<ProcessResult> process (std::uint32_t seq, const juce::AudioBuffer<float>& audio,
                                          const juce::MidiBuffer& midi = {})
    {
        return processRaw (encodeProcessBlock (seq, audio, midi));
    }

    std::optional<ProcessResult> processRaw (const juce::MemoryBlock& block)
    {
        if (! w->send (block))
            return std::nullopt;
        auto m = w->waitFor (MsgType::ProcessResult, kReplyMs);
        return m ? decodeProcessResult (m->data) : std::nullopt;
    }

    template <typename Decoder>
    auto request (const juce::MemoryBlock& message, MsgType answer, Decoder decoder)
        -> decltype (decoder (std::declval<juce::MemoryBlock>()))
    {
        if (! w->send (message))
            return std::nullopt;
        auto m = w->waitFor (answer, kReplyMs);
        return m ? decoder (m->data) : std::nullopt;
    }

    // The answer for that index: the plugin's own streamed values share the
    // message type and may arrive in between.
    std::optional<ParameterValue> getParameter (int index)
    {
        if (! w->send (encodeGetParameter (index)))
            return std::nullopt;
        auto m = w->waitFor (MsgType::ParameterValue, kReplyMs, [index] (const auto& candidate)
        {
            const auto v = decodeParameterValue (candidate.data);
            return v && v->index == index;
        });
        return m ? decodeParameterValue (m->data) : std::nullopt;
    }

    std::optional<StateMessage> getState() { return request (encodeGetState(), MsgType::State, decodeState); }

    // Every posted step before this one has run once its answer is here
    // (posted steps run in arrival order).
    bool barrier()
    {
        return request (encodeGetParameterList(), MsgType::ParameterList, decodeParameterList).has_value();
    }

    bool waitForLog (const juce::String& needle, int timeoutMs = kReplyMs, std::size_t from = 0)
    {
        return w->waitForLog (needle, timeoutMs, from).has_value();
    }

    std::size_t countLogs (const juce::String& needle, std::size_t from = 0) const
    {
        std::size_t n = 0;
        const auto lines = w->logs();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].contains (needle))
                ++n;
        return n;
    }

private:
    PrivateHome home;
    fs::path control, events;
    std::unique_ptr<WorkerProcess> w;
};
} // namespace tes::e2e::audio
