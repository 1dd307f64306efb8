#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <variant>

namespace tes::sbx
{
constexpr int kMaxBlockChannels = 1024;
constexpr int kMaxMidiEventBytes = 8192;

struct LoadPluginRequest
{
    juce::String path;
    juce::String descriptionXml;
    bool hasDescription = false;
    bool coordinatorSeals = false;
};

// Decoded payloads of the coordinator's messages, field by field in wire
// order. Messages whose bytes are checked or read by their own handler
// (ProcessBlock, SetState, InjectInput) carry nothing here.
namespace msg
{
struct Unknown { int type = 0; std::size_t size = 0; };
struct Ping {};
struct Pong {};
struct Prepare { double sampleRate = 0; int blockSize = 0; int numChannels = 0; };
struct ProcessBlock {};
struct OpenEditor { bool musicalTyping = false; bool padPassthrough = false; };
struct CloseEditor {};
struct SimulateCrash {};
struct SimulateHang {};
struct SetParameter { int index = 0; float value = 0; };
struct GetParameter { int index = 0; };
struct GetState {};
struct SetState {};
struct GetParameterList {};
struct ScanPlugin { juce::String path; };
struct UseSharedMemory { juce::String name; };
struct Goodbye {};
struct EditorOnTop { bool onTop = false; };
struct EditorPicture { bool on = false; };
struct InjectInput {};
struct ShowKeysChip { bool show = false; };
struct MoveEditor { float x = 0; float y = 0; };
struct RemoteHand { bool down = false; juce::String holder; int value = 0; };
struct EditorScaleMode { bool hundredPercent = false; };
struct SetEditorSize { int width = 0; int height = 0; bool hasFlag = false; int flag = 0; };
struct FreezeEditor { bool frozen = false; juce::String reason; };
struct EditorFingerprint { bool on = false; };
struct BypassState { bool bypassed = false; };
struct ReopenEditor {};
struct KeysShared { bool shared = false; };
struct ResetPlugin {};
struct ResetToDefaults {};
struct SetProgram { int programIndex = 0; };
struct PresetShown { juce::String name; bool isUser = false; bool modified = false; int programIndex = 0; };
struct ActorLook { juce::String actor; juce::String text; int value = 0; };
} // namespace msg

using CoordinatorMessage = std::variant<
    msg::Unknown, LoadPluginRequest, msg::Ping, msg::Pong, msg::Prepare, msg::ProcessBlock, msg::OpenEditor,
    msg::CloseEditor, msg::SimulateCrash, msg::SimulateHang, msg::SetParameter, msg::GetParameter, msg::GetState,
    msg::SetState, msg::GetParameterList, msg::ScanPlugin, msg::UseSharedMemory, msg::Goodbye, msg::EditorOnTop,
    msg::EditorPicture, msg::InjectInput, msg::ShowKeysChip, msg::MoveEditor, msg::RemoteHand, msg::EditorScaleMode,
    msg::SetEditorSize, msg::FreezeEditor, msg::EditorFingerprint, msg::BypassState, msg::ReopenEditor,
    msg::KeysShared, msg::ResetPlugin, msg::ResetToDefaults, msg::SetProgram, msg::PresetShown, msg::ActorLook>;

// Reads the type byte and the fields of one whole message with the
// end-of-message rule. An empty message is unknown type 0.
CoordinatorMessage decodeCoordinatorMessage (const void* data, std::size_t size);

// The whole LoadPlugin message, type byte included.
LoadPluginRequest decodeLoadPlugin (const void* data, std::size_t size);

struct BlockHeader
{
    std::uint32_t seq = 0;
    int numChannels = 0;
    int numSamples = 0;
};

// Reads a ProcessBlock (type byte included) into audio and midi. The audio
// buffer is left empty when the header is out of range or the samples are
// not all there; MIDI reading stops at the first bad or cut-short event.
// The buffers are resized as needed; nothing is allocated beyond the bytes
// the message really holds.
BlockHeader decodeProcessBlock (const void* data, std::size_t size,
                                juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi);
struct SetStateCheck
{
    bool accepted = false;
    std::size_t offset = 0; // where the state bytes begin
    std::size_t size = 0;
    juce::String reason;    // why it was refused
};

// The SetState gate: seal (while the coordinator seals) and size bounds.
SetStateCheck checkSetState (const void* data, std::size_t size, bool coordinatorSeals);
} // namespace tes::sbx
