/*
 * Encodes worker messages into memory blocks and decodes them back into structs. Fields carry no
 * tags or names on the wire, so an encoder and its decoder must list them in the same order and
 * widths. Decoders mostly enter through payload, which checks the type byte and hands back a
 * reader placed on the first field; the audio, state and list decoders then also check sizes and
 * counts before copying. Hello and the state messages end in a seal, whose result is reported in
 * the struct rather than by returning nothing. No state is kept between calls.
 */
#include "protocol/ToCoordinator.h"

#include "protocol/MessageReader.h"
#include "protocol/Seal.h"
#include "protocol/WireConstants.h"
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
// Reader positioned after the type byte, or nothing when the type differs.
std::optional<MessageReader> payload (const juce::MemoryBlock& m, MsgType type)
{
    // The size is tested first, so the type of an empty block is never looked up here.
    if (m.getSize() == 0 || detail::typeOf (m.getData(), m.getSize()) != toByte (type))
        return std::nullopt;
    MessageReader r (m.getData(), m.getSize());
    // Consumes the type byte already compared above, leaving the reader on the first field.
    r.readU8();
    return r;
}

// Reads count strings, never more than the bytes left can hold (each takes at
// least its 0 byte).
bool readStrings (MessageReader& r, std::int32_t count, std::vector<juce::String>& out)
{
    // Checked before reserve, so a count of 1000000 with 20 bytes left is refused without
    // allocating for it.
    if (count < 0 || (std::size_t) count > r.remaining())
        return false;
    out.reserve ((std::size_t) count);
    for (std::int32_t i = 0; i < count; ++i)
    {
        // The check above assumes one byte per string, but longer ones use up more. With count 3
        // and the bytes a, b, 0 left, the first string takes all three and the second stops here;
        // out keeps what was read so far.
        if (r.remaining() == 0)
            return false;
        out.push_back (r.readString());
    }
    return true;
}

void writeStrings (juce::MemoryOutputStream& out, const juce::StringArray& texts)
{
    // The count goes first because readStrings needs it. Each string then ends in a 0 byte, so
    // even an empty one takes the one byte that readStrings counts on.
    out.writeInt (texts.size());
    for (auto& t : texts)
        out.writeString (t);
}
} // namespace

// ---------------------------------------------------------------------------
// Encoders

juce::MemoryBlock encodeLoadResult (bool ok, const juce::String& pluginName, const juce::String& error)
{
    return build (MsgType::LoadResult, 256, [&] (auto& out)
    {
        out.writeByte (ok ? 1 : 0);
        out.writeString (pluginName);
        out.writeString (error);
    });
}

juce::MemoryBlock encodePong() { return typeOnly (MsgType::Pong); }

juce::MemoryBlock encodeLog (const juce::String& line)
{
    // The 2 extra bytes are the type byte and the 0 that ends the text.
    return build (MsgType::Log, (size_t) line.getNumBytesAsUTF8() + 2, [&] (auto& out) { out.writeString (line); });
}

std::size_t writeLog (char* out, const char* text, std::size_t length) noexcept
{
    out[0] = (char) toByte (MsgType::Log);
    std::memcpy (out + 1, text, length);
    // The closing 0 is what the reader stops at, which is why the text may not contain one. The
    // text abc takes 5 bytes: type, three letters, 0.
    out[1 + length] = 0;
    return length + 2;
}

juce::MemoryBlock encodePrepareResult (bool ok, int latencySamples, int totalIns, int totalOuts)
{
    return build (MsgType::PrepareResult, 1 + 1 + 12, [&] (auto& out)
    {
        out.writeByte (ok ? 1 : 0);
        // A failed prepare sends zeros whatever the caller passed, so the message keeps its fixed
        // length and carries no stale figures.
        out.writeInt (ok ? latencySamples : 0);
        out.writeInt (ok ? totalIns : 0);
        out.writeInt (ok ? totalOuts : 0);
    });
}

juce::MemoryBlock encodeProcessResult (const juce::AudioBuffer<float>& buffer, unsigned int seq,
                                       int processMicros, const juce::MidiBuffer& midi)
{
    // The layout here must stay the same as that of writeProcessResult, since decodeProcessResult
    // reads the output of both; change them together.
    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();
    const auto channelBytes = (size_t) samples * sizeof (float);

    int events = 0;
    size_t midiBytes = 0;
    // First pass over the MIDI, only to measure it. The second pass below must write the same 8
    // bytes plus data per event, or the block's size will not fit.
    for (const auto meta : midi)
    {
        ++events;
        midiBytes += 8 + (size_t) meta.numBytes;
    }

    // Written in place into a block of exactly the right size. This runs for
    // every block: a MemoryOutputStream would allocate its newline text, grow
    // the block on the last write (copying the audio) and trim it again.
    juce::MemoryBlock block (1 + 16 + (size_t) channels * channelBytes + 4 + midiBytes, false);
    // p is the single write position; the two lambdas below share it by reference, so the order of
    // the calls is the wire order. For 2 channels of 64 samples and one 3-byte event the block
    // holds 17 + 512 + 4 + 11 = 544 bytes.
    auto* p = static_cast<char*> (block.getData());
    auto put = [&p] (const void* source, size_t n)
    {
        // memcpy must not be given a null pointer even for zero bytes, so empty pieces are
        // skipped.
        if (n > 0)
            std::memcpy (p, source, n);
        p += n;
    };
    auto putInt = [&put] (int value)
    {
        const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
        put (&le, 4);
    };

    *p++ = (char) toByte (MsgType::ProcessResult);
    // The cast keeps all 32 bits; the decoder reads them back as unsigned, so sequence numbers
    // above the int range survive.
    putInt ((int) seq);
    putInt (processMicros);
    putInt (channels);
    putInt (samples);

    // Little-endian host: the float bit patterns go out as they are.
    for (int ch = 0; ch < channels; ++ch)
        put (buffer.getReadPointer (ch), channelBytes);

    // The MIDI event record, written in place.
    putInt (events);
    for (const auto meta : midi)
    {
        putInt (meta.samplePosition);
        putInt (meta.numBytes);
        put (meta.data, (size_t) meta.numBytes);
    }

    // Catches a mismatch between the measured size and what was written, in debug builds.
    jassert (p == static_cast<char*> (block.getData()) + block.getSize());
    return block;
}

juce::MemoryBlock encodeEditorState (bool open, bool hasEditor)
{
    return build (MsgType::EditorState, 3, [&] (auto& out)
    {
        out.writeByte (open ? 1 : 0);
        out.writeByte (hasEditor ? 1 : 0);
    });
}

juce::MemoryBlock encodeParameterValue (int index, float value, int parameterCount)
{
    return build (MsgType::ParameterValue, 13, [&] (auto& out)
    {
        out.writeInt (index);
        out.writeFloat (value);
        out.writeInt (parameterCount);
    });
}

juce::MemoryBlock sealedMessage (MsgType type, const std::function<void (juce::MemoryOutputStream&)>& writer)
{
    // The stream has to hold the type byte before the writer runs, because the seal's hash starts
    // at the first byte of the message.
    juce::MemoryOutputStream out;
    start (out, type);
    // An empty std::function is allowed and gives a message of type byte and seal only; calling it
    // unchecked would throw.
    if (writer)
        writer (out);
    // Must come last: checkLongSeal looks for the trailer in the final 12 bytes.
    appendLongSeal (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock encodeStateMessage (MsgType type, const juce::MemoryBlock& state)
{
    return sealedMessage (type, [&state] (juce::MemoryOutputStream& out)
    {
        // Reserves once for the state and the 17 bytes around it (type 1, size 4, seal 12), so
        // that a large state is not copied again as the stream grows.
        out.preallocate (state.getSize() + 32);
        out.writeInt ((int) state.getSize());
        out.write (state.getData(), state.getSize());
    });
}

juce::MemoryBlock encodeParameterList (const juce::StringArray& names, const juce::StringArray& ids)
{
    return build (MsgType::ParameterList, 256, [&] (auto& out)
    {
        writeStrings (out, names);
        // decodeParameterList makes the same choice from the count it reads. It also expects as
        // many ids as names and marks the list as not well formed otherwise; nothing is checked
        // here.
        if (! names.isEmpty())
            writeStrings (out, ids);
    });
}

juce::MemoryBlock encodeScanResult (const juce::StringArray& descriptionXmls)
{
    return build (MsgType::ScanResult, 256, [&] (auto& out) { writeStrings (out, descriptionXmls); });
}

juce::MemoryBlock encodeSharedMemoryResult (bool ok) { return withBool (MsgType::SharedMemoryResult, ok); }

juce::MemoryBlock encodeTypingKey (int key, bool on)
{
    return build (MsgType::TypingKey, 6, [&] (auto& out)
    {
        out.writeInt (key);
        out.writeByte (on ? 1 : 0);
    });
}

juce::MemoryBlock encodeHello (int processId, const juce::String& pipeName)
{
    return build (MsgType::Hello, 256, [&] (auto& out)
    {
        out.writeInt (processId);
        out.writeString (pipeName);
        // Written after the name because it hashes everything before it; decodeHello finds it
        // where its reader stops after the name.
        appendShortSeal (out, kSealVersion);
    });
}

juce::MemoryBlock encodeSetStateResult (bool ok, int elapsedMs)
{
    return build (MsgType::SetStateResult, 6, [&] (auto& out)
    {
        out.writeByte (ok ? 1 : 0);
        out.writeInt (elapsedMs);
    });
}

juce::MemoryBlock encodeLatencyChanged (int latencySamples)
{
    return build (MsgType::LatencyChanged, 5, [&] (auto& out) { out.writeInt (latencySamples); });
}

juce::MemoryBlock encodeStateHash (std::uint64_t hash)
{
    // The signed cast only suits the stream's call; the 64 bits are unchanged and come back
    // through readU64.
    return build (MsgType::StateHash, 9, [&] (auto& out) { out.writeInt64 ((juce::int64) hash); });
}

juce::MemoryBlock encodeEditorGeometry (const EditorGeometry& g)
{
    // 27 bytes: the type, six 4-byte integers and two flags.
    return build (MsgType::EditorGeometry, 27, [&] (auto& out)
    {
        // This order is the wire order, so a reordering here has to be repeated in
        // decodeEditorGeometry.
        for (auto v : { g.windowWidth, g.windowHeight, g.contentWidth, g.contentHeight, g.physicalWidth, g.physicalHeight })
            out.writeInt (v);
        out.writeByte (g.settled ? 1 : 0);
        out.writeByte (g.hundredPercent ? 1 : 0);
    });
}

juce::MemoryBlock encodeRequestKeysShared (bool wantShared) { return withBool (MsgType::RequestKeysShared, wantShared); }
juce::MemoryBlock encodeRequestBypass (bool wantBypassed) { return withBool (MsgType::RequestBypass, wantBypassed); }

juce::MemoryBlock encodeKeyChord (int chord, int modifiers)
{
    return build (MsgType::KeyChord, 9, [&] (auto& out)
    {
        out.writeInt (chord);
        out.writeInt (modifiers);
    });
}

juce::MemoryBlock encodeRequestReset() { return typeOnly (MsgType::RequestReset); }

juce::MemoryBlock encodeParamGesture (int index, bool begin, float value, int parameterCount)
{
    return build (MsgType::ParamGesture, 1 + 13, [&] (auto& out)
    {
        out.writeInt (index);
        // The flag sits between two 4-byte fields without padding, so the value starts at byte 6
        // of the message.
        out.writeByte (begin ? 1 : 0);
        out.writeFloat (value);
        out.writeInt (parameterCount);
    });
}

juce::MemoryBlock encodePresetPicked (const PresetPicked& pick)
{
    return build (MsgType::PresetPicked, 256, [&] (auto& out)
    {
        // Strings of varying length lie between the flags and numbers, so later fields have no
        // fixed offset. Adding or moving one here without the same change in decodePresetPicked
        // shifts everything after it.
        out.writeByte (pick.isUser ? 1 : 0);
        out.writeInt (pick.programIndex);
        out.writeString (pick.name);
        out.writeString (pick.pluginKey);
        out.writeByte (pick.shownKnown ? 1 : 0);
        out.writeString (pick.shownName);
        out.writeByte (pick.shownIsUser ? 1 : 0);
        out.writeByte (pick.shownModified ? 1 : 0);
        out.writeInt (pick.shownProgramIndex);
    });
}

juce::MemoryBlock encodeScanningShellPlugin (const juce::String& name)
{
    return build (MsgType::ScanningShellPlugin, 256, [&] (auto& out)
    {
        // The limit counts characters, not bytes, so the UTF-8 text may be longer than
        // kMaxShellNameLength bytes. Shorter names go out whole.
        out.writeString (name.substring (0, kMaxShellNameLength));
    });
}

// ---------------------------------------------------------------------------
// Decoders

std::optional<Hello> decodeHello (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::Hello);
    if (! r)
        return std::nullopt;

    Hello h;
    h.processId = r->readI32();
    h.pipeName = r->readString();

    // The seal has no fixed offset: it begins where the name ended. The hash therefore covers the
    // type byte, the process id and the name.
    const auto seal = readShortSeal (m.getData(), m.getSize(), r->position());
    // A missing or wrong seal does not reject the message. The three parts are passed on
    // separately so that the caller can tell an absent seal from an old version or a wrong hash;
    // sealValid combines them.
    h.sealPresent = seal.present;
    h.sealVersion = seal.version;
    h.sealHashMatches = seal.hashMatches;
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

bool isPong (const juce::MemoryBlock& m)
{
    // Only the type byte counts; any bytes after it are ignored.
    return m.getSize() > 0 && detail::typeOf (m.getData(), m.getSize()) == toByte (MsgType::Pong);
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

    // Must come before the conversion to unsigned below, where -1 would become a huge count. The
    // header fields stay filled in for the caller, while audio and midi stay empty.
    if (v.numChannels < 0 || v.numSamples < 0)
    {
        v.wellFormed = false;
        return v;
    }

    // Computed in 64 bits: 65536 channels of 65536 samples would wrap to 0 in 32 bits and pass the
    // check. Even the two largest int values stay just below the 64-bit limit.
    const auto bytes = (std::uint64_t) v.numChannels * (std::uint64_t) v.numSamples * sizeof (float);
    // Samples that are not all there are refused before setSize allocates anything. Bytes beyond
    // them are expected, as the MIDI follows.
    if (bytes > r->remaining())
    {
        v.wellFormed = false;
        return v;
    }

    // When either count is 0 the audio buffer is left as constructed, although numChannels and
    // numSamples still report what was sent.
    if (bytes > 0)
    {
        // Old contents are neither kept nor cleared, since the loop below overwrites every sample.
        v.audio.setSize (v.numChannels, v.numSamples, false, false, true);
        // Channels lie one after another, not interleaved, so each is copied in one piece and the
        // reader moved on by the same amount.
        for (int c = 0; c < v.numChannels; ++c)
        {
            std::memcpy (v.audio.getWritePointer (c), r->current(), (std::size_t) v.numSamples * sizeof (float));
            r->skip ((std::size_t) v.numSamples * sizeof (float));
        }
    }

    // A message that ends right after the samples reads as count 0 and stays well formed with no
    // events.
    const auto count = r->readI32();
    // An event takes at least 8 bytes, for its position and length, so 10 events need 80 bytes
    // left. This bounds the reserve below; whether each event's data is complete is found out
    // while reading it.
    if (count < 0 || (std::uint64_t) count * 8 > r->remaining())
    {
        v.wellFormed = false;
        return v;
    }
    v.midi.reserve ((std::size_t) count);
    for (int i = 0; i < count; ++i)
    {
        MidiEvent e;
        // The first incomplete event ends the loop. The audio and the events before it stay in the
        // result, so callers must look at wellFormed to notice the loss.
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
    const auto type = detail::typeOf (m.getData(), m.getSize());
    // Both types share one layout, so one decoder serves them, and v.type tells the caller which
    // arrived.
    if (m.getSize() == 0 || (type != toByte (MsgType::State) && type != toByte (MsgType::StateChanged)))
        return std::nullopt;

    StateMessage v;
    v.type = (MsgType) type;

    // This is the length without the 12-byte seal, or 0 when the seal does not match.
    const auto effective = checkLongSeal (m.getData(), m.getSize());
    v.sealValid = effective != 0;

    // Without a valid seal the whole message is read, so a damaged one can
    // still be inspected.
    MessageReader r (m.getData(), v.sealValid ? effective : m.getSize());
    r.readU8();
    v.declaredSize = r.readI32();

    // The negative case is excluded first because the cast would turn it into a huge size. A size
    // that is too large leaves the state empty.
    if (v.declaredSize >= 0 && (std::size_t) v.declaredSize <= r.remaining())
    {
        v.state.replaceAll (r.current(), (std::size_t) v.declaredSize);
        // The size must fit exactly, not just within the message. A sealed message with 100 state
        // bytes is 117 long; without the seal 105 remain, and after type and size 100. A declared
        // 90 would still copy 90 bytes but not be well formed. With a broken seal the trailer
        // counts as remaining bytes, and the result is never well formed.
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
    // On failure the names read up to that point stay in the struct, and the ids are not
    // attempted.
    if (! readStrings (*r, count, v.names))
    {
        v.wellFormed = false;
        return v;
    }
    // With no names the sender writes no second count, so none is read.
    if (count != 0)
    {
        const auto again = r->readI32();
        // The counts must agree for names and ids to be paired by index. If they differ, no id is
        // read at all.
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
    // An empty list is well formed; a list cut short keeps its complete leading entries but is
    // not.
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

std::optional<EditorGeometry> decodeEditorGeometry (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::EditorGeometry);
    if (! r)
        return std::nullopt;
    // Read one statement at a time, which fixes the order of the reads to that of the encoder.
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

bool isRequestReset (const juce::MemoryBlock& m)
{
    // As in isPong, the type byte alone decides, because the message has no fields.
    return m.getSize() > 0 && detail::typeOf (m.getData(), m.getSize()) == toByte (MsgType::RequestReset);
}

std::optional<ParamGesture> decodeParamGesture (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::ParamGesture);
    if (! r)
        return std::nullopt;
    ParamGesture v;
    v.index = r->readI32();
    // The one-byte flag has to be taken before the value, or the float would be built from the
    // wrong four bytes.
    v.begin = r->readBool();
    v.value = r->readF32();
    v.parameterCount = r->readI32();
    return v;
}

std::optional<PresetPicked> decodePresetPicked (const juce::MemoryBlock& m)
{
    auto r = payload (m, MsgType::PresetPicked);
    if (! r)
        return std::nullopt;
    PresetPicked v;
    v.isUser = r->readBool();
    v.programIndex = r->readI32();
    // Each string read moves the reader past its closing 0, which is how the fields after it are
    // found.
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
    // The length limit is applied by the encoder; here the name is taken as it arrives.
    return ScanningShellPlugin { r->readString() };
}
} // namespace tes::sbx
