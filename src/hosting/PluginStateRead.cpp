/*
 * Reads a plugin's state either as the current program's or as the whole plugin's, depending on a
 * flag of its VST2 effect. A visitor fetches that effect; for other formats it stays null and the
 * whole state is read.
 */
#include "hosting/PluginStateRead.h"

#include <pluginterfaces/vst2.x/aeffect.h>

#include <cstdint>

namespace tes::hosting
{
namespace
{
struct EffectFinder : juce::ExtensionsVisitor
{
    void* effect = nullptr;
    void visitVSTClient (const VSTClient& client) override { effect = client.getAEffectPtr(); }
};

constexpr std::int32_t kProgramChunksFlag = 0x20;
} // namespace

void* vst2EffectOf (juce::AudioPluginInstance& plugin)
{
    EffectFinder finder;
    plugin.getExtensions (finder);
    return finder.effect;
}

// Flags 0x21 contain 0x20, so the whole state is read; 0x01 gives the current program only.
void readPluginState (juce::AudioPluginInstance& plugin, juce::MemoryBlock& out)
{
    // FST declares the flags as long: only the low 32 bits are VST2's.
    if (auto* effect = vst2EffectOf (plugin);
        effect != nullptr && ((std::int32_t) static_cast<const AEffect*> (effect)->flags & kProgramChunksFlag) == 0)
        plugin.getCurrentProgramStateInformation (out);
    else
        plugin.getStateInformation (out);
}
} // namespace tes::hosting
