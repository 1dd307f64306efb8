#pragma once

// The coordinator's half of the worker protocol: builders for every message
// the DAW sends and readers for every message the worker sends back. Both use
// the worker's own seal and reader code, so the two sides share one layout.

#include "protocol/MsgType.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tes::coord
{
using tes::sbx::MsgType;

struct MidiEvent
{
    int samplePosition = 0;
    std::vector<std::uint8_t> bytes;

    bool operator== (const MidiEvent&) const = default;
};

std::vector<MidiEvent> toMidiEvents (const juce::MidiBuffer& midi);

// Name of a message type ("LoadPlugin", "Hello", ...), or "type <n>".
juce::String typeName (std::uint8_t type);

// ---------------------------------------------------------------------------
// Coordinator -> worker

// A message with only its type byte and the given payload bytes; also how tests
// build unknown or malformed messages.
juce::MemoryBlock encodeRaw (std::uint8_t type, const void* payload = nullptr, std::size_t payloadSize = 0);
juce::MemoryBlock encodeEmpty (MsgType type);

struct ShortSealOptions
{
    int version = 2;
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
juce::MemoryBlock encodePong();
juce::MemoryBlock encodeActorLook (const juce::String& actor, const juce::String& text, int value);

// Appends the 12-byte long seal over everything in the message so far.
void appendLongSeal (juce::MemoryBlock& message);

// ---------------------------------------------------------------------------
// Worker -> coordinator. Each reader returns nothing when the type byte is not
// its type; otherwise it reads with the end-of-message rule (missing numbers 0,
// missing texts empty). Counted parts never allocate beyond the bytes present:
// a count that claims more than the message holds clears wellFormed.

struct Hello
{
    int processId = 0;
    juce::String pipeName;
    bool sealPresent = false;    // 12 bytes with the seal magic follow the name
    int sealVersion = 0;
    bool sealHashMatches = false;
    bool sealValid() const noexcept { return sealPresent && sealHashMatches && sealVersion >= 2; }
};

struct LoadResult
{
    bool ok = false;
    juce::String pluginName;
    juce::String error;
};

struct LogLine
{
    juce::String line;
};

struct PrepareResult
{
    bool ok = false;
    int latencySamples = 0;
    int totalInputChannels = 0;
    int totalOutputChannels = 0;
};

struct ProcessResult
{
    std::uint32_t seq = 0;
    int processMicros = 0;
    int numChannels = 0;
    int numSamples = 0;
    juce::AudioBuffer<float> audio; // empty when the samples are not all there
    std::vector<MidiEvent> midi;
    bool wellFormed = true;
};

struct EditorState
{
    bool open = false;
    bool hasEditor = false;
};

struct ParameterValue
{
    int index = 0;
    float value = 0.0f;
    int parameterCount = 0;
};

// State (135) and StateChanged (140).
struct StateMessage
{
    MsgType type = MsgType::State;
    int declaredSize = 0;
    juce::MemoryBlock state;
    bool sealValid = false;  // a matching long seal ends the message
    bool wellFormed = false; // the seal holds and the size field covers exactly the bytes before it
};

struct ParameterList
{
    std::vector<juce::String> names;
    std::vector<juce::String> ids;
    bool wellFormed = true;
};

struct ScanResult
{
    std::vector<juce::String> descriptionXmls;
    bool wellFormed = true;
};

struct SharedMemoryResult
{
    bool ok = false;
};

struct TypingKey
{
    int key = 0;
    bool on = false;
};

struct SetStateResult
{
    bool ok = false;
    int elapsedMs = 0;
};

struct LatencyChanged
{
    int latencySamples = 0;
};

struct StateHash
{
    std::uint64_t hash = 0;
};

struct EditorGeometry
{
    int windowWidth = 0, windowHeight = 0;
    int contentWidth = 0, contentHeight = 0;
    int physicalWidth = 0, physicalHeight = 0;
    bool settled = false;
    bool hundredPercent = false;
};

struct RequestKeysShared
{
    bool wantShared = false;
};

struct RequestBypass
{
    bool wantBypassed = false;
};

struct KeyChord
{
    int chord = 0;
    int modifiers = 0;
};

struct ParamGesture
{
    int index = 0;
    bool begin = false;
    float value = 0.0f;
    int parameterCount = 0;
};

struct PresetPicked
{
    bool isUser = false;
    int programIndex = 0;
    juce::String name;
    juce::String pluginKey;
    bool shownKnown = false;
    juce::String shownName;
    bool shownIsUser = false;
    bool shownModified = false;
    int shownProgramIndex = 0;
};

struct ScanningShellPlugin
{
    juce::String name;
};

std::optional<Hello> decodeHello (const juce::MemoryBlock& m);
std::optional<LoadResult> decodeLoadResult (const juce::MemoryBlock& m);
std::optional<LogLine> decodeLog (const juce::MemoryBlock& m);
std::optional<PrepareResult> decodePrepareResult (const juce::MemoryBlock& m);
std::optional<ProcessResult> decodeProcessResult (const juce::MemoryBlock& m);
std::optional<EditorState> decodeEditorState (const juce::MemoryBlock& m);
std::optional<ParameterValue> decodeParameterValue (const juce::MemoryBlock& m);
std::optional<StateMessage> decodeState (const juce::MemoryBlock& m); // State or StateChanged
std::optional<ParameterList> decodeParameterList (const juce::MemoryBlock& m);
std::optional<ScanResult> decodeScanResult (const juce::MemoryBlock& m);
std::optional<SharedMemoryResult> decodeSharedMemoryResult (const juce::MemoryBlock& m);
std::optional<TypingKey> decodeTypingKey (const juce::MemoryBlock& m);
std::optional<SetStateResult> decodeSetStateResult (const juce::MemoryBlock& m);
std::optional<LatencyChanged> decodeLatencyChanged (const juce::MemoryBlock& m);
std::optional<StateHash> decodeStateHash (const juce::MemoryBlock& m);
std::optional<EditorGeometry> decodeEditorGeometry (const juce::MemoryBlock& m);
std::optional<RequestKeysShared> decodeRequestKeysShared (const juce::MemoryBlock& m);
std::optional<RequestBypass> decodeRequestBypass (const juce::MemoryBlock& m);
std::optional<KeyChord> decodeKeyChord (const juce::MemoryBlock& m);
bool isRequestReset (const juce::MemoryBlock& m);
std::optional<ParamGesture> decodeParamGesture (const juce::MemoryBlock& m);
std::optional<PresetPicked> decodePresetPicked (const juce::MemoryBlock& m);
std::optional<ScanningShellPlugin> decodeScanningShellPlugin (const juce::MemoryBlock& m);

// One line describing a worker message, for tools and failure output.
juce::String describe (const juce::MemoryBlock& m);
} // namespace tes::coord
