#include "protocol/CoordinatorMessages.h"

#include "protocol/MessageReader.h"
#include "protocol/Seal.h"

#include <cstring>

namespace tes::sbx
{
namespace
{
constexpr std::uint32_t kLargestState = 0x0FFFFFFF;
} // namespace

LoadPluginRequest decodeLoadPlugin (const void* data, std::size_t size)
{
    LoadPluginRequest r;
    MessageReader in (data, size);
    in.readU8();
    r.path = in.readString();

    if (in.remaining() > 0)
    {
        r.hasDescription = true;
        r.descriptionXml = in.readString();
    }

    r.coordinatorSeals = checkShortSeal (data, size, in.position());
    return r;
}

BlockHeader decodeProcessBlock (const void* data, std::size_t size,
                                juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    BlockHeader h;
    MessageReader in (data, size);
    in.readU8();
    h.seq = in.readU32();
    h.numChannels = in.readI32();
    h.numSamples = in.readI32();

    midi.clear();

    // 64-bit byte count: 1024 channels x a huge sample count must read as
    // "too short", never wrap around to a small number.
    const bool headerOk = h.numChannels >= 1 && h.numChannels <= kMaxBlockChannels && h.numSamples >= 1;
    const auto needed = headerOk ? (std::uint64_t) h.numChannels * (std::uint64_t) h.numSamples * 4u : 0u;

    if (headerOk && needed <= (std::uint64_t) in.remaining())
    {
        audio.setSize (h.numChannels, h.numSamples, false, false, true);
        const auto bytesPerChannel = (std::size_t) h.numSamples * sizeof (float);

        for (int ch = 0; ch < h.numChannels; ++ch)
        {
            std::memcpy (audio.getWritePointer (ch), in.current(), bytesPerChannel);
            in.skip (bytesPerChannel);
        }
    }
    else
    {
        audio.setSize (0, 0);
    }

    const auto midiCount = in.readI32();

    for (std::int32_t i = 0; i < midiCount; ++i)
    {
        if (in.remaining() < 8)
            break;

        const auto position = in.readI32();
        const auto bytes = in.readI32();

        if (bytes < 1 || bytes > kMaxMidiEventBytes || (std::size_t) bytes > in.remaining())
            break;

        midi.addEvent (in.current(), bytes, juce::jmax (position, 0));
        in.skip ((std::size_t) bytes);
    }

    return h;
}
SetStateCheck checkSetState (const void* data, std::size_t n, bool coordinatorSeals)
{
    SetStateCheck r;
    const auto effective = coordinatorSeals ? checkLongSeal (data, n) : n;

    MessageReader in (data, effective);
    in.readU8();
    const auto size = in.readU32();

    if (effective != 0 && size <= kLargestState && 5u + (std::uint64_t) size <= effective)
    {
        r.accepted = true;
        r.offset = 5;
        r.size = size;
        return r;
    }

    const juce::String badSize = "a bad size (negative, 256 MB or more, or more than it carries)";
    r.reason = coordinatorSeals ? "no matching seal (cut short mid-write, or out of step) or " + badSize
                                : badSize + " from a DAW that does not seal";
    return r;
}

} // namespace tes::sbx
