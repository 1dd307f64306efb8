#pragma once

// The input batch a collaborator's InjectInput carries: three texts, a number
// and up to 256 fixed-size events. Only its layout is fixed; the worker reads
// it to check it and then lets it go.

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace collab
{
struct InputEvent
{
    std::array<std::uint8_t, 3> bytes {};
    std::array<float, 3> floats {};
    std::array<std::int32_t, 2> ints {};

    bool operator== (const InputEvent&) const = default;
};

struct InputBatch
{
    static constexpr int maxEvents = 256;
    static constexpr int eventWireSize = 23; // 3 bytes, 3 floats, 2 ints, unpadded

    juce::String firstText, secondText, thirdText;
    std::int32_t number = 0;
    std::vector<InputEvent> events;

    // Parses one batch from the stream's position. Fails on a count above
    // maxEvents (negative counts included) and, when the stream knows its
    // length, on fewer bytes than the counted events need; bytes after the
    // last event are left unread.
    static bool fromBlob (juce::InputStream& in, InputBatch& batch);

    // The same layout, for the coordinator's side.
    void toBlob (juce::OutputStream& out) const;
    juce::MemoryBlock toBlob() const;
};
} // namespace collab
