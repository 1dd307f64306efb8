#include "worker/PluginWorker.h"

#include "diagnostics/CrashHandler.h"
#include "hosting/FloatMode.h"
#include "protocol/ToCoordinator.h"
#include "protocol/ToWorker.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace msg = tes::sbx::msg;

namespace
{
template <typename... Fs>
struct Overloaded : Fs...
{
    using Fs::operator()...;
};
template <typename... Fs>
Overloaded (Fs...) -> Overloaded<Fs...>;

// A real fault, so the crash path runs exactly as for a plugin; kept out of
// reach of the undefined-behaviour checker, which would stop it first.
__attribute__ ((noinline, no_sanitize ("undefined"))) void writeThroughNull()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 42;
}
} // namespace

void PluginWorker::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    dispatchMessage (message.getData(), message.getSize(), false);
}

void PluginWorker::handleMessageFromCoordinatorInPlace (void* data, std::size_t size)
{
    // The message lies in the connection's receive buffer, ours until this
    // call returns: nothing is copied before the decoder has seen it.
    dispatchMessage (data, size, true);
}

void PluginWorker::dispatchMessage (const void* data, std::size_t size, bool mayChange)
{
    // JUCE owns this thread, and the plugin's audio runs on it: a stack
    // overflow there must still find a stack to report on. Only the first
    // message sets it up.
    CrashHandler::guaranteeOnThisThread();
    // Every call into the plugin from this thread (blocks, parameters) runs
    // with denormals flushed, as on a DAW's audio thread.
    tes::hosting::keepDenormalsFlushed();

    // Posted steps hold decoded values by value, never a view into message:
    // views (ProcessBlock, SetState, InjectInput) are used inline only.
    std::visit (Overloaded {
        [this] (const msg::LoadPlugin& m)
        {
            coordinatorSeals = m.coordinatorSeals;
            const auto bytes = m.path.getNumBytesAsUTF8() + m.descriptionXml.getNumBytesAsUTF8();
            const auto waiting = loadsWaiting.load();
            if (waiting >= kMostLoadsWaiting || (waiting > 0 && loadBytesWaiting.load() + bytes > kMostLoadBytesWaiting))
            {
                refuseLoadInline (m.path, waiting);
                return;
            }
            openLoadRefusals.reset(); // later refusals are answered after this load
            loadsWaiting.fetch_add (1);
            loadBytesWaiting.fetch_add (bytes);
            postToMessageThread ([this, path = m.path, xml = m.descriptionXml, bytes]
            {
                loadPluginStep (path, xml);
                loadBytesWaiting.fetch_sub (bytes);
                loadsWaiting.fetch_sub (1);
            });
        },
        [this] (const msg::Ping&) { send (tes::sbx::encodePong()); },
        [] (const msg::Pong&) {},
        [this] (const msg::Prepare& m)
        {
            postToMessageThread ([this, m] { prepareStep (m.sampleRate, m.blockSize, m.numChannels); });
        },
        [this, data, mayChange] (const msg::ProcessBlock& m)
        {
            // The block's events go into a buffer this thread keeps from block
            // to block. Its samples are processed where they arrived when they
            // lie there as floats (the connection aligns them), else in a
            // buffer kept like the events'.
            blockMidi.clear();
            m.midi.appendTo (blockMidi);

            const bool inPlace = mayChange && m.audio.complete && m.audio.numChannels <= kChannelsInPlace
                                 && reinterpret_cast<std::uintptr_t> (m.audio.samples) % alignof (float) == 0;
            if (! inPlace)
            {
                m.audio.copyTo (blockAudio);
                processWorker (blockAudio, blockMidi, m.seq);
                return;
            }

            auto* bytes = static_cast<std::uint8_t*> (const_cast<void*> (data));
            auto* samples = reinterpret_cast<float*> (bytes + (m.audio.samples - bytes));
            float* channels[kChannelsInPlace];
            for (int ch = 0; ch < m.audio.numChannels; ++ch)
                channels[ch] = samples + (std::ptrdiff_t) ch * m.audio.numSamples;
            juce::AudioBuffer<float> arrived (channels, m.audio.numChannels, m.audio.numSamples);
            processWorker (arrived, blockMidi, m.seq);
        },
        [this] (const msg::OpenEditor& m)
        {
            postEditorCommand ([this, m] (bool overtaken) { openEditorStep (m.musicalTyping, m.padPassthrough, overtaken); });
        },
        [this] (const msg::CloseEditor&) { postEditorCommand ([this] (bool overtaken) { closeEditorStep (overtaken); }); },
        [this] (const msg::SimulateCrash&)
        {
            wlog ("DEBUG: simulated crash requested - terminating");
            writeThroughNull();
        },
        [this] (const msg::SimulateHang&)
        {
            wlog ("DEBUG: simulated hang armed - will freeze on next ProcessBlock");
            hangArmed = true;
        },
        [this] (const msg::SetParameter& m) { setParameterInline (m.index, m.value); },
        [this] (const msg::GetParameter& m) { getParameterInline (m.index); },
        [this] (const msg::GetState&) { postToMessageThread ([this] { getStateStep(); }); },
        [this] (const msg::SetState& m) { setStateInline (m); },
        [this] (const msg::GetParameterList&) { postToMessageThread ([this] { getParameterListStep(); }); },
        [this] (const msg::ScanPlugin& m)
        {
            if (scanNeedsOwnThread (m.path))
            {
                wlog ("scan: " + m.path + " needs the message thread free while it instantiates (an AUv3?) - describing it from its own thread");
                juce::Thread::launch ([this, path = m.path]
                {
                    CrashHandler::guaranteeOnThisThread();
                    scanPluginStep (path);
                });
            }
            else
            {
                postToMessageThread ([this, path = m.path] { scanPluginStep (path); });
            }
        },
        [this] (const msg::UseSharedMemory& m) { postToMessageThread ([this, name = m.name] { useSharedMemoryStep (name); }); },
        [this] (const msg::Goodbye&)
        {
            goodbyeReceived = true;
            wlog ("coordinator said goodbye (orderly shutdown)");
        },
        [this] (const msg::EditorOnTop& m) { postToMessageThread ([this, m] { editorOnTopStep (m.onTop); }); },
        [this] (const msg::EditorPicture& m) { postToMessageThread ([this, m] { editorPictureStep (m.on); }); },
        [this] (const msg::InjectInput& m) { injectInputInline (m); },
        [this] (const msg::ShowKeysChip& m) { postToMessageThread ([this, m] { showKeysChipStep (m.show); }); },
        [this] (const msg::MoveEditor& m) { postToMessageThread ([this, m] { moveEditorStep (m.x, m.y); }); },
        [this] (const msg::RemoteHand& m) { postToMessageThread ([this, m] { remoteHandStep (m.down, m.holder, m.value); }); },
        [this] (const msg::EditorScaleMode& m) { postToMessageThread ([this, m] { editorScaleModeStep (m.hundredPercent); }); },
        [this] (const msg::SetEditorSize& m) { postToMessageThread ([this, m] { setEditorSizeStep (m.width, m.height, m.hasFlag, m.flag); }); },
        [this] (const msg::FreezeEditor& m) { postToMessageThread ([this, m] { freezeEditorStep (m.frozen, m.reason); }); },
        [this] (const msg::EditorFingerprint& m) { postToMessageThread ([this, m] { editorFingerprintStep (m.on); }); },
        [this] (const msg::BypassState& m) { postToMessageThread ([this, m] { bypassStateStep (m.bypassed); }); },
        [this] (const msg::ReopenEditor&) { postToMessageThread ([this] { reopenEditorStep(); }); },
        [this] (const msg::KeysShared& m) { postToMessageThread ([this, m] { keysSharedStep (m.shared); }); },
        [this] (const msg::ResetPlugin&) { postToMessageThread ([this] { resetPluginStep(); }); },
        [this] (const msg::ResetToDefaults&) { postToMessageThread ([this] { resetToDefaultsStep(); }); },
        [this] (const msg::SetProgram& m) { postToMessageThread ([this, m] { setProgramStep (m.programIndex); }); },
        [this] (const msg::PresetShown& m)
        {
            postToMessageThread ([this, m] { presetShownStep (m.name, m.isUser, m.modified, m.programIndex); });
        },
        [this] (const msg::ActorLook& m) { postToMessageThread ([this, m] { actorLookStep (m.actor, m.text, m.value); }); },
        [this] (const msg::Unknown& m)
        {
            ++unknownCount;
            if (unknownCount % 16 == 1)
                wlog ("UNKNOWN message type from coordinator (#" + juce::String (unknownCount) + ", type=" + juce::String (m.type)
                      + ", bytes=" + juce::String ((juce::int64) m.size) + ") - protocol skew or corrupt stream");
        },
    }, tes::sbx::decodeCoordinatorMessage (data, size, coordinatorSeals));
}

void PluginWorker::refuseLoadInline (const juce::String& path, int waiting)
{
    // The log names the first refusal of a flood and every thousandth after it.
    if (loadsRefused++ % 1000 == 0)
        wlog ("loadPlugin: " + path.substring (0, 256) + " REFUSED - " + juce::String (waiting)
              + " load(s) already waiting (refusal #" + juce::String ((juce::int64) loadsRefused) + ")");

    if (openLoadRefusals != nullptr)
    {
        auto n = openLoadRefusals->count.load();
        while (n >= 0 && ! openLoadRefusals->count.compare_exchange_weak (n, n + 1))
        {
        }
        if (n >= 0)
            return; // answered with the run it joined
    }

    auto run = std::make_shared<LoadRefusals>();
    run->count = 1;
    openLoadRefusals = run;
    postToMessageThread ([this, run]
    {
        const auto n = run->count.exchange (-1);
        for (int i = 0; i < n; ++i)
            send (tes::sbx::encodeLoadResult (false, {}, "refused: too many loads waiting - send it again once one is answered"));
    });
}

// A window made and torn down for each of a burst of opens and closes can keep
// the message thread busy for seconds after the burst: a command that the next
// posted step overtakes skips its work. Only a command directly followed by
// another counts, so a step between them (a resize, a move) still finds the
// window the earlier command left.
void PluginWorker::postEditorCommand (std::function<void (bool overtaken)> step)
{
    auto overtaken = std::make_shared<std::atomic<bool>> (false);
    if (lastPostedEditorCommand != nullptr)
        lastPostedEditorCommand->store (true);
    postToMessageThread ([overtaken, step = std::move (step)] { step (overtaken->load()); });
    lastPostedEditorCommand = std::move (overtaken);
}

void PluginWorker::actorLookStep (const juce::String& actorName, const juce::String& text, int value)
{
    // Both texts come from the coordinator unchecked: each is kept to a length a look needs.
    const auto cut = [this] (const juce::String& s)
    {
        if (s.length() <= kMaxActorLookText)
            return s;
        if (! std::exchange (actorLookCutLogged, true))
            wlog ("ActorLook: an actor or text longer than " + juce::String (kMaxActorLookText)
                  + " characters is cut to that length (logged once)");
        return s.substring (0, kMaxActorLookText);
    };
    const auto actor = cut (actorName);

    if (actorLooks.size() >= kMaxActorLooks && actorLooks.count (actor) == 0)
    {
        const auto oldest = std::min_element (actorLooks.begin(), actorLooks.end(), [] (const auto& a, const auto& b)
                                              { return a.second.setAt < b.second.setAt; });
        actorLooks.erase (oldest);
        if (! std::exchange (actorLooksDropLogged, true))
            wlog ("ActorLook: more than " + juce::String ((int) kMaxActorLooks)
                  + " actors - the looks set longest ago are dropped (logged once)");
    }

    auto& look = actorLooks[actor]; // a new entry starts with value -1
    look.text = cut (text);
    look.value = value;
    look.setAt = ++actorLooksSet;
}
