/*
 * Turns the raw bytes of coordinator messages into typed values. decodeCoordinatorMessage reads
 * the leading type byte and the fields of the small messages, and hands a plugin load to
 * decodeLoadPlugin. For audio blocks and plugin states it returns only a marker;
 * decodeProcessBlock and checkSetState read those payloads from the same bytes. Both compare the
 * announced sizes with the bytes present before using them.
 */
#include "protocol/CoordinatorMessages.h"

#include "protocol/MessageReader.h"
#include "protocol/MsgType.h"
#include "protocol/Seal.h"

#include <cstring>

namespace tes::sbx
{
namespace
{
// This is 268435455, one byte below 256 MB. A negative size read as unsigned is at least
// 0x80000000 and so fails the same test.
constexpr std::uint32_t kLargestState = 0x0FFFFFFF;
} // namespace

LoadPluginRequest decodeLoadPlugin (const void* data, std::size_t size)
{
    LoadPluginRequest r;
    MessageReader in (data, size);
    in.readU8();
    r.path = in.readString();

    // The description is optional, and whatever follows the path is read as one. A seal therefore
    // needs a description string before it.
    if (in.remaining() > 0)
    {
        r.hasDescription = true;
        r.descriptionXml = in.readString();
    }

    // The seal is looked for where the reader stopped, so this has to come after all the fields.
    r.coordinatorSeals = checkShortSeal (data, size, in.position());
    return r;
}

CoordinatorMessage decodeCoordinatorMessage (const void* data, std::size_t size)
{
    MessageReader in (data, size);
    const auto type = in.readU8();

    // Each read moves the reader on, so the reads in a case must stay in the order the fields are
    // sent.
    switch ((MsgType) type)
    {
        // Decoding starts again from the first byte, because decodeLoadPlugin skips the type
        // itself and needs the whole message for the seal.
        case MsgType::LoadPlugin:        return decodeLoadPlugin (data, size);
        case MsgType::Ping:              return msg::Ping {};
        case MsgType::Prepare:
        {
            msg::Prepare m;
            m.sampleRate = in.readF64();
            m.blockSize = in.readI32();
            m.numChannels = in.readI32();
            return m;
        }
        case MsgType::ProcessBlock:      return msg::ProcessBlock {};
        case MsgType::OpenEditor:
        {
            msg::OpenEditor m;
            m.musicalTyping = in.readBool();
            m.padPassthrough = in.readBool();
            return m;
        }
        case MsgType::CloseEditor:       return msg::CloseEditor {};
        case MsgType::SimulateCrash:     return msg::SimulateCrash {};
        case MsgType::SimulateHang:      return msg::SimulateHang {};
        case MsgType::SetParameter:
        {
            msg::SetParameter m;
            m.index = in.readI32();
            m.value = in.readF32();
            return m;
        }
        case MsgType::GetParameter:      return msg::GetParameter { in.readI32() };
        case MsgType::GetState:          return msg::GetState {};
        case MsgType::SetState:          return msg::SetState {};
        case MsgType::GetParameterList:  return msg::GetParameterList {};
        case MsgType::ScanPlugin:        return msg::ScanPlugin { in.readString() };
        case MsgType::UseSharedMemory:   return msg::UseSharedMemory { in.readString() };
        case MsgType::Goodbye:           return msg::Goodbye {};
        case MsgType::EditorOnTop:       return msg::EditorOnTop { in.readBool() };
        case MsgType::EditorPicture:     return msg::EditorPicture { in.readBool() };
        case MsgType::InjectInput:       return msg::InjectInput {};
        case MsgType::ShowKeysChip:      return msg::ShowKeysChip { in.readBool() };
        case MsgType::MoveEditor:
        {
            msg::MoveEditor m;
            m.x = in.readF32();
            m.y = in.readF32();
            return m;
        }
        case MsgType::RemoteHand:
        {
            msg::RemoteHand m;
            m.down = in.readBool();
            m.holder = in.readString();
            m.value = in.readI32();
            return m;
        }
        case MsgType::EditorScaleMode:   return msg::EditorScaleMode { in.readBool() };
        case MsgType::SetEditorSize:
        {
            msg::SetEditorSize m;
            m.width = in.readI32();
            m.height = in.readI32();
            // Asked before the read, which would use up the byte; this tells an absent flag from
            // one sent as 0.
            m.hasFlag = in.remaining() > 0;
            m.flag = in.readU8();
            return m;
        }
        case MsgType::FreezeEditor:
        {
            msg::FreezeEditor m;
            m.frozen = in.readBool();
            m.reason = in.readString();
            return m;
        }
        case MsgType::EditorFingerprint: return msg::EditorFingerprint { in.readBool() };
        case MsgType::BypassState:       return msg::BypassState { in.readBool() };
        case MsgType::ReopenEditor:      return msg::ReopenEditor {};
        case MsgType::KeysShared:        return msg::KeysShared { in.readBool() };
        case MsgType::ResetPlugin:       return msg::ResetPlugin {};
        case MsgType::ResetToDefaults:   return msg::ResetToDefaults {};
        case MsgType::SetProgram:        return msg::SetProgram { in.readI32() };
        case MsgType::PresetShown:
        {
            msg::PresetShown m;
            m.name = in.readString();
            m.isUser = in.readBool();
            m.modified = in.readBool();
            m.programIndex = in.readI32();
            return m;
        }
        case MsgType::Pong:              return msg::Pong {};
        case MsgType::ActorLook:
        {
            msg::ActorLook m;
            m.actor = in.readString();
            m.text = in.readString();
            m.value = in.readI32();
            return m;
        }
        default:
            break;
    }

    // An unknown type is handed back with its number and the message size, so the caller can
    // report it.
    return msg::Unknown { type, size };
}

// The layout is a 13-byte header (type, sequence, channels, samples), the samples of one channel
// after another, then a MIDI count and the events. The header is returned as sent even if the
// audio is refused, so callers must go by the size of the audio buffer.
BlockHeader decodeProcessBlock (const void* data, std::size_t size,
                                juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    BlockHeader h;
    MessageReader in (data, size);
    in.readU8();
    h.seq = in.readU32();
    h.numChannels = in.readI32();
    h.numSamples = in.readI32();

    // The caller's buffer may still hold the events of an earlier block.
    midi.clear();

    // 64-bit byte count: 1024 channels x a huge sample count must read as
    // "too short", never wrap around to a small number.
    const bool headerOk = h.numChannels >= 1 && h.numChannels <= kMaxBlockChannels && h.numSamples >= 1;
    // Two channels of 512 samples need 2 x 512 x 4 = 4096 bytes, which the loop below copies as
    // 2048 per channel.
    const auto needed = headerOk ? (std::uint64_t) h.numChannels * (std::uint64_t) h.numSamples * 4u : 0u;

    if (headerOk && needed <= (std::uint64_t) in.remaining())
    {
        // The old content is neither kept nor cleared, since each sample is overwritten below; the
        // last argument lets the buffer reuse its memory.
        audio.setSize (h.numChannels, h.numSamples, false, false, true);
        const auto bytesPerChannel = (std::size_t) h.numSamples * sizeof (float);

        for (int ch = 0; ch < h.numChannels; ++ch)
        {
            // Copied as bytes, because after a 13-byte header the samples need not be aligned for
            // float access.
            std::memcpy (audio.getWritePointer (ch), in.current(), bytesPerChannel);
            in.skip (bytesPerChannel);
        }
    }
    else
    {
        audio.setSize (0, 0);
    }

    const auto midiCount = in.readI32();

    // A negative count runs no loop, and one that is too large ends at the checks inside.
    for (std::int32_t i = 0; i < midiCount; ++i)
    {
        // Position and length take 4 bytes each.
        if (in.remaining() < 8)
            break;

        const auto position = in.readI32();
        const auto bytes = in.readI32();

        // The next event can be found only through this length, so a bad one ends the list; the
        // events already added are kept.
        if (bytes < 1 || bytes > kMaxMidiEventBytes || (std::size_t) bytes > in.remaining())
            break;

        // A negative position is moved to the start of the block.
        midi.addEvent (in.current(), bytes, juce::jmax (position, 0));
        in.skip ((std::size_t) bytes);
    }

    return h;
}
// Nothing is copied: the result gives the offset and size of the state within data, which must
// stay alive while the caller uses them.
SetStateCheck checkSetState (const void* data, std::size_t n, bool coordinatorSeals)
{
    SetStateCheck r;
    // With seals only the length the seal vouches for counts, and 0 means that none matched.
    // Without them the whole message counts.
    const auto effective = coordinatorSeals ? checkLongSeal (data, n) : n;

    MessageReader in (data, effective);
    in.readU8();
    const auto size = in.readU32();

    // The state follows the type byte and a 4-byte size, so 100 bytes of state need at least 105.
    // The sum is 64-bit and cannot wrap. A size of 0 is accepted, and extra bytes at the end are
    // allowed.
    if (effective != 0 && size <= kLargestState && 5u + (std::uint64_t) size <= effective)
    {
        r.accepted = true;
        r.offset = 5;
        r.size = size;
        return r;
    }

    const juce::String badSize = "a bad size (negative, 256 MB or more, or more than it carries)";
    // A sealed message can fail in either way, and the text names both because the check does not
    // tell them apart.
    r.reason = coordinatorSeals ? "no matching seal (cut short mid-write, or out of step) or " + badSize
                                : badSize + " from a DAW that does not seal";
    return r;
}

} // namespace tes::sbx
