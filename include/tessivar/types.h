#pragma once

// Plain value types of the host API: no JUCE, no protocol internals.

#include "tessivar/version.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tessivar
{
enum class ErrorCode
{
    none,
    invalidArgument,  // a bad value given by the caller (nothing was sent)
    notLaunched,      // no worker runs (launch first, or it ended)
    launchFailed,     // the worker could not be started
    protocolMismatch, // the worker speaks another protocol version
    timedOut,         // no answer within the time allowed; the worker counts as hung
    workerGone,       // the worker ended (crashed, was killed or quit)
    refused,          // the worker answered with a failure (the message says why)
    busy,             // another call of the same kind is in progress (restart, shutdown)
};

struct Error
{
    ErrorCode code = ErrorCode::none;
    std::string message;
};

// A value or the reason there is none.
template <typename T>
class Result
{
public:
    Result (T v) : state (std::move (v)) {}
    Result (Error e) : state (std::move (e)) {}

    bool ok() const noexcept { return state.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    const T& value() const& { return std::get<0> (state); }
    T& value() & { return std::get<0> (state); }
    T&& value() && { return std::get<0> (std::move (state)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const
    {
        static const Error none;
        return ok() ? none : std::get<1> (state);
    }

private:
    std::variant<T, Error> state;
};

template <>
class Result<void>
{
public:
    Result() = default;
    Result (Error e) : failure (std::move (e)) {}

    bool ok() const noexcept { return failure.code == ErrorCode::none; }
    explicit operator bool() const noexcept { return ok(); }
    const Error& error() const noexcept { return failure; }

private:
    Error failure;
};

using Status = Result<void>;

// One MIDI event of a block: up to 3 bytes inline; longer ones (SysEx) are
// not carried by blocks of this API.
struct MidiEvent
{
    int sampleOffset = 0;
    std::uint8_t size = 0;
    std::uint8_t bytes[3] {};
};

// A block's MIDI, in the caller's own storage. In: events to send. Out: the
// library writes at most `capacity` events and sets `count`; `dropped` says
// how many more the plugin sent.
struct MidiIn
{
    const MidiEvent* events = nullptr;
    int count = 0;
};

struct MidiOut
{
    MidiEvent* events = nullptr;
    int capacity = 0;
    int count = 0;
    int dropped = 0;
};

enum class ProcessStatus
{
    processed,      // the plugin's output is in the caller's buffers
    passedDry,      // the input was copied to the output (no plugin, preparing, restarting)
    deadlineMissed, // no answer in time: the input was copied to the output
    workerGone,     // no worker: the input was copied to the output
};

TESSIVAR_API const char* toString (ProcessStatus) noexcept;

// What a block's answer held besides the samples (the process() that takes
// inputs and outputs apart).
struct BlockReport
{
    int outputChannels = 0; // the channels the plugin answered with (0: no answer)
    int pluginMicros = 0;   // the plugin's own time for the block, in the worker
};

enum class PluginFormat
{
    unknown,
    vst3,
    vst2,
    lv2,
};

struct PluginDescription
{
    std::string name;
    std::string descriptiveName;
    std::string manufacturer;
    std::string version;
    std::string category;
    PluginFormat format = PluginFormat::unknown;
    std::string formatName; // "VST3", "VST", "LV2"
    std::string fileOrIdentifier;
    int uniqueId = 0;
    int deprecatedUid = 0;
    bool isInstrument = false;
    int numInputChannels = 0;
    int numOutputChannels = 0;
    bool hasSharedContainer = false;
    // The description whole, as the worker sent it: give it back to load()
    // to skip the worker's own scan of the file.
    std::string xml;
};

// What LoadPlugin reported.
struct LoadedPlugin
{
    std::string name;
    // From the worker's log of the load; 0 and false when it said nothing.
    int inputChannels = 0, outputChannels = 0;
    bool hasEditor = false, acceptsMidi = false;
};

struct PrepareInfo
{
    int latencySamples = 0;
    int inputChannels = 0;
    int outputChannels = 0;
};

struct ParameterInfo
{
    int index = 0;
    std::string name;
    std::string id;
};

struct EditorState
{
    bool open = false;
    bool hasEditor = false;
};

struct EditorGeometry
{
    int windowWidth = 0, windowHeight = 0;
    int contentWidth = 0, contentHeight = 0;
    int physicalWidth = 0, physicalHeight = 0;
    bool settled = false;
    bool hundredPercent = false;
};

struct PresetPick
{
    bool isUser = false;
    int programIndex = 0;
    std::string name;
    std::string pluginKey;
    // What the worker showed when the pick was made.
    bool shownKnown = false;
    std::string shownName;
    bool shownIsUser = false;
    bool shownModified = false;
    int shownProgramIndex = 0;
};

struct ExitInfo
{
    bool signalled = false;
    int value = 0;           // exit code, or the signal number when signalled
    bool expected = false;   // after shutdown() or kill() of this side
    std::string crashReport; // paths, empty when none was left
    std::string minidump;
};

// How long each step of shutdown() took, in milliseconds (-1: not reached).
struct ShutdownReport
{
    ExitInfo exit;
    int goodbyeMs = -1, closeMs = -1, waitMs = -1, killMs = -1;
    bool killed = false;
    int totalMs = 0;
};

// What process() returned so far, the answers that came after their
// block's deadline (dropped, never taken for a later block) and the restarts.
struct BlockCounters
{
    std::uint64_t processed = 0, passedDry = 0, deadlineMissed = 0, workerGone = 0;
    std::uint64_t lateAnswersDropped = 0;
    int restarts = 0;
};

struct RestartReport
{
    bool ok = false;
    std::string reason;        // what ended the worker: a crash, a hang
    ExitInfo previousExit;
    int blocksPassedDry = 0;   // process() calls answered dry meanwhile
    int parametersRestored = 0;
    bool stateRestored = false;
    int elapsedMs = 0;
    Error error;               // when ok is false
};
} // namespace tessivar
