/*
 * Converts coordinator-to-worker messages to bytes and back. decodeCoordinatorMessage reads the
 * type byte and either reads the few fields on the spot or hands the whole message to a decoder of
 * its own, which starts again at byte 0. Audio, MIDI, state and batch bytes are returned as views
 * into the message, so copyTo, appendTo or any other use has to happen while the message still
 * exists. Each encoder writes its fields in the order the decoder reads them; nothing on the wire
 * names a field, so the two sides have to change together. Where a seal is used it goes last, and
 * whether the long one is expected is a flag the caller passes in.
 */
#include "protocol/ToWorker.h"

#include "protocol/MessageReader.h"
#include "protocol/MidiAppend.h"
#include "protocol/Seal.h"
#include "protocol/Writing.h"

#include <cstring>

namespace tes::sbx
{
using detail::build;
using detail::start;
using detail::typeOnly;
using detail::withBool;

namespace
{
// The long seal rule of SetState and InjectInput: the size the payload is read
// to, and the verdict.
std::pair<std::size_t, SealVerdict> longSealed (const void* data, std::size_t size, bool coordinatorSeals) noexcept
{
    // Nothing is checked here, so the payload runs to the last byte of the message.
    if (! coordinatorSeals)
        return { size, SealVerdict::notRequired };
    // The result is the message size without the trailer, and 0 stands for a failed check. A
    // message of 117 bytes with a good 12-byte seal gives 105.
    const auto effective = checkLongSeal (data, size);
    return { effective, effective != 0 ? SealVerdict::matches : SealVerdict::missing };
}
} // namespace

void BlockAudioView::copyTo (juce::AudioBuffer<float>& buffer) const
{
    if (! complete)
    {
        buffer.setSize (0, 0);
        return;
    }

    // The old contents need not be kept or cleared, because every channel is overwritten below.
    // The last argument lets a buffer that is already large enough keep its memory.
    buffer.setSize (numChannels, numSamples, false, false, true);
    const auto bytesPerChannel = (std::size_t) numSamples * sizeof (float);

    // Channels lie one after the other: with 512 samples each takes 2048 bytes, so channel 1
    // starts at offset 2048. Copying bytes avoids reading floats through a pointer that may not be
    // aligned.
    for (int ch = 0; ch < numChannels; ++ch)
        std::memcpy (buffer.getWritePointer (ch), samples + (std::size_t) ch * bytesPerChannel, bytesPerChannel);
}

namespace
{
// The length MidiBuffer::addEvent would store for these bytes (0: dropped).
int midiEventLength (const std::uint8_t* data, int maxBytes)
{
    // Reads a byte without a check, so maxBytes must be at least 1. forEach ensures this by
    // stopping at any record with a smaller size.
    const auto first = (unsigned int) data[0];
    if (first == 0xf0 || first == 0xf7)
    {
        // The search starts behind the first byte, so a leading 0xf7 does not end the event at
        // once. The closing 0xf7 is counted: f0 01 02 f7 90 gives 4. With no closing byte the
        // event takes all maxBytes.
        int i = 1;
        while (i < maxBytes)
            if (data[i++] == 0xf7)
                break;
        return i;
    }
    if (first == 0xff)
    {
        // A lone 0xff has no byte behind it from which a length could be read.
        if (maxBytes == 1)
            return 1;
        const auto var = juce::MidiMessage::readVariableLengthValue (data + 1, maxBytes - 1);
        // The cap keeps a length that claims too much from reaching past the event's own bytes.
        return juce::jmin (maxBytes, var.value + 2 + var.bytesUsed);
    }
    // The status byte fixes the length: 90 3c 64 00 gives 3 and the spare byte is left out, while
    // a cut 90 3c gives 2.
    if (first >= 0x80)
        return juce::jmin (maxBytes, juce::MidiMessage::getMessageLengthFromFirstByte ((std::uint8_t) first));
    // The first byte is below 0x80, so there is no status byte and the event is dropped.
    return 0;
}
} // namespace

void BlockMidiView::appendTo (juce::MidiBuffer& midi) const
{
    // A block's events come in time order, so each one usually belongs at the
    // end: appended there directly, the whole decode stays linear. One out of
    // order takes addEvent's search, which stores it the same way.
    int lastPosition = midi.isEmpty() ? 0 : midi.getLastEventTime();
    forEach ([&midi, &lastPosition] (int position, const std::uint8_t* bytes, int n)
    {
        // Clamped before the comparison, so that the order is judged by the position that will be
        // stored.
        position = juce::jmax (position, 0);
        // Equal positions are not out of order and keep their arrival order. With 10, 20, 15 the
        // last one goes through addEvent, and lastPosition stays 20 because the buffer still ends
        // there.
        if (position < lastPosition)
        {
            midi.addEvent (bytes, n, position);
            return;
        }
        const auto length = midiEventLength (bytes, n);
        // MidiBuffer keeps an event's size in 16 bits, so a longer one cannot be stored.
        if (length <= 0 || length > 0xffff)
            return;
        // Moved only for an event that is really appended; a dropped one must not affect where
        // later events go.
        lastPosition = position;
        appendMidiInOrder (midi, bytes, length, position);
    });
}

// ---------------------------------------------------------------------------
// Decoders

msg::LoadPlugin decodeLoadPlugin (const void* data, std::size_t size)
{
    msg::LoadPlugin r;
    MessageReader in (data, size);
    in.readU8();
    r.path = in.readString();

    // Any byte behind the path counts as a description. An empty text still takes its end byte, so
    // a sealed message without a description arrives with hasDescription true and an empty
    // descriptionXml.
    if (in.remaining() > 0)
    {
        r.hasDescription = true;
        r.descriptionXml = in.readString();
    }

    // The position must be taken after both texts are read, since that is where the seal would
    // begin.
    r.coordinatorSeals = checkShortSeal (data, size, in.position());
    return r;
}

msg::ProcessBlock decodeProcessBlock (const void* data, std::size_t size) noexcept
{
    msg::ProcessBlock m;
    MessageReader in (data, size);
    in.readU8();
    // The fixed header holds seq at byte 1, the channel count at 5 and the sample count at 9, so
    // audio starts at byte 13. A header cut short reads its missing counts as 0 and fails the
    // range check below.
    m.seq = in.readU32();
    const auto numChannels = in.readI32();
    const auto numSamples = in.readI32();

    // 64-bit byte count: 1024 channels x a huge sample count must read as
    // "too short", never wrap around to a small number.
    const bool headerOk = numChannels >= 1 && numChannels <= kMaxBlockChannels && numSamples >= 1;
    const auto needed = headerOk ? (std::uint64_t) numChannels * (std::uint64_t) numSamples * 4u : 0u;

    // A block that is not complete carries no audio; its MIDI count is read
    // straight after the header.
    if (headerOk && needed <= (std::uint64_t) in.remaining())
    {
        // current() has to be taken before skip moves the reader on to the MIDI count.
        m.audio = { in.current(), numChannels, numSamples, true };
        in.skip ((std::size_t) needed);
    }

    // The count is only a claim: forEach also stops when the bytes run out, and a zero or negative
    // count yields no events.
    m.midi.declaredCount = in.readI32();
    m.midi.records = in.current();
    m.midi.size = in.remaining();
    return m;
}

msg::SetState decodeSetState (const void* data, std::size_t n, bool coordinatorSeals)
{
    msg::SetState r;
    r.messageSize = n;
    std::tie (r.effectiveSize, r.seal) = longSealed (data, n, coordinatorSeals);

    // Bounded by the size without the seal, so trailer bytes cannot be read as fields. With a
    // missing seal the reader is empty and size becomes 0.
    MessageReader in (data, r.effectiveSize);
    in.readU8();
    const auto size = in.readU32();

    // The 5 is the type byte plus the size field, added in 64 bits so that a size near the 32-bit
    // limit cannot wrap. With 105 effective bytes a size of 100 is accepted and 101 is refused;
    // spare bytes behind the state are tolerated.
    if (r.effectiveSize != 0 && size <= kLargestState && 5u + (std::uint64_t) size <= r.effectiveSize)
    {
        r.accepted = true;
        r.state = { static_cast<const std::uint8_t*> (data) + 5, size };
        return r;
    }

    // With sealing on, the text names both possible causes; r.seal tells which one it was.
    const juce::String badSize = "a bad size (negative, 256 MB or more, or more than it carries)";
    r.reason = coordinatorSeals ? "no matching seal (cut short mid-write, or out of step) or " + badSize
                                : badSize + " from a DAW that does not seal";
    return r;
}

msg::InjectInput decodeInjectInput (const void* data, std::size_t n, bool coordinatorSeals)
{
    msg::InjectInput r;
    const auto [effective, verdict] = longSealed (data, n, coordinatorSeals);
    r.seal = verdict;

    // A missing seal makes the effective size 0, so flag reads 0 and the batch is empty whatever
    // the message held.
    MessageReader in (data, effective);
    in.readU8();
    r.flag = in.readU8();
    r.batch = { in.current(), in.remaining() };
    if (r.accepted())
    {
        // The stream reads the message's bytes in place without copying them, and is gone before
        // the message can be.
        juce::MemoryInputStream blob (r.batch.data, r.batch.size, false);
        // A blob that cannot be read leaves parsed empty while accepted() stays true, which tells
        // it apart from a missing seal.
        if (collab::InputBatch batch; collab::InputBatch::fromBlob (blob, batch))
            r.parsed = std::move (batch);
    }
    return r;
}

ToWorkerMessage decodeCoordinatorMessage (const void* data, std::size_t size, bool coordinatorSeals)
{
    MessageReader in (data, size);
    const auto type = in.readU8();

    // A type byte that matches no case ends up in Unknown.
    switch ((MsgType) type)
    {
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
        case MsgType::ProcessBlock:      return decodeProcessBlock (data, size);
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
        case MsgType::SetState:          return decodeSetState (data, size, coordinatorSeals);
        case MsgType::GetParameterList:  return msg::GetParameterList {};
        case MsgType::ScanPlugin:        return msg::ScanPlugin { in.readString() };
        case MsgType::UseSharedMemory:   return msg::UseSharedMemory { in.readString() };
        case MsgType::Goodbye:           return msg::Goodbye {};
        case MsgType::EditorOnTop:       return msg::EditorOnTop { in.readBool() };
        case MsgType::EditorPicture:     return msg::EditorPicture { in.readBool() };
        case MsgType::InjectInput:       return decodeInjectInput (data, size, coordinatorSeals);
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
            // Must come before readU8, which uses up the byte. Without a flag readU8 gives 0, so
            // only hasFlag separates a flag of 0 from none.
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
            // The fields behind the name have no fixed offset, so they can only be found by
            // reading in order.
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

    // The size is that of the whole message, type byte included.
    return msg::Unknown { type, size };
}

// ---------------------------------------------------------------------------
// Encoders

juce::MemoryBlock encodeRaw (std::uint8_t type, const void* payload, std::size_t payloadSize)
{
    // The block starts uninitialised, since the type and the payload fill all of it.
    juce::MemoryBlock m (1 + payloadSize, false);
    static_cast<std::uint8_t*> (m.getData())[0] = type;
    // The payload pointer may be null when there is no payload, and memcpy must not be given null
    // even for 0 bytes.
    if (payloadSize > 0)
        std::memcpy (static_cast<std::uint8_t*> (m.getData()) + 1, payload, payloadSize);
    return m;
}

juce::MemoryBlock encodeEmpty (MsgType type) { return typeOnly (type); }

juce::MemoryBlock encodeLoadPlugin (const juce::String& path, const std::optional<juce::String>& descriptionXml,
                                    const std::optional<ShortSealOptions>& seal)
{
    juce::MemoryOutputStream out;
    start (out, MsgType::LoadPlugin);
    out.writeString (path);
    if (descriptionXml.has_value() || seal.has_value())
        out.writeString (descriptionXml.value_or (juce::String()));
    // Written last, because the decoder looks for the seal right behind the texts. Only
    // corruptHash passes a non-zero last argument.
    if (seal.has_value())
        appendShortSeal (out, seal->version, seal->corruptHash ? 0x5a5a5a5au : 0u);
    return out.getMemoryBlock();
}

juce::MemoryBlock encodePing() { return typeOnly (MsgType::Ping); }

juce::MemoryBlock encodePrepare (double sampleRate, int blockSize, int numChannels)
{
    // The 17 bytes are the type, 8 for the double and 4 for each int; the other fixed-size
    // messages count the same way.
    return build (MsgType::Prepare, 17, [&] (auto& out)
    {
        out.writeDouble (sampleRate);
        out.writeInt (blockSize);
        out.writeInt (numChannels);
    });
}

juce::MemoryBlock encodeProcessBlock (std::uint32_t seq, int numChannels, int numSamples,
                                      const float* const* channels, const std::vector<MidiEvent>& midi)
{
    // Counts that are zero or negative, or a null channel array, give no audio bytes. This keeps a
    // negative count from turning into a huge size_t, while the header still carries it as given.
    const auto audioBytes = numChannels > 0 && numSamples > 0 && channels != nullptr
                              ? (std::size_t) numChannels * (std::size_t) numSamples * sizeof (float)
                              : 0;
    // 4 bytes hold the event count, and each record adds 8 for its position and size. One
    // three-byte note makes 4 + 8 + 3 = 15.
    std::size_t midiBytes = 4;
    for (const auto& e : midi)
        midiBytes += 8 + e.bytes.size();

    // The exact total: type, three header ints, audio and MIDI. Two channels of 512 samples with
    // one three-byte note need 1 + 12 + 4096 + 15 = 4124 bytes. A new field must be added here
    // too.
    juce::MemoryBlock block (1 + 12 + audioBytes + midiBytes, false);
    {
        // The stream writes into block from its start and settles the block's final size when
        // destroyed, so this scope has to close before block is returned.
        juce::MemoryOutputStream out (block, false);
        start (out, MsgType::ProcessBlock);
        // The cast keeps all 32 bits, and the decoder reads them back as unsigned.
        out.writeInt ((int) seq);
        out.writeInt (numChannels);
        out.writeInt (numSamples);
        if (audioBytes > 0)
            for (int c = 0; c < numChannels; ++c)
                out.write (channels[c], (std::size_t) numSamples * sizeof (float));
        out.writeInt ((int) midi.size());
        for (const auto& e : midi)
            writeMidiEvent (out, e.samplePosition, e.bytes.data(), (int) e.bytes.size());
    }
    return block;
}

juce::MemoryBlock encodeProcessBlock (std::uint32_t seq, const juce::AudioBuffer<float>& audio, const juce::MidiBuffer& midi)
{
    // A buffer with no channels or no samples still sends its MIDI: the decoder marks the audio
    // incomplete and finds the event count straight behind the header.
    return encodeProcessBlock (seq, audio.getNumChannels(), audio.getNumSamples(), audio.getArrayOfReadPointers(),
                               toMidiEvents (midi));
}

juce::MemoryBlock encodeOpenEditor (bool musicalTyping, bool padPassthrough)
{
    return build (MsgType::OpenEditor, 3, [&] (auto& out)
    {
        out.writeByte (musicalTyping ? 1 : 0);
        out.writeByte (padPassthrough ? 1 : 0);
    });
}

juce::MemoryBlock encodeCloseEditor() { return typeOnly (MsgType::CloseEditor); }
juce::MemoryBlock encodeSimulateCrash() { return typeOnly (MsgType::SimulateCrash); }
juce::MemoryBlock encodeSimulateHang() { return typeOnly (MsgType::SimulateHang); }

juce::MemoryBlock encodeSetParameter (int index, float value)
{
    return build (MsgType::SetParameter, 9, [&] (auto& out)
    {
        out.writeInt (index);
        out.writeFloat (value);
    });
}

juce::MemoryBlock encodeGetParameter (int index)
{
    return build (MsgType::GetParameter, 5, [&] (auto& out) { out.writeInt (index); });
}

juce::MemoryBlock encodeGetState() { return typeOnly (MsgType::GetState); }

void appendLongSeal (juce::MemoryBlock& message)
{
    // Opened in append mode, so writing continues at the end of the message instead of overwriting
    // it from byte 0.
    juce::MemoryOutputStream out (message, true);
    appendLongSeal (out);
}

juce::MemoryBlock encodeSetState (const void* state, std::size_t size, bool seal)
{
    // Reserves room for the seal in either case. The returned block holds only what was written,
    // so an unsealed message is shorter by kSealSize.
    juce::MemoryOutputStream out (1 + 4 + size + kSealSize);
    start (out, MsgType::SetState);
    // Counts the state bytes alone, without the seal.
    out.writeInt ((int) size);
    if (size > 0)
        out.write (state, size);
    if (seal)
        appendLongSeal (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock encodeSetState (const juce::MemoryBlock& state, bool seal)
{
    return encodeSetState (state.getData(), state.getSize(), seal);
}

juce::MemoryBlock encodeGetParameterList() { return typeOnly (MsgType::GetParameterList); }

juce::MemoryBlock encodeScanPlugin (const juce::String& path)
{
    return build (MsgType::ScanPlugin, 256, [&] (auto& out) { out.writeString (path); });
}

juce::MemoryBlock encodeUseSharedMemory (const juce::String& name)
{
    return build (MsgType::UseSharedMemory, 256, [&] (auto& out) { out.writeString (name); });
}

juce::MemoryBlock encodeGoodbye() { return typeOnly (MsgType::Goodbye); }
juce::MemoryBlock encodeEditorOnTop (bool onTop) { return withBool (MsgType::EditorOnTop, onTop); }
juce::MemoryBlock encodeEditorPicture (bool on) { return withBool (MsgType::EditorPicture, on); }

juce::MemoryBlock encodeInjectInput (std::uint8_t flag, const juce::MemoryBlock& batch, bool seal)
{
    // The 2 is the type and flag bytes. No batch length is sent: the decoder takes everything up
    // to the seal, so seal must agree with its coordinatorSeals flag. If the decoder expects no
    // seal, the trailer becomes part of the batch.
    juce::MemoryOutputStream out (2 + batch.getSize() + kSealSize);
    start (out, MsgType::InjectInput);
    out.writeByte ((char) flag);
    out.write (batch.getData(), batch.getSize());
    if (seal)
        appendLongSeal (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock encodeShowKeysChip (bool show) { return withBool (MsgType::ShowKeysChip, show); }

juce::MemoryBlock encodeMoveEditor (float x, float y)
{
    return build (MsgType::MoveEditor, 9, [&] (auto& out)
    {
        out.writeFloat (x);
        out.writeFloat (y);
    });
}

juce::MemoryBlock encodeRemoteHand (bool down, const juce::String& holder, int value)
{
    return build (MsgType::RemoteHand, 256, [&] (auto& out)
    {
        out.writeByte (down ? 1 : 0);
        out.writeString (holder);
        out.writeInt (value);
    });
}

juce::MemoryBlock encodeEditorScaleMode (bool hundredPercent)
{
    return withBool (MsgType::EditorScaleMode, hundredPercent);
}

juce::MemoryBlock encodeSetEditorSize (int width, int height, std::optional<std::uint8_t> flag)
{
    // The flag must stay the last field: the decoder knows it was sent only by a byte being left
    // after the height, 10 bytes in all against 9.
    return build (MsgType::SetEditorSize, 10, [&] (auto& out)
    {
        out.writeInt (width);
        out.writeInt (height);
        if (flag.has_value())
            out.writeByte ((char) *flag);
    });
}

juce::MemoryBlock encodeFreezeEditor (bool frozen, const juce::String& reason)
{
    return build (MsgType::FreezeEditor, 256, [&] (auto& out)
    {
        out.writeByte (frozen ? 1 : 0);
        out.writeString (reason);
    });
}

juce::MemoryBlock encodeEditorFingerprint (bool on) { return withBool (MsgType::EditorFingerprint, on); }
juce::MemoryBlock encodeBypassState (bool bypassed) { return withBool (MsgType::BypassState, bypassed); }
juce::MemoryBlock encodeReopenEditor() { return typeOnly (MsgType::ReopenEditor); }
juce::MemoryBlock encodeKeysShared (bool shared) { return withBool (MsgType::KeysShared, shared); }
juce::MemoryBlock encodeResetPlugin() { return typeOnly (MsgType::ResetPlugin); }
juce::MemoryBlock encodeResetToDefaults() { return typeOnly (MsgType::ResetToDefaults); }

juce::MemoryBlock encodeSetProgram (int programIndex)
{
    return build (MsgType::SetProgram, 5, [&] (auto& out) { out.writeInt (programIndex); });
}

juce::MemoryBlock encodePresetShown (const juce::String& name, bool isUser, bool modified, int programIndex)
{
    return build (MsgType::PresetShown, 256, [&] (auto& out)
    {
        out.writeString (name);
        out.writeByte (isUser ? 1 : 0);
        out.writeByte (modified ? 1 : 0);
        out.writeInt (programIndex);
    });
}

juce::MemoryBlock encodeActorLook (const juce::String& actor, const juce::String& text, int value)
{
    // Two texts follow each other with nothing to tell them apart, so swapping them on one side
    // would go unnoticed by the decoder.
    return build (MsgType::ActorLook, 256, [&] (auto& out)
    {
        out.writeString (actor);
        out.writeString (text);
        out.writeInt (value);
    });
}
} // namespace tes::sbx
