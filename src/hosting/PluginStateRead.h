#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tes::hosting
{
// The AEffect behind a hosted VST2 plugin, or nullptr for any other format.
void* vst2EffectOf (juce::AudioPluginInstance& plugin);

// The plugin's state as the coordinator stores it: a VST2 plugin without
// program chunks only has its current program's parameters to give, every
// other plugin its whole state.
void readPluginState (juce::AudioPluginInstance& plugin, juce::MemoryBlock& out);
} // namespace tes::hosting
