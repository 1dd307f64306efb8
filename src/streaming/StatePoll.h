#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>

class PluginWorker;

// While the editor is open: reads the plugin's state twice a second, sends a
// fingerprint of it (StateHash) on every change and every 2 s, and streams the
// whole state home (StateChanged) once a change has held still for 750 ms.
// Plugins change their state from their own editors without reporting any
// parameter, so this is how the coordinator hears of it. A state whose read
// is slow is polled less often, so that the poll keeps to about 5 % of the
// message thread. Message thread only.
class StatePoll : public juce::Timer
{
public:
    explicit StatePoll (PluginWorker& owner);
    ~StatePoll() override;

    void timerCallback() override;

    // Reads the plugin's state into out; its state hash, 0 without a plugin.
    std::uint64_t hashOf (juce::MemoryBlock& out);

    // Takes the state the plugin has now as already streamed (after a restore).
    void rebaseline();

    // The editor is closing: a change seen and not yet streamed goes home now
    // if the state still differs from the one last streamed or restored.
    void streamPendingChange();

    static constexpr std::uint64_t hashStart = 0x14650fb0739d0383ull;
    static constexpr int periodMs = 500;
    static constexpr std::uint32_t stillMs = 750;
    // The share of the message thread a tick may take, and the longest period
    // that share may ask for.
    static constexpr double tickShare = 0.05;
    static constexpr int longestPeriodMs = 30000;
    // The period for a tick that costs tickMs, given the current period:
    // periodMs while 5 % of it covers a tick, else about twenty ticks' time
    // (in 100 ms steps); a change of less than a fifth keeps the current one.
    static int periodFor (double tickMs, int currentMs) noexcept;

    // 64-bit FNV-1a over the bytes, from hashStart.
    static std::uint64_t stateHash (const void* data, std::size_t size) noexcept;
    // What StateHash carries: for JUCE's VST3 state XML, the hash of the
    // component part alone (the controller's part is left out); else the
    // hash of the whole state.
    static std::uint64_t componentHash (const juce::MemoryBlock& state);

    PluginWorker& worker;
    std::uint64_t lastHash = 0;
    std::uint64_t streamedHash = 0;
    std::uint32_t changedAtMs = 0;
    std::uint64_t snapHash = 0;
    int unchangedTicks = 0;
    int snapChanges = 0;
    bool timingLogged = false;
    // The timer's period now, and what a tick has been costing (slow ticks
    // count at once, fast ones bring it down gradually).
    int currentPeriodMs = periodMs;
    double tickCostMs = 0.0;

private:
    void readState (juce::MemoryBlock& out);
    void streamChanged (std::uint64_t hash, const juce::MemoryBlock& state);
    // Folds one tick's cost into tickCostMs and re-times the timer when its
    // period should change.
    void noteTickCost (double ms);

    double lastReadMs = 0.0;

    // The fingerprint of the state whose hash was fingerprintedHash.
    std::uint64_t fingerprintedHash = 0, fingerprint = 0;
    bool fingerprinted = false;

    JUCE_DECLARE_NON_COPYABLE (StatePoll)
};
