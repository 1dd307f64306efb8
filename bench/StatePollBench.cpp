// What one tick of the editor's state poll costs beyond reading the state:
// the state hash of the bytes, and the fingerprint that a changed VST3 state
// pays for (JUCE's state XML parsed, the component part decoded and hashed).

#include "streaming/StatePoll.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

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
} // namespace

BENCHMARK (BM_StatePollStateHash)->Arg (1)->Arg (64)->Arg (1024)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StatePollFingerprint)->Arg (1)->Arg (64)->Arg (1024)->Unit (benchmark::kMicrosecond);
