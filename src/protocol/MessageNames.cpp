/*
 * Turns messages into text for people to read. describe takes the type from byte 0, has typeName
 * name it, adds the size, and then tries one decoder after another until one accepts the message
 * and supplies the details. A message that no decoder accepts still gets its name and size.
 * Neither function changes the message or keeps state between calls.
 */
#include "protocol/MessageNames.h"

#include "protocol/MsgType.h"
#include "protocol/ToCoordinator.h"

namespace tes::sbx
{
// Takes any byte: MsgType has a fixed underlying type, so casting a value without an enumerator is
// well defined and simply matches no case. A new enumerator needs its own case here, or it is
// shown as a number.
juce::String typeName (std::uint8_t type)
{
    switch ((MsgType) type)
    {
        // The labels follow the two groups of MsgType, coordinator messages first, and each text
        // is the enumerator's own spelling.
        case MsgType::LoadPlugin: return "LoadPlugin";
        case MsgType::Ping: return "Ping";
        case MsgType::Prepare: return "Prepare";
        case MsgType::ProcessBlock: return "ProcessBlock";
        case MsgType::OpenEditor: return "OpenEditor";
        case MsgType::CloseEditor: return "CloseEditor";
        case MsgType::SimulateCrash: return "SimulateCrash";
        case MsgType::SimulateHang: return "SimulateHang";
        case MsgType::SetParameter: return "SetParameter";
        case MsgType::GetParameter: return "GetParameter";
        case MsgType::GetState: return "GetState";
        case MsgType::SetState: return "SetState";
        case MsgType::GetParameterList: return "GetParameterList";
        case MsgType::ScanPlugin: return "ScanPlugin";
        case MsgType::UseSharedMemory: return "UseSharedMemory";
        case MsgType::Goodbye: return "Goodbye";
        case MsgType::EditorOnTop: return "EditorOnTop";
        case MsgType::EditorPicture: return "EditorPicture";
        case MsgType::InjectInput: return "InjectInput";
        case MsgType::ShowKeysChip: return "ShowKeysChip";
        case MsgType::MoveEditor: return "MoveEditor";
        case MsgType::RemoteHand: return "RemoteHand";
        case MsgType::EditorScaleMode: return "EditorScaleMode";
        case MsgType::SetEditorSize: return "SetEditorSize";
        case MsgType::FreezeEditor: return "FreezeEditor";
        case MsgType::EditorFingerprint: return "EditorFingerprint";
        case MsgType::BypassState: return "BypassState";
        case MsgType::ReopenEditor: return "ReopenEditor";
        case MsgType::KeysShared: return "KeysShared";
        case MsgType::ResetPlugin: return "ResetPlugin";
        case MsgType::ResetToDefaults: return "ResetToDefaults";
        case MsgType::SetProgram: return "SetProgram";
        case MsgType::PresetShown: return "PresetShown";
        case MsgType::ActorLook: return "ActorLook";
        case MsgType::LoadResult: return "LoadResult";
        case MsgType::Pong: return "Pong";
        case MsgType::Log: return "Log";
        case MsgType::PrepareResult: return "PrepareResult";
        case MsgType::ProcessResult: return "ProcessResult";
        case MsgType::EditorState: return "EditorState";
        case MsgType::ParameterValue: return "ParameterValue";
        case MsgType::State: return "State";
        case MsgType::ParameterList: return "ParameterList";
        case MsgType::ScanResult: return "ScanResult";
        case MsgType::SharedMemoryResult: return "SharedMemoryResult";
        case MsgType::TypingKey: return "TypingKey";
        case MsgType::StateChanged: return "StateChanged";
        case MsgType::Hello: return "Hello";
        case MsgType::SetStateResult: return "SetStateResult";
        case MsgType::LatencyChanged: return "LatencyChanged";
        case MsgType::StateHash: return "StateHash";
        case MsgType::EditorGeometry: return "EditorGeometry";
        case MsgType::RequestKeysShared: return "RequestKeysShared";
        case MsgType::RequestBypass: return "RequestBypass";
        case MsgType::KeyChord: return "KeyChord";
        case MsgType::RequestReset: return "RequestReset";
        case MsgType::ParamGesture: return "ParamGesture";
        case MsgType::PresetPicked: return "PresetPicked";
        case MsgType::ScanningShellPlugin: return "ScanningShellPlugin";
    }
    // Leaving out a default label lets a compiler warn about an enumerator without a case. Byte
    // 141, for example, has no enumerator and gives "type 141".
    return "type " + juce::String ((int) type);
}

juce::String describe (const juce::MemoryBlock& m)
{
    // Byte 0 is read next, so an empty block has to leave here.
    if (m.getSize() == 0)
        return "(empty message)";

    const auto type = static_cast<const std::uint8_t*> (m.getData())[0];
    // The size counts the type byte too, so a lone Ping reads "Ping (1 bytes)".
    auto s = typeName (type) + " (" + juce::String ((int) m.getSize()) + " bytes)";
    const auto yesNo = [] (bool b) { return juce::String (b ? "yes" : "no"); };

    // The first decoder that returns a value ends the chain, so this relies on each one turning
    // down messages of other types. Types without a branch, such as EditorGeometry, keep name and
    // size alone. A message that decodes but fails its own check is still printed and marked
    // INVALID, MALFORMED or BAD SEAL/SIZE, so damage shows up in the output. The sequence number
    // is widened to 64 bits because, as a signed int, values from 2147483648 up would print as
    // negative.
    if (auto v = decodeHello (m))
        s << ": pid " << v->processId << ", pipe \"" << v->pipeName << "\", seal v" << v->sealVersion
          << (v->sealValid() ? " valid" : " INVALID");
    else if (auto l = decodeLog (m))
        s << ": " << l->line;
    else if (auto lr = decodeLoadResult (m))
        s << ": ok " << yesNo (lr->ok) << ", name \"" << lr->pluginName << "\", error \"" << lr->error << "\"";
    else if (auto pr = decodePrepareResult (m))
        s << ": ok " << yesNo (pr->ok) << ", latency " << pr->latencySamples << ", ins " << pr->totalInputChannels
          << ", outs " << pr->totalOutputChannels;
    else if (auto p = decodeProcessResult (m))
        s << ": seq " << (juce::int64) p->seq << ", " << p->processMicros << " us, " << p->numChannels << "x"
          << p->numSamples << ", midi " << (int) p->midi.size() << (p->wellFormed ? "" : " MALFORMED");
    else if (auto st = decodeState (m))
        s << ": size " << st->declaredSize << (st->wellFormed ? ", sealed" : ", BAD SEAL/SIZE");
    else if (auto ssr = decodeSetStateResult (m))
        s << ": ok " << yesNo (ssr->ok) << ", " << ssr->elapsedMs << " ms";
    else if (auto sc = decodeScanResult (m))
        s << ": " << (int) sc->descriptionXmls.size() << " type(s)";
    else if (auto pv = decodeParameterValue (m))
        s << ": #" << pv->index << " = " << pv->value << " of " << pv->parameterCount;
    return s;
}
} // namespace tes::sbx
