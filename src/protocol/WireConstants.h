#pragma once

#include <cstddef>
#include <cstdint>

// Every fixed number both ends of the worker pipe must agree on.
namespace tes::sbx
{
// The worker's command-line argument is "--" kHandshakeId ":" <pipe name>;
// JUCE checks the same id when the worker starts.
inline constexpr const char* kHandshakeId = "tes-plugin-sbx-v1";

// ProcessBlock bounds: 1 to kMaxBlockChannels channels, MIDI event records of
// 1 to kMaxMidiEventBytes bytes.
constexpr int kMaxBlockChannels = 1024;
constexpr int kMaxMidiEventBytes = 8192;

// The largest state a SetState may carry (256 MB less one byte).
constexpr std::uint32_t kLargestState = 0x0FFFFFFF;

// Seal trailers: magic "SEAL", then a 64-bit hash (long) or a version and the
// hash's low 32 bits (short); both are 12 bytes.
constexpr std::int32_t kSealMagic = 0x4c414553;
constexpr std::size_t kSealSize = 12;
// No message can be larger than the largest SetState: type byte, size, the
// state and a long seal. A frame claiming more is a damaged stream.
constexpr std::uint32_t kLargestMessage = 1 + 4 + kLargestState + (std::uint32_t) kSealSize;
constexpr std::int32_t kSealVersion = 2;

// The longest shell sub-plugin name ScanningShellPlugin carries, in characters.
constexpr int kMaxShellNameLength = 256;

// JUCE's framing of each message on the pipe (u32 magic, u32 body size) and
// its own 8-byte control bodies, which never reach the protocol layer.
constexpr std::uint32_t kFrameMagic = 0x712baf04u;
constexpr std::size_t kFrameHeaderSize = 8;
// JUCE reads the size as a signed int; anything larger cannot be a real frame.
constexpr std::uint32_t kMaxFrameBody = 0x7fffffffu;
constexpr std::size_t kJuceControlSize = 8;
inline constexpr char kJuceStartBody[] = "__ipc_st";
inline constexpr char kJucePingBody[] = "__ipc_p_";
inline constexpr char kJuceKillBody[] = "__ipc_k_";
} // namespace tes::sbx
