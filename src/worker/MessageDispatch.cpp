#include "worker/PluginWorker.h"

#include "protocol/CoordinatorMessages.h"
#include "protocol/MessageReader.h"
#include "protocol/MsgType.h"

using tes::sbx::MessageReader;
using tes::sbx::MsgType;

void PluginWorker::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    const auto* data = message.getData();
    const auto size = message.getSize();
    MessageReader in (data, size);
    const auto type = in.readU8();

    switch ((MsgType) type)
    {
        case MsgType::LoadPlugin:
        {
            auto request = tes::sbx::decodeLoadPlugin (data, size);
            coordinatorSeals = request.coordinatorSeals;
            postToMessageThread ([this, path = request.path, xml = request.descriptionXml]
                                 { loadPluginStep (path, xml); });
            return;
        }

        case MsgType::Ping:
        {
            const char pong = (char) tes::sbx::toByte (MsgType::Pong);
            send (juce::MemoryBlock (&pong, 1));
            return;
        }

        case MsgType::Prepare:
        {
            const auto sampleRate = in.readF64();
            const auto blockSize = in.readI32();
            const auto channels = in.readI32();
            postToMessageThread ([this, sampleRate, blockSize, channels]
                                 { prepareStep (sampleRate, blockSize, channels); });
            return;
        }

        case MsgType::ProcessBlock:
        {
            juce::AudioBuffer<float> audio;
            juce::MidiBuffer midi;
            const auto header = tes::sbx::decodeProcessBlock (data, size, audio, midi);
            processWorker (audio, midi, header.seq);
            return;
        }

        case MsgType::OpenEditor:
        {
            const bool typing = in.readBool();
            const bool pads = in.readBool();
            postToMessageThread ([this, typing, pads] { openEditorStep (typing, pads); });
            return;
        }

        case MsgType::CloseEditor:
            postToMessageThread ([this] { closeEditorStep(); });
            return;

        case MsgType::SimulateCrash:
        {
            wlog ("DEBUG: simulated crash requested - terminating");
            // A real fault, so the crash path runs exactly as for a plugin.
            volatile int* volatile nowhere = nullptr;
            *nowhere = 42;
            return;
        }

        case MsgType::SimulateHang:
            wlog ("DEBUG: simulated hang armed - will freeze on next ProcessBlock");
            hangArmed = true;
            return;

        case MsgType::SetParameter:
        {
            const auto index = in.readI32();
            const auto value = in.readF32();
            setParameterInline (index, value);
            return;
        }

        case MsgType::GetParameter:
            getParameterInline (in.readI32());
            return;

        case MsgType::GetState:
            postToMessageThread ([this] { getStateStep(); });
            return;

        case MsgType::SetState:
            setStateInline (message);
            return;

        case MsgType::GetParameterList:
            postToMessageThread ([this] { getParameterListStep(); });
            return;

        case MsgType::ScanPlugin:
        {
            auto path = in.readString();
            if (scanNeedsOwnThread (path))
            {
                wlog ("scan: " + path + " needs the message thread free while it instantiates (an AUv3?) - describing it from its own thread");
                juce::Thread::launch ([this, path] { scanPluginStep (path); });
            }
            else
            {
                postToMessageThread ([this, path] { scanPluginStep (path); });
            }
            return;
        }

        case MsgType::UseSharedMemory:
        {
            auto name = in.readString();
            postToMessageThread ([this, name] { useSharedMemoryStep (name); });
            return;
        }

        case MsgType::Goodbye:
            goodbyeReceived = true;
            wlog ("coordinator said goodbye (orderly shutdown)");
            return;

        case MsgType::EditorOnTop:
        {
            const bool onTop = in.readBool();
            postToMessageThread ([this, onTop] { editorOnTopStep (onTop); });
            return;
        }

        case MsgType::EditorPicture:
        {
            const bool on = in.readBool();
            postToMessageThread ([this, on] { editorPictureStep (on); });
            return;
        }

        case MsgType::InjectInput:
            injectInputInline (message);
            return;

        case MsgType::ShowKeysChip:
        {
            const bool show = in.readBool();
            postToMessageThread ([this, show] { showKeysChipStep (show); });
            return;
        }

        case MsgType::MoveEditor:
        {
            const auto x = in.readF32();
            const auto y = in.readF32();
            postToMessageThread ([this, x, y] { moveEditorStep (x, y); });
            return;
        }

        case MsgType::RemoteHand:
        {
            const bool down = in.readBool();
            auto holder = in.readString();
            const auto value = in.readI32();
            postToMessageThread ([this, down, holder, value] { remoteHandStep (down, holder, value); });
            return;
        }

        case MsgType::EditorScaleMode:
        {
            const bool hundred = in.readBool();
            postToMessageThread ([this, hundred] { editorScaleModeStep (hundred); });
            return;
        }

        case MsgType::SetEditorSize:
        {
            const auto width = in.readI32();
            const auto height = in.readI32();
            const bool hasFlag = in.remaining() > 0;
            const int flag = in.readU8();
            postToMessageThread ([this, width, height, hasFlag, flag]
                                 { setEditorSizeStep (width, height, hasFlag, flag); });
            return;
        }

        case MsgType::FreezeEditor:
        {
            const bool frozen = in.readBool();
            auto reason = in.readString();
            postToMessageThread ([this, frozen, reason] { freezeEditorStep (frozen, reason); });
            return;
        }

        case MsgType::EditorFingerprint:
        {
            const bool on = in.readBool();
            postToMessageThread ([this, on] { editorFingerprintStep (on); });
            return;
        }

        case MsgType::BypassState:
        {
            const bool bypassed = in.readBool();
            postToMessageThread ([this, bypassed] { bypassStateStep (bypassed); });
            return;
        }

        case MsgType::ReopenEditor:
            postToMessageThread ([this] { reopenEditorStep(); });
            return;

        case MsgType::KeysShared:
        {
            const bool shared = in.readBool();
            postToMessageThread ([this, shared] { keysSharedStep (shared); });
            return;
        }

        case MsgType::ResetPlugin:
            postToMessageThread ([this] { resetPluginStep(); });
            return;

        case MsgType::ResetToDefaults:
            postToMessageThread ([this] { resetToDefaultsStep(); });
            return;

        case MsgType::SetProgram:
        {
            const auto program = in.readI32();
            postToMessageThread ([this, program] { setProgramStep (program); });
            return;
        }

        case MsgType::PresetShown:
        {
            auto name = in.readString();
            const bool isUser = in.readBool();
            const bool modified = in.readBool();
            const auto program = in.readI32();
            postToMessageThread ([this, name, isUser, modified, program]
                                 { presetShownStep (name, isUser, modified, program); });
            return;
        }

        case MsgType::Pong:
            return;

        case MsgType::ActorLook:
        {
            auto actor = in.readString();
            auto text = in.readString();
            const auto value = in.readI32();
            postToMessageThread ([this, actor, text, value] { actorLookStep (actor, text, value); });
            return;
        }

        default:
            break;
    }

    ++unknownCount;

    if (unknownCount % 16 == 1)
        wlog ("UNKNOWN message type from coordinator (#" + juce::String (unknownCount) + ", type=" + juce::String ((int) type)
              + ", bytes=" + juce::String ((juce::int64) size) + ") - protocol skew or corrupt stream");
}

void PluginWorker::actorLookStep (const juce::String& actor, const juce::String& text, int value)
{
    auto& look = actorLooks[actor]; // a new entry starts with value -1
    look.text = text;
    look.value = value;
}
