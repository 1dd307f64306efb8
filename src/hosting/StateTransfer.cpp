#include "worker/PluginWorker.h"

#include "hosting/StateGate.h"
#include "protocol/CoordinatorMessages.h"
#include "protocol/Encoders.h"
#include "protocol/MessageReader.h"
#include "protocol/MsgType.h"
#include "protocol/Seal.h"
#include "streaming/StatePollHooks.h"

#include <pluginterfaces/vst2.x/aeffect.h>

#include <chrono>

using tes::sbx::MsgType;

namespace
{
juce::MemoryBlock setStateResult (bool ok, int elapsedMs)
{
    juce::MemoryOutputStream out (6);
    out.writeByte ((char) tes::sbx::toByte (MsgType::SetStateResult));
    out.writeByte (ok ? 1 : 0);
    out.writeInt (elapsedMs);
    return out.getMemoryBlock();
}

// A hosted VST2 plugin's effect, if it is one.
struct EffectFinder : juce::ExtensionsVisitor
{
    void* effect = nullptr;
    void visitVSTClient (const VSTClient& client) override { effect = client.getAEffectPtr(); }
};

constexpr std::int32_t kProgramChunksFlag = 0x20;

// FST declares the flags as long: only the low 32 bits are VST2's.
std::int32_t effectFlags (void* effect)
{
    return (std::int32_t) static_cast<const AEffect*> (effect)->flags;
}
} // namespace

void PluginWorker::getStateStep()
{
    juce::MemoryBlock state;

    if (plugin != nullptr)
    {
        EffectFinder finder;
        plugin->getExtensions (finder);

        if (finder.effect != nullptr && (effectFlags (finder.effect) & kProgramChunksFlag) == 0)
            plugin->getCurrentProgramStateInformation (state);
        else
            plugin->getStateInformation (state);
    }

    tes::stateGate::noteProduced (state.getData(), state.getSize());
    send (tes::sbx::encodeStateMessage (MsgType::State, state));
}

void PluginWorker::setStateInline (const juce::MemoryBlock& message)
{
    const auto check = tes::sbx::checkSetState (message.getData(), message.getSize(), coordinatorSeals);

    if (! check.accepted)
    {
        wlog ("setState REFUSED: " + juce::String ((juce::int64) message.getSize()) + " bytes - " + check.reason + " - nothing restored");
        postToMessageThread ([this] { send (setStateResult (false, 0)); });
        return;
    }

    // Some plugins read their chunk as a C string: a zero byte follows the
    // state without being counted in its size.
    auto state = std::make_shared<juce::MemoryBlock> (check.size + 1, true);
    state->copyFrom (static_cast<const char*> (message.getData()) + check.offset, 0, check.size);

    postToMessageThread ([this, state, size = check.size] { restoreStateStep (*state, size); });
}

void PluginWorker::restoreStateStep (const juce::MemoryBlock& state, std::size_t size)
{
    if (plugin == nullptr)
    {
        wlog ("setState arrived with NO plugin loaded - blob dropped");
        return;
    }

    if (size == 0)
    {
        wlog ("setState arrived with EMPTY/invalid blob - nothing restored (decode guard rejected it, or sender had no state)");
        return;
    }

    wlog ("setState: restoring " + juce::String ((juce::int64) size)
          + " bytes (parameter stream muted 300 ms - the plugin's per-parameter echoes are not knobs)");
    muteUntilMs = juce::Time::getMillisecondCounter() + 300;

    const auto t0 = std::chrono::steady_clock::now();
    bool ok = true;

    try
    {
        plugin->setStateInformation (state.getData(), (int) size);
        tes::statePollRebaseline (*this);
    }
    catch (const std::exception& e)
    {
        ok = false;
        wlog ("plugin THREW in setStateInformation: " + juce::String (e.what()) + " - state NOT restored, plugin keeps defaults");
    }
    catch (...)
    {
        ok = false;
        wlog ("plugin THREW (non-std) in setStateInformation - state NOT restored");
    }

    const auto elapsed = (int) std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - t0).count();
    wlog ("setState done in " + juce::String (elapsed) + " ms" + (ok ? "" : " (NOT applied)"));
    send (setStateResult (ok, elapsed));
}
