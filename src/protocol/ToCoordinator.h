#pragma once

// Messages from the worker to the coordinator: for each type its encoder (the
// worker's side) and its decoder (the coordinator's side), field by field in
// wire order. Each decoder returns nothing when the type byte is not its type;
// otherwise it reads with the end-of-message rule (missing numbers 0, missing
// texts empty). Counted parts never allocate beyond the bytes present: a count
// that claims more than the message holds clears wellFormed.

#include "protocol/MidiRecord.h"
#include "protocol/MsgType.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tes::sbx
{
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
    int key = 0; // -1 for the typing switch itself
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

    bool operator== (const EditorGeometry&) const = default;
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
    float value = 0.0f; // -1 when there is none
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

// ---------------------------------------------------------------------------
// Encoders, one per type.

juce::MemoryBlock encodeLoadResult (bool ok, const juce::String& pluginName, const juce::String& error);
// Pong is also the coordinator's answer to a worker that pings it.
juce::MemoryBlock encodePong();
juce::MemoryBlock encodeLog (const juce::String& line);
// The same layout written into the caller's buffer, for threads that must not
// allocate. The text must hold no 0 byte; `out` needs length + 2 bytes.
// Returns the message's size.
std::size_t writeLog (char* out, const char* text, std::size_t length) noexcept;
juce::MemoryBlock encodePrepareResult (bool ok, int latencySamples, int totalIns, int totalOuts);
juce::MemoryBlock encodeProcessResult (const juce::AudioBuffer<float>& buffer, unsigned int seq,
                                       int processMicros, const juce::MidiBuffer& midi);
juce::MemoryBlock encodeEditorState (bool open, bool hasEditor);
juce::MemoryBlock encodeParameterValue (int index, float value, int parameterCount);
// Type byte, then the writer's body, then a long seal over everything before it.
juce::MemoryBlock sealedMessage (MsgType type, const std::function<void (juce::MemoryOutputStream&)>& writer);
// State or StateChanged: i32 size, the bytes, a long seal.
juce::MemoryBlock encodeStateMessage (MsgType type, const juce::MemoryBlock& state);
// ids are sent only when there are names; a plugin without parameters sends
// the count 0 and nothing else.
juce::MemoryBlock encodeParameterList (const juce::StringArray& names, const juce::StringArray& ids);
juce::MemoryBlock encodeScanResult (const juce::StringArray& descriptionXmls);
juce::MemoryBlock encodeSharedMemoryResult (bool ok);
juce::MemoryBlock encodeTypingKey (int key, bool on);
// i32 processId, str pipeName, a short seal.
juce::MemoryBlock encodeHello (int processId, const juce::String& pipeName);
juce::MemoryBlock encodeSetStateResult (bool ok, int elapsedMs);
juce::MemoryBlock encodeLatencyChanged (int latencySamples);
juce::MemoryBlock encodeStateHash (std::uint64_t hash);
juce::MemoryBlock encodeEditorGeometry (const EditorGeometry& g);
juce::MemoryBlock encodeRequestKeysShared (bool wantShared);
juce::MemoryBlock encodeRequestBypass (bool wantBypassed);
juce::MemoryBlock encodeKeyChord (int chord, int modifiers);
juce::MemoryBlock encodeRequestReset();
juce::MemoryBlock encodeParamGesture (int index, bool begin, float value, int parameterCount);
juce::MemoryBlock encodePresetPicked (const PresetPicked& pick);
// Carries the first kMaxShellNameLength characters of the name.
juce::MemoryBlock encodeScanningShellPlugin (const juce::String& name);

// ---------------------------------------------------------------------------
// Decoders, one per type.

std::optional<Hello> decodeHello (const juce::MemoryBlock& m);
std::optional<LoadResult> decodeLoadResult (const juce::MemoryBlock& m);
bool isPong (const juce::MemoryBlock& m);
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
} // namespace tes::sbx
