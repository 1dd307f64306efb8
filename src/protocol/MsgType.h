/*
 * Gives the messages on the pipe their numbers. Encoders put toByte of a value in front of the
 * fields, and typeName casts the byte back to switch on it. The numbers are the wire format, so
 * both ends must agree on them, and renumbering one changes what its messages mean to the other
 * end.
 */
#pragma once

#include <cstdint>

namespace tes::sbx
{
// Byte 0 of every message on the coordinator pipe.
enum class MsgType : std::uint8_t
{
    // coordinator -> worker
    LoadPlugin = 1,
    Ping = 2,
    Prepare = 3,
    ProcessBlock = 4,
    OpenEditor = 5,
    CloseEditor = 6,
    SimulateCrash = 7,
    SimulateHang = 8,
    SetParameter = 9,
    GetParameter = 10,
    GetState = 11,
    SetState = 12,
    GetParameterList = 13,
    ScanPlugin = 14,
    UseSharedMemory = 15,
    Goodbye = 16,
    EditorOnTop = 17,
    EditorPicture = 18,
    InjectInput = 19,
    ShowKeysChip = 20,
    MoveEditor = 21,
    RemoteHand = 22,
    EditorScaleMode = 23,
    SetEditorSize = 24,
    FreezeEditor = 25,
    EditorFingerprint = 26,
    BypassState = 27,
    ReopenEditor = 28,
    KeysShared = 29,
    ResetPlugin = 30,
    ResetToDefaults = 31,
    SetProgram = 32,
    PresetShown = 33,
    // Out of sequence: the coordinator sends it although its number lies among the worker's, so
    // the value alone does not tell the direction.
    ActorLook = 154,

    // worker -> coordinator (Pong goes both ways)
    LoadResult = 128,
    Pong = 129,
    Log = 130,
    PrepareResult = 131,
    ProcessResult = 132,
    EditorState = 133,
    ParameterValue = 134,
    State = 135,
    ParameterList = 136,
    ScanResult = 137,
    SharedMemoryResult = 138,
    TypingKey = 139,
    StateChanged = 140,
    // The numbering has gaps: 141, 145 and 146, for example, have no enumerator.
    Hello = 142,
    SetStateResult = 143,
    LatencyChanged = 144,
    StateHash = 147,
    EditorGeometry = 148,
    RequestKeysShared = 153,
    RequestBypass = 155,
    KeyChord = 156,
    RequestReset = 157,
    ParamGesture = 158,
    PresetPicked = 159,
    ScanningShellPlugin = 160,
};

constexpr std::uint8_t toByte (MsgType t) noexcept { return static_cast<std::uint8_t> (t); }
} // namespace tes::sbx
