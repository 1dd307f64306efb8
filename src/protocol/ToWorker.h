#pragma once

// Messages from the coordinator to the worker: for each type its encoder (the
// coordinator's side) and its decoder (the worker's side), field by field in
// wire order. Decoders read with the end-of-message rule: missing numbers read
// 0, missing texts empty.

#include "protocol/InputBatch.h"
#include "protocol/MidiRecord.h"
#include "protocol/MsgType.h"
#include "protocol/WireConstants.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tes::sbx
{
// Bytes inside the message being handled; valid only while it is.
struct ByteView
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// What a long seal check made of a SetState or InjectInput.
enum class SealVerdict
{
    notRequired, // the coordinator does not seal: the message is taken as it is
    matches,
    missing      // the coordinator seals and the trailer is absent or wrong
};

// The samples of a ProcessBlock, channel after channel, as they lie in the
// message (not necessarily aligned for floats).
struct BlockAudioView
{
    const std::uint8_t* samples = nullptr;
    int numChannels = 0;
    int numSamples = 0;
    bool complete = false; // the header is in range and every sample is there

    // Resizes the buffer to the block and copies the samples in; leaves it
    // empty (0 x 0) when the block is not complete.
    void copyTo (juce::AudioBuffer<float>& buffer) const;
};

// The MIDI event records of a ProcessBlock. Reading stops at the first record
// that is cut short or whose size is outside 1 to kMaxMidiEventBytes.
struct BlockMidiView
{
    const std::uint8_t* records = nullptr;
    std::size_t size = 0;
    std::int32_t declaredCount = 0;

    // fn (int samplePosition, const std::uint8_t* bytes, int size) per good event.
    template <typename Fn>
    void forEach (Fn&& fn) const;

    // Appends every good event, negative positions as 0.
    void appendTo (juce::MidiBuffer& midi) const;
};

// Decoded payloads, one struct per type.
namespace msg
{
struct Unknown { int type = 0; std::size_t size = 0; };
struct LoadPlugin
{
    juce::String path;
    juce::String descriptionXml;
    bool hasDescription = false;
    bool coordinatorSeals = false; // a matching short seal of version 2 or more ends it
};
struct Ping {};
struct Pong {};
struct Prepare { double sampleRate = 0; int blockSize = 0; int numChannels = 0; };
struct ProcessBlock
{
    std::uint32_t seq = 0;
    BlockAudioView audio;
    BlockMidiView midi;
};
struct OpenEditor { bool musicalTyping = false; bool padPassthrough = false; };
struct CloseEditor {};
struct SimulateCrash {};
struct SimulateHang {};
struct SetParameter { int index = 0; float value = 0; };
struct GetParameter { int index = 0; };
struct GetState {};
// The SetState gate: seal (while the coordinator seals) and size bounds.
struct SetState
{
    bool accepted = false;
    std::size_t messageSize = 0;
    std::size_t effectiveSize = 0; // the message without its seal; 0 when the seal is missing
    SealVerdict seal = SealVerdict::notRequired;
    ByteView state;                // the state bytes when accepted
    juce::String reason;           // why it was refused
};
struct GetParameterList {};
struct ScanPlugin { juce::String path; };
struct UseSharedMemory { juce::String name; };
struct Goodbye {};
struct EditorOnTop { bool onTop = false; };
struct EditorPicture { bool on = false; };
struct InjectInput
{
    SealVerdict seal = SealVerdict::notRequired;
    std::uint8_t flag = 0;
    ByteView batch;                // the input batch blob; empty when the seal is missing
    std::optional<collab::InputBatch> parsed; // the batch read from it; empty when refused or unreadable
    bool accepted() const noexcept { return seal != SealVerdict::missing; }
};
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

using LoadPluginRequest = msg::LoadPlugin;

using ToWorkerMessage = std::variant<
    msg::Unknown, msg::LoadPlugin, msg::Ping, msg::Pong, msg::Prepare, msg::ProcessBlock, msg::OpenEditor,
    msg::CloseEditor, msg::SimulateCrash, msg::SimulateHang, msg::SetParameter, msg::GetParameter, msg::GetState,
    msg::SetState, msg::GetParameterList, msg::ScanPlugin, msg::UseSharedMemory, msg::Goodbye, msg::EditorOnTop,
    msg::EditorPicture, msg::InjectInput, msg::ShowKeysChip, msg::MoveEditor, msg::RemoteHand, msg::EditorScaleMode,
    msg::SetEditorSize, msg::FreezeEditor, msg::EditorFingerprint, msg::BypassState, msg::ReopenEditor,
    msg::KeysShared, msg::ResetPlugin, msg::ResetToDefaults, msg::SetProgram, msg::PresetShown, msg::ActorLook>;

// Reads the type byte and the fields of one whole message. coordinatorSeals
// is the worker's flag from the last LoadPlugin: SetState and InjectInput
// must then end in a long seal. An empty message is unknown type 0. Views in
// the result point into data.
ToWorkerMessage decodeCoordinatorMessage (const void* data, std::size_t size, bool coordinatorSeals);

// The single decoders behind it, each taking the whole message, type byte
// included.
msg::LoadPlugin decodeLoadPlugin (const void* data, std::size_t size);
msg::ProcessBlock decodeProcessBlock (const void* data, std::size_t size) noexcept;
msg::SetState decodeSetState (const void* data, std::size_t size, bool coordinatorSeals);
msg::InjectInput decodeInjectInput (const void* data, std::size_t size, bool coordinatorSeals);

// ---------------------------------------------------------------------------
// Encoders, one per type.

// Only the type byte and the given payload bytes; also how tests build unknown
// or malformed messages.
juce::MemoryBlock encodeRaw (std::uint8_t type, const void* payload = nullptr, std::size_t payloadSize = 0);
juce::MemoryBlock encodeEmpty (MsgType type);

struct ShortSealOptions
{
    int version = kSealVersion;
    bool corruptHash = false; // a seal whose hash does not match (tests of the seal check)
};

// str path; str descriptionXml when given; the short seal when given. A sealed
// message always carries descriptionXml (empty when not given): without it the
// worker would read the seal bytes as the description.
juce::MemoryBlock encodeLoadPlugin (const juce::String& path,
                                    const std::optional<juce::String>& descriptionXml = std::nullopt,
                                    const std::optional<ShortSealOptions>& seal = std::nullopt);
juce::MemoryBlock encodePing();
juce::MemoryBlock encodePrepare (double sampleRate, int blockSize, int numChannels);
juce::MemoryBlock encodeProcessBlock (std::uint32_t seq, const juce::AudioBuffer<float>& audio,
                                      const juce::MidiBuffer& midi = {});
// Raw form: channels[c] points at numSamples floats; the header fields are
// written as given, so tests can send headers the worker must reject.
juce::MemoryBlock encodeProcessBlock (std::uint32_t seq, int numChannels, int numSamples,
                                      const float* const* channels, const std::vector<MidiEvent>& midi);
juce::MemoryBlock encodeOpenEditor (bool musicalTyping, bool padPassthrough);
juce::MemoryBlock encodeCloseEditor();
juce::MemoryBlock encodeSimulateCrash();
juce::MemoryBlock encodeSimulateHang();
juce::MemoryBlock encodeSetParameter (int index, float value);
juce::MemoryBlock encodeGetParameter (int index);
juce::MemoryBlock encodeGetState();
// i32 size, the bytes, then a long seal when seal is true.
juce::MemoryBlock encodeSetState (const void* state, std::size_t size, bool seal);
juce::MemoryBlock encodeSetState (const juce::MemoryBlock& state, bool seal);
juce::MemoryBlock encodeGetParameterList();
juce::MemoryBlock encodeScanPlugin (const juce::String& path);
juce::MemoryBlock encodeUseSharedMemory (const juce::String& name);
juce::MemoryBlock encodeGoodbye();
juce::MemoryBlock encodeEditorOnTop (bool onTop);
juce::MemoryBlock encodeEditorPicture (bool on);
// u8 flag, the input batch blob as given, then a long seal when seal is true.
juce::MemoryBlock encodeInjectInput (std::uint8_t flag, const juce::MemoryBlock& batch, bool seal);
juce::MemoryBlock encodeShowKeysChip (bool show);
juce::MemoryBlock encodeMoveEditor (float x, float y);
juce::MemoryBlock encodeRemoteHand (bool down, const juce::String& holder, int value);
juce::MemoryBlock encodeEditorScaleMode (bool hundredPercent);
juce::MemoryBlock encodeSetEditorSize (int width, int height, std::optional<std::uint8_t> flag = std::nullopt);
juce::MemoryBlock encodeFreezeEditor (bool frozen, const juce::String& reason);
juce::MemoryBlock encodeEditorFingerprint (bool on);
juce::MemoryBlock encodeBypassState (bool bypassed);
juce::MemoryBlock encodeReopenEditor();
juce::MemoryBlock encodeKeysShared (bool shared);
juce::MemoryBlock encodeResetPlugin();
juce::MemoryBlock encodeResetToDefaults();
juce::MemoryBlock encodeSetProgram (int programIndex);
juce::MemoryBlock encodePresetShown (const juce::String& name, bool isUser, bool modified, int programIndex);
juce::MemoryBlock encodeActorLook (const juce::String& actor, const juce::String& text, int value);

// Appends the 12-byte long seal over everything in the message so far.
void appendLongSeal (juce::MemoryBlock& message);

// ---------------------------------------------------------------------------

template <typename Fn>
void BlockMidiView::forEach (Fn&& fn) const
{
    const auto* p = records;
    auto left = size;
    const auto readInt = [&p]
    {
        const auto v = (std::int32_t) ((std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8)
                                       | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24));
        p += 4;
        return v;
    };

    for (std::int32_t i = 0; i < declaredCount; ++i)
    {
        if (left < 8)
            break;

        const auto position = readInt();
        const auto bytes = readInt();
        left -= 8;

        if (bytes < 1 || bytes > kMaxMidiEventBytes || (std::size_t) bytes > left)
            break;

        fn ((int) position, p, (int) bytes);
        p += bytes;
        left -= (std::size_t) bytes;
    }
}
} // namespace tes::sbx
