#include "worker/PluginWorker.h"

#include "hosting/HostileInput.h"
#include "hosting/Lv2Bundles.h"
#include "hosting/PluginStateRead.h"
#include "hosting/StateGate.h"
#include "protocol/ToCoordinator.h"
#include "protocol/ToWorker.h"
#include "streaming/StatePollHooks.h"

#include <chrono>

using tes::sbx::MsgType;


void PluginWorker::getStateStep()
{
    juce::MemoryBlock state;

    if (plugin != nullptr)
        tes::hosting::readPluginState (*plugin, state);

    tes::stateGate::noteProduced (state.getData(), state.getSize());
    send (tes::sbx::encodeStateMessage (MsgType::State, state));
}

void PluginWorker::setStateInline (const tes::sbx::msg::SetState& check)
{
    if (! check.accepted)
    {
        wlog ("setState REFUSED: " + juce::String ((juce::int64) check.messageSize) + " bytes - " + check.reason + " - nothing restored");
        postToMessageThread ([this] { send (tes::sbx::encodeSetStateResult (false, 0)); });
        return;
    }

    // Some plugins read their chunk as a C string: a zero byte follows the
    // state without being counted in its size.
    auto state = std::make_shared<juce::MemoryBlock> (check.state.size + 1, true);
    state->copyFrom (check.state.data, 0, check.state.size);

    postToMessageThread ([this, state, size = check.state.size] { restoreStateStep (*state, size); });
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

    // JUCE's VST2 loader believes the counts of a program or bank file; its
    // LV2 host parses the state as Turtle, its others as XML, recursively.
    const bool vst2 = tes::hosting::vst2EffectOf (*plugin) != nullptr;
    const tes::sbx::Vst2Counts counts { plugin->getParameters().size(), plugin->getNumPrograms(), plugin->getCurrentProgram() };
    const bool lv2 = plugin->getPluginDescription().pluginFormatName == "LV2";
    if (const auto problem = vst2  ? tes::sbx::vst2StateProblem (state.getData(), size, counts)
                             : lv2 ? tes::lv2::stateProblem (state.getData(), size)
                                   : tes::sbx::juceXmlStateProblem (state.getData(), size);
        problem.isNotEmpty())
    {
        wlog ("setState REFUSED: " + juce::String ((juce::int64) size) + " bytes - " + problem + " - nothing restored");
        send (tes::sbx::encodeSetStateResult (false, 0));
        return;
    }

    wlog ("setState: restoring " + juce::String ((juce::int64) size)
          + " bytes (parameter stream muted 300 ms - the plugin's per-parameter echoes are not knobs)");
    muteUntil.set (juce::Time::getMillisecondCounter() + muteWindowMs);

    const auto t0 = std::chrono::steady_clock::now();
    bool ok = true;

    try
    {
        // JUCE's VST2 host restores a bank program by program, and an
        // effect's program change is never safe beside a running block:
        // those blocks pass dry instead. A VST3 state may be set while the
        // audio runs.
        std::unique_lock<std::mutex> paused;
        if (vst2)
        {
            paused = pauseAudio();
            if (! paused.owns_lock())
                wlog ("  -> the render thread kept its block for 2 s - restoring without pausing it");
        }
        plugin->setStateInformation (state.getData(), (int) size);
        if (paused.owns_lock())
            paused.unlock();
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
    send (tes::sbx::encodeSetStateResult (ok, elapsed));
}
