/*
 * Translates between the coordinator's values and the byte messages exchanged with a worker. Each
 * message is one type byte followed by its fields in a fixed order, and some carry a seal at the
 * end. Encoders write the type through start, build or encodeRaw and then append fields; decoders
 * check the type first and return nothing for another type. Decoders of variable-length data check
 * counts against the bytes left, and several report damage in wellFormed while keeping what was
 * read. The order of writes and reads is the wire format, so a field can't be moved on one side
 * alone.
 */
#include "coordinator/CoordinatorMessages.h"

#include "protocol/MessageReader.h"
#include "protocol/Seal.h"

#include <cstring>

namespace tes::coord
{
using tes::sbx::MessageReader;
using tes::sbx::toByte;

namespace
{
// Used directly by encoders that need the stream afterwards, for a seal or a presized buffer; the
// simpler ones go through build.
juce::MemoryOutputStream& start (juce::MemoryOutputStream& out, MsgType type)
{
    out.writeByte ((char) toByte (type));
    return out;
}

// The type byte is already in the stream when body runs, so body writes the payload only. The
// stream is local, and the result is a copy of its bytes.
template <typename Fn>
juce::MemoryBlock build (MsgType type, Fn&& body)
{
    juce::MemoryOutputStream out;
    start (out, type);
    body (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock withU8 (MsgType type, std::uint8_t v)
{
    return build (type, [v] (auto& out) { out.writeByte ((char) v); });
}

// An empty message gives 0, which can't be told from a type byte of 0, so callers that must know
// test the size as well.
std::uint8_t typeOf (const juce::MemoryBlock& m)
{
    return m.getSize() > 0 ? static_cast<const std::uint8_t*> (m.getData())[0] : 0;
}

// Reader positioned after the type byte, or nothing when the type differs.
std::optional<MessageReader> payload (const juce::MemoryBlock& m, MsgType type)
{
    if (m.getSize() == 0 || typeOf (m) != toByte (type))
        return std::nullopt;
    MessageReader r (m.getData(), m.getSize());
    // Steps over the type byte. The reader still spans the whole message, so its position counts
    // from the type byte; decodeHello relies on that for the range it hashes.
    r.readU8();
    return r;
}

// Reads one MIDI event record; false when its bytes are not all there.
bool readMidiEvent (MessageReader& r, MidiEvent& e)
{
    // A record opens with two 32-bit integers, position and size, hence 8 bytes before either is
    // read.
    if (r.remaining() < 8)
        return false;
    e.samplePosition = r.readI32();
    const auto size = r.readI32();
    // Checked before the copy: a size of 3 with 2 bytes left is refused, and nothing past the
    // message is touched. On failure e may already hold the position, so the caller should drop
    // it.
    if (size < 0 || (std::size_t) size > r.remaining())
        return false;
    e.bytes.assign (r.current(), r.current() + size);
    r.skip ((std::size_t) size);
    return true;
}

// Reads count strings, never more than the bytes left can hold (each takes at
// least its 0 byte).
bool readStrings (MessageReader& r, std::int32_t count, std::vector<juce::String>& out)
{
    // Refusing an impossible count here also keeps reserve from asking for memory on the word of a
    // damaged message: a count of 1000000 with 20 bytes left stops at this line.
    if (count < 0 || (std::size_t) count > r.remaining())
        return false;
    out.reserve ((std::size_t) count);
    for (std::int32_t i = 0; i < count; ++i)
    {
        // The first check allows for the shortest strings only; longer ones can use up the bytes
        // early. Strings read until then stay in out.
        if (r.remaining() == 0)
            return false;
        out.push_back (r.readString());
    }
    return true;
}
} // namespace

// Copies each event's bytes, since the iterator's data pointer leads into the MidiBuffer and the
// events may outlive it.
std::vector<MidiEvent> toMidiEvents (const juce::MidiBuffer& midi)
{
    std::vector<MidiEvent> events;
    for (const auto meta : midi)
        events.push_back ({ meta.samplePosition, std::vector<std::uint8_t> (meta.data, meta.data + meta.numBytes) });
    return events;
}

juce::String typeName (std::uint8_t type)
{
    // There is no default case, which lets a compiler warn when a new MsgType has no name here. A
    // byte that matches no case falls through to the number below, so 250 would read "type 250" if
    // no type had that value.
    switch ((MsgType) type)
    {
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
    return "type " + juce::String ((int) type);
}

// ---------------------------------------------------------------------------

juce::MemoryBlock encodeRaw (std::uint8_t type, const void* payloadBytes, std::size_t payloadSize)
{
    // The block starts uninitialised, as the type byte and the copy below fill all of it.
    juce::MemoryBlock m (1 + payloadSize, false);
    static_cast<std::uint8_t*> (m.getData())[0] = type;
    // An empty payload may come with a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (payloadSize > 0)
        std::memcpy (static_cast<std::uint8_t*> (m.getData()) + 1, payloadBytes, payloadSize);
    return m;
}

juce::MemoryBlock encodeEmpty (MsgType type)
{
    return encodeRaw (toByte (type));
}

// Three layouts are possible: the path alone, path and description, or path, description and a
// short seal of magic, version and hash. The strings have no fixed length, so the parts are told
// apart only by their order.
juce::MemoryBlock encodeLoadPlugin (const juce::String& path, const std::optional<juce::String>& descriptionXml,
                                    const std::optional<ShortSealOptions>& seal)
{
    juce::MemoryOutputStream out;
    start (out, MsgType::LoadPlugin);
    out.writeString (path);
    // With a seal but no description, an empty string holds the description's place; otherwise the
    // seal would stand where the description belongs.
    if (descriptionXml.has_value() || seal.has_value())
        out.writeString (descriptionXml.value_or (juce::String()));
    if (seal.has_value())
    {
        // The hash covers everything written so far, type byte included, so it has to be taken
        // before the first seal field is written.
        const auto h = tes::sbx::sealHash (out.getData(), out.getDataSize());
        auto low = (std::uint32_t) (h & 0xffffffffu);
        // XOR with a nonzero constant changes the value whatever it was, so the hash sent is
        // certain to differ from the real one.
        if (seal->corruptHash)
            low ^= 0x5a5a5a5au;
        out.writeInt (tes::sbx::kSealMagic);
        out.writeInt (seal->version);
        out.writeInt ((int) low);
    }
    return out.getMemoryBlock();
}

juce::MemoryBlock encodePing() { return encodeEmpty (MsgType::Ping); }

// The message is always 17 bytes: the type, an 8-byte double and two 4-byte integers.
juce::MemoryBlock encodePrepare (double sampleRate, int blockSize, int numChannels)
{
    return build (MsgType::Prepare, [&] (auto& out)
    {
        out.writeDouble (sampleRate);
        out.writeInt (blockSize);
        out.writeInt (numChannels);
    });
}

juce::MemoryBlock encodeProcessBlock (std::uint32_t seq, int numChannels, int numSamples,
                                      const float* const* channels, const std::vector<MidiEvent>& midi)
{
    // The factors are widened to size_t before multiplying, so the product isn't formed in int. No
    // channels, no samples or a null channel table all mean no audio bytes.
    const auto audioBytes = numChannels > 0 && numSamples > 0 && channels != nullptr
                              ? (std::size_t) numChannels * (std::size_t) numSamples * sizeof (float)
                              : 0;
    // 4 bytes for the event count, then 8 for each event's position and size on top of its data.
    std::size_t midiBytes = 4;
    for (const auto& e : midi)
        midiBytes += 8 + e.bytes.size();

    // The 12 bytes are seq, channel count and sample count. Two channels of 64 samples and one
    // 3-byte event make 1 + 12 + 512 + 4 + 11 = 540 bytes.
    juce::MemoryBlock block (1 + 12 + audioBytes + midiBytes, false);
    {
        // Writes from the start of the block rather than appending. The inner scope matters: the
        // stream may enlarge the block while writing and trims it to the written size when
        // destroyed, which must happen before the block is returned.
        juce::MemoryOutputStream out (block, false);
        start (out, MsgType::ProcessBlock);
        out.writeInt ((int) seq);
        out.writeInt (numChannels);
        out.writeInt (numSamples);
        // Channels go out one after another, not interleaved, the same layout decodeProcessResult
        // reads back.
        if (audioBytes > 0)
            for (int c = 0; c < numChannels; ++c)
                out.write (channels[c], (std::size_t) numSamples * sizeof (float));
        out.writeInt ((int) midi.size());
        for (const auto& e : midi)
        {
            out.writeInt (e.samplePosition);
            out.writeInt ((int) e.bytes.size());
            out.write (e.bytes.data(), e.bytes.size());
        }
    }
    return block;
}

// Flattens the JUCE buffers and passes them to the overload above, so both forms give the same
// bytes. The temporary event list lives until that call returns.
juce::MemoryBlock encodeProcessBlock (std::uint32_t seq, const juce::AudioBuffer<float>& audio, const juce::MidiBuffer& midi)
{
    return encodeProcessBlock (seq, audio.getNumChannels(), audio.getNumSamples(), audio.getArrayOfReadPointers(),
                               toMidiEvents (midi));
}

juce::MemoryBlock encodeOpenEditor (bool musicalTyping, bool padPassthrough)
{
    return build (MsgType::OpenEditor, [&] (auto& out)
    {
        out.writeByte (musicalTyping ? 1 : 0);
        out.writeByte (padPassthrough ? 1 : 0);
    });
}

juce::MemoryBlock encodeCloseEditor() { return encodeEmpty (MsgType::CloseEditor); }
juce::MemoryBlock encodeSimulateCrash() { return encodeEmpty (MsgType::SimulateCrash); }
juce::MemoryBlock encodeSimulateHang() { return encodeEmpty (MsgType::SimulateHang); }

juce::MemoryBlock encodeSetParameter (int index, float value)
{
    return build (MsgType::SetParameter, [&] (auto& out)
    {
        out.writeInt (index);
        out.writeFloat (value);
    });
}

juce::MemoryBlock encodeGetParameter (int index)
{
    return build (MsgType::GetParameter, [&] (auto& out) { out.writeInt (index); });
}

juce::MemoryBlock encodeGetState() { return encodeEmpty (MsgType::GetState); }

void appendLongSeal (juce::MemoryBlock& message)
{
    // The true makes the stream continue after the existing content; false would overwrite the
    // message from its type byte on.
    juce::MemoryOutputStream out (message, true);
    // The qualified name is needed: a plain appendLongSeal would find this function, which takes a
    // block and not a stream.
    tes::sbx::appendLongSeal (out);
}

juce::MemoryBlock encodeSetState (const void* state, std::size_t size, bool seal)
{
    // Room for the type byte, the 4-byte size, the state and a seal. This is only a starting
    // capacity; an unsealed message comes out shorter.
    juce::MemoryOutputStream out (1 + 4 + size + tes::sbx::kSealSize);
    start (out, MsgType::SetState);
    out.writeInt ((int) size);
    // An empty state may have a null pointer; its message still carries the size field, as 0.
    if (size > 0)
        out.write (state, size);
    // The seal goes last, after the size and the state. It isn't counted in the size field, which
    // covers the state alone.
    if (seal)
        tes::sbx::appendLongSeal (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock encodeSetState (const juce::MemoryBlock& state, bool seal)
{
    return encodeSetState (state.getData(), state.getSize(), seal);
}

juce::MemoryBlock encodeGetParameterList() { return encodeEmpty (MsgType::GetParameterList); }

juce::MemoryBlock encodeScanPlugin (const juce::String& path)
{
    return build (MsgType::ScanPlugin, [&] (auto& out) { out.writeString (path); });
}

juce::MemoryBlock encodeUseSharedMemory (const juce::String& name)
{
    return build (MsgType::UseSharedMemory, [&] (auto& out) { out.writeString (name); });
}

juce::MemoryBlock encodeGoodbye() { return encodeEmpty (MsgType::Goodbye); }
juce::MemoryBlock encodeEditorOnTop (bool onTop) { return withU8 (MsgType::EditorOnTop, onTop ? 1 : 0); }
juce::MemoryBlock encodeEditorPicture (bool on) { return withU8 (MsgType::EditorPicture, on ? 1 : 0); }

// The batch has no length field of its own: it runs from the third byte to the seal, or to the end
// of the message when there is none.
juce::MemoryBlock encodeInjectInput (std::uint8_t flag, const juce::MemoryBlock& batch, bool seal)
{
    // The 2 stands for the type byte and the flag.
    juce::MemoryOutputStream out (2 + batch.getSize() + tes::sbx::kSealSize);
    start (out, MsgType::InjectInput);
    out.writeByte ((char) flag);
    out.write (batch.getData(), batch.getSize());
    if (seal)
        tes::sbx::appendLongSeal (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock encodeShowKeysChip (bool show) { return withU8 (MsgType::ShowKeysChip, show ? 1 : 0); }

juce::MemoryBlock encodeMoveEditor (float x, float y)
{
    return build (MsgType::MoveEditor, [&] (auto& out)
    {
        out.writeFloat (x);
        out.writeFloat (y);
    });
}

// The string ends at its 0 byte, so value has no fixed offset: with holder "ab" it starts at byte
// 5, after the type, the flag and three string bytes.
juce::MemoryBlock encodeRemoteHand (bool down, const juce::String& holder, int value)
{
    return build (MsgType::RemoteHand, [&] (auto& out)
    {
        out.writeByte (down ? 1 : 0);
        out.writeString (holder);
        out.writeInt (value);
    });
}

juce::MemoryBlock encodeEditorScaleMode (bool hundredPercent)
{
    return withU8 (MsgType::EditorScaleMode, hundredPercent ? 1 : 0);
}

// Without the flag the message is 9 bytes, with it 10. A flag of 0 is still written, so "absent"
// and "zero" stay different on the wire.
juce::MemoryBlock encodeSetEditorSize (int width, int height, std::optional<std::uint8_t> flag)
{
    return build (MsgType::SetEditorSize, [&] (auto& out)
    {
        out.writeInt (width);
        out.writeInt (height);
        if (flag.has_value())
            out.writeByte ((char) *flag);
    });
}

juce::MemoryBlock encodeFreezeEditor (bool frozen, const juce::String& reason)
{
    return build (MsgType::FreezeEditor, [&] (auto& out)
    {
        out.writeByte (frozen ? 1 : 0);
        out.writeString (reason);
    });
}

juce::MemoryBlock encodeEditorFingerprint (bool on) { return withU8 (MsgType::EditorFingerprint, on ? 1 : 0); }
juce::MemoryBlock encodeBypassState (bool bypassed) { return withU8 (MsgType::BypassState, bypassed ? 1 : 0); }
juce::MemoryBlock encodeReopenEditor() { return encodeEmpty (MsgType::ReopenEditor); }
juce::MemoryBlock encodeKeysShared (bool shared) { return withU8 (MsgType::KeysShared, shared ? 1 : 0); }
juce::MemoryBlock encodeResetPlugin() { return encodeEmpty (MsgType::ResetPlugin); }
juce::MemoryBlock encodeResetToDefaults() { return encodeEmpty (MsgType::ResetToDefaults); }

juce::MemoryBlock encodeSetProgram (int programIndex)
{
    return build (MsgType::SetProgram, [&] (auto& out) { out.writeInt (programIndex); });
}

// The name comes first, so the fixed 6 bytes after it (two flags and the index) shift with its
// length.
juce::MemoryBlock encodePresetShown (const juce::String& name, bool isUser, bool modified, int programIndex)
{
    return build (MsgType::PresetShown, [&] (auto& out)
    {
        out.writeString (name);
        out.writeByte (isUser ? 1 : 0);
        out.writeByte (modified ? 1 : 0);
        out.writeInt (programIndex);
    });
}

juce::MemoryBlock encodePong() { return encodeEmpty (MsgType::Pong); }

juce::MemoryBlock encodeActorLook (const juce::String& actor, const juce::String& text, int value)
{
    return build (MsgType::ActorLook, [&] (auto& out)
    {
        out.writeString (actor);
        out.writeString (text);
        out.writeInt (value);
    });
}

// ---------------------------------------------------------------------------

std::optional<Hello> decodeHello (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::Hello);
    if (! r)
        return std::nullopt;

    Hello h;
    h.processId = r->readI32();
    h.pipeName = r->readString();

    // Marks where the payload ends and a seal may begin, which is also the number of bytes the
    // hash covers. A pipe name of "ab" gives 1 + 4 + 3 = 8.
    const auto sealAt = r->position();
    // The size test must come first, since the magic is read within the condition and that read
    // moves the reader on to the version. A message without a seal is still returned, with the
    // seal fields at their defaults.
    if (r->remaining() >= tes::sbx::kSealSize && r->readI32() == tes::sbx::kSealMagic)
    {
        h.sealPresent = true;
        h.sealVersion = r->readI32();
        const auto low = r->readU32();
        // Only the low 32 bits travel, so the computed hash is cut to the same width, as in
        // encodeLoadPlugin.
        h.sealHashMatches = (std::uint32_t) (tes::sbx::sealHash (m.getData(), sealAt) & 0xffffffffu) == low;
    }
    return h;
}

std::optional<LoadResult> decodeLoadResult (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::LoadResult);
    if (! r)
        return std::nullopt;
    LoadResult v;
    v.ok = r->readBool();
    v.pluginName = r->readString();
    v.error = r->readString();
    return v;
}

std::optional<LogLine> decodeLog (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::Log);
    if (! r)
        return std::nullopt;
    return LogLine { r->readString() };
}

std::optional<PrepareResult> decodePrepareResult (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::PrepareResult);
    if (! r)
        return std::nullopt;
    PrepareResult v;
    v.ok = r->readBool();
    v.latencySamples = r->readI32();
    v.totalInputChannels = r->readI32();
    v.totalOutputChannels = r->readI32();
    return v;
}

// Returns nothing only for another type. Once the type fits, damage is reported through
// wellFormed, so the sequence number and sizes stay available to the caller and to describe.
std::optional<ProcessResult> decodeProcessResult (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::ProcessResult);
    if (! r)
        return std::nullopt;

    ProcessResult v;
    v.seq = r->readU32();
    v.processMicros = r->readI32();
    v.numChannels = r->readI32();
    v.numSamples = r->readI32();

    // Must come before the multiplication: -1 channels and -1 samples, cast to unsigned, multiply
    // to 1 and would pass as 4 bytes of audio.
    if (v.numChannels < 0 || v.numSamples < 0)
    {
        v.wellFormed = false;
        return v;
    }

    // 64 bits are enough for two non-negative 32-bit counts times 4, so the product can't wrap and
    // slip under the check below.
    const auto bytes = (std::uint64_t) v.numChannels * (std::uint64_t) v.numSamples * sizeof (float);
    if (bytes > r->remaining())
    {
        v.wellFormed = false;
        return v;
    }

    if (bytes > 0)
    {
        // Old content is neither kept nor cleared, because the copies below overwrite every
        // sample.
        v.audio.setSize (v.numChannels, v.numSamples, false, false, true);
        for (int c = 0; c < v.numChannels; ++c)
        {
            // Copied as bytes, since the audio starts 17 bytes into the message, an offset that
            // doesn't suit direct float access.
            std::memcpy (v.audio.getWritePointer (c), r->current(), (std::size_t) v.numSamples * sizeof (float));
            r->skip ((std::size_t) v.numSamples * sizeof (float));
        }
    }

    const auto count = r->readI32();
    // Each event takes at least 8 bytes, so 100 events need 800 left. This bounds the reserve
    // below; the real data sizes are checked event by event.
    if (count < 0 || (std::uint64_t) count * 8 > r->remaining())
    {
        v.wellFormed = false;
        return v;
    }
    v.midi.reserve ((std::size_t) count);
    for (int i = 0; i < count; ++i)
    {
        MidiEvent e;
        // After a broken record the start of the next one is unknown, so reading stops there.
        // Events already read are kept.
        if (! readMidiEvent (*r, e))
        {
            v.wellFormed = false;
            break;
        }
        v.midi.push_back (std::move (e));
    }
    return v;
}

std::optional<EditorState> decodeEditorState (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::EditorState);
    if (! r)
        return std::nullopt;
    EditorState v;
    v.open = r->readBool();
    v.hasEditor = r->readBool();
    return v;
}

std::optional<ParameterValue> decodeParameterValue (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::ParameterValue);
    if (! r)
        return std::nullopt;
    ParameterValue v;
    v.index = r->readI32();
    v.value = r->readF32();
    v.parameterCount = r->readI32();
    return v;
}

std::optional<StateMessage> decodeState (const juce::MemoryBlock& m)
{
    const auto type = typeOf (m);
    if (m.getSize() == 0 || (type != toByte (MsgType::State) && type != toByte (MsgType::StateChanged)))
        return std::nullopt;

    StateMessage v;
    v.type = (MsgType) type;

    // The result doubles as the length to read, with 0 meaning no valid seal. Reading only that
    // far keeps the seal's own bytes out of the size comparison below.
    const auto effective = tes::sbx::checkLongSeal (m.getData(), m.getSize());
    v.sealValid = effective != 0;

    // Without a valid seal the whole message is read, so a damaged one can
    // still be inspected.
    MessageReader r (m.getData(), v.sealValid ? effective : m.getSize());
    r.readU8();
    v.declaredSize = r.readI32();

    // A state that fits is copied even when the seal is bad. wellFormed asks for more: a valid
    // seal and an exact fit, so a declared size of 10 with 12 bytes left gives a state but not a
    // well-formed message.
    if (v.declaredSize >= 0 && (std::size_t) v.declaredSize <= r.remaining())
    {
        v.state.replaceAll (r.current(), (std::size_t) v.declaredSize);
        v.wellFormed = v.sealValid && r.remaining() == (std::size_t) v.declaredSize;
    }
    return v;
}

std::optional<ParameterList> decodeParameterList (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::ParameterList);
    if (! r)
        return std::nullopt;
    ParameterList v;
    const auto count = r->readI32();
    // After a bad list the position of the second count is unknown, so the ids aren't tried.
    if (! readStrings (*r, count, v.names))
    {
        v.wellFormed = false;
        return v;
    }
    // The layout is count, names, the same count again, ids. An empty list ends after its first
    // count, so no second one is expected.
    if (count != 0)
    {
        const auto again = r->readI32();
        // The counts must agree, or names and ids could not be paired by index. On a mismatch no
        // ids are read.
        if (again != count || ! readStrings (*r, again, v.ids))
            v.wellFormed = false;
    }
    return v;
}

std::optional<ScanResult> decodeScanResult (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::ScanResult);
    if (! r)
        return std::nullopt;
    ScanResult v;
    // When the list breaks off, the descriptions read before the break stay in the result beside a
    // false wellFormed.
    v.wellFormed = readStrings (*r, r->readI32(), v.descriptionXmls);
    return v;
}

std::optional<SharedMemoryResult> decodeSharedMemoryResult (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::SharedMemoryResult);
    if (! r)
        return std::nullopt;
    return SharedMemoryResult { r->readBool() };
}

std::optional<TypingKey> decodeTypingKey (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::TypingKey);
    if (! r)
        return std::nullopt;
    TypingKey v;
    v.key = r->readI32();
    v.on = r->readBool();
    return v;
}

std::optional<SetStateResult> decodeSetStateResult (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::SetStateResult);
    if (! r)
        return std::nullopt;
    SetStateResult v;
    v.ok = r->readBool();
    v.elapsedMs = r->readI32();
    return v;
}

std::optional<LatencyChanged> decodeLatencyChanged (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::LatencyChanged);
    if (! r)
        return std::nullopt;
    return LatencyChanged { r->readI32() };
}

std::optional<StateHash> decodeStateHash (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::StateHash);
    if (! r)
        return std::nullopt;
    return StateHash { r->readU64() };
}

// Six integers come before the two flags: window, content and physical size, each as width then
// height. All are plain numbers that swap without a compile error, so the order needs care.
std::optional<EditorGeometry> decodeEditorGeometry (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::EditorGeometry);
    if (! r)
        return std::nullopt;
    EditorGeometry v;
    v.windowWidth = r->readI32();
    v.windowHeight = r->readI32();
    v.contentWidth = r->readI32();
    v.contentHeight = r->readI32();
    v.physicalWidth = r->readI32();
    v.physicalHeight = r->readI32();
    v.settled = r->readBool();
    v.hundredPercent = r->readBool();
    return v;
}

std::optional<RequestKeysShared> decodeRequestKeysShared (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::RequestKeysShared);
    if (! r)
        return std::nullopt;
    return RequestKeysShared { r->readBool() };
}

std::optional<RequestBypass> decodeRequestBypass (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::RequestBypass);
    if (! r)
        return std::nullopt;
    return RequestBypass { r->readBool() };
}

std::optional<KeyChord> decodeKeyChord (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::KeyChord);
    if (! r)
        return std::nullopt;
    KeyChord v;
    v.chord = r->readI32();
    v.modifiers = r->readI32();
    return v;
}

// The type alone is the message, so there is nothing to decode and a bool is enough. Extra bytes
// after the type are not looked at.
bool isRequestReset (const juce::MemoryBlock& m)
{
    return m.getSize() > 0 && typeOf (m) == toByte (MsgType::RequestReset);
}

std::optional<ParamGesture> decodeParamGesture (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::ParamGesture);
    if (! r)
        return std::nullopt;
    ParamGesture v;
    v.index = r->readI32();
    v.begin = r->readBool();
    v.value = r->readF32();
    v.parameterCount = r->readI32();
    return v;
}

// Two groups follow each other: the picked preset with its plugin key, then the shown one, opened
// by shownKnown. The shown fields are read even when shownKnown is false, so they must be on the
// wire either way.
std::optional<PresetPicked> decodePresetPicked (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::PresetPicked);
    if (! r)
        return std::nullopt;
    PresetPicked v;
    v.isUser = r->readBool();
    v.programIndex = r->readI32();
    v.name = r->readString();
    v.pluginKey = r->readString();
    v.shownKnown = r->readBool();
    v.shownName = r->readString();
    v.shownIsUser = r->readBool();
    v.shownModified = r->readBool();
    v.shownProgramIndex = r->readI32();
    return v;
}

std::optional<ScanningShellPlugin> decodeScanningShellPlugin (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::ScanningShellPlugin);
    if (! r)
        return std::nullopt;
    return ScanningShellPlugin { r->readString() };
}

// Each decoder turns down other types, so at most one branch adds details. A type without a
// branch, such as Pong, keeps just its name and size. Decoding is done in full, which for a
// ProcessResult includes copying the audio.
juce::String describe (const juce::MemoryBlock& m)
{
    if (m.getSize() == 0)
        return "(empty message)";

    const auto type = typeOf (m);
    auto s = typeName (type) + " (" + juce::String ((int) m.getSize()) + " bytes)";
    const auto yesNo = [] (bool b) { return juce::String (b ? "yes" : "no"); };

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
} // namespace tes::coord
