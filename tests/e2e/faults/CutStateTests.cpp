// A state message cut short on its way: a large state (several pipe writes)
// whose SetState lost its end, its middle or its seal, or whose size field
// claims more than it carries, with and without a sealing coordinator. The
// worker refuses it with the exact line and SetStateResult (0, 0), never
// hands it to the plugin, keeps the plugin's state as it was, keeps answering
// the blocks around it, and takes the next whole state.

#include "e2e/audio/AudioSupport.h"
#include "e2e/faults/FaultSupport.h"

#include <functional>

namespace tes::e2e::faults
{
namespace
{
using audio::AudioSession;

constexpr const char* kBadSize = "a bad size (negative, 256 MB or more, or more than it carries)";
const juce::String kSealReason = juce::String ("no matching seal (cut short mid-write, or out of step) or ") + kBadSize;
const juce::String kUnsealedReason = juce::String (kBadSize) + " from a DAW that does not seal";

juce::MemoryBlock firstBytes (juce::MemoryBlock m, std::size_t n)
{
    m.setSize (n);
    return m;
}

// The size field rewritten, then sealed over the result when asked.
juce::MemoryBlock claiming (const juce::MemoryBlock& state, std::int32_t sizeField, bool seal)
{
    auto m = encodeSetState (state, false);
    m.copyFrom (&sizeField, 1, 4);
    if (seal)
        appendLongSeal (m);
    return m;
}

struct CutCase
{
    const char* name;
    bool sealing;
    std::function<juce::MemoryBlock (const juce::MemoryBlock& state)> build;
};

void PrintTo (const CutCase& c, std::ostream* os) { *os << c.name; }

const CutCase kCases[] = {
    { "UnsealedCutInTheMiddle", false, [] (auto& st) { auto m = encodeSetState (st, false); return firstBytes (m, m.getSize() / 2); } },
    { "UnsealedOneByteShort", false, [] (auto& st) { auto m = encodeSetState (st, false); return firstBytes (m, m.getSize() - 1); } },
    { "UnsealedCutInsideTheSizeField", false, [] (auto& st) { return firstBytes (encodeSetState (st, false), 3); } },
    { "SealedLastByteLost", true, [] (auto& st) { auto m = encodeSetState (st, true); return firstBytes (m, m.getSize() - 1); } },
    { "SealedCutInTheMiddle", true, [] (auto& st) { auto m = encodeSetState (st, true); return firstBytes (m, m.getSize() / 2); } },
    { "SealedWithoutItsSeal", true, [] (auto& st) { return encodeSetState (st, false); } },
    { "SealedButTheSizeClaimsMore", true, [] (auto& st) { return claiming (st, (std::int32_t) st.getSize() + 1000, true); } },
};

class CutState : public ::testing::TestWithParam<CutCase>
{
};

juce::AudioBuffer<float> blockFor (int tag)
{
    return audio::taggedBlock (2, 256, tag);
}

std::size_t countEvents (const std::string& eventLog, const std::string& needle)
{
    return countLinesContaining (splitLogLines (eventLog), needle);
}
} // namespace

TEST_P (CutState, IsRefusedAndNothingElseIsLost)
{
    const auto& c = GetParam();
    // A state of about 200 KB: larger than the pipe, sent in several writes.
    auto env = displayIsolation();
    env["TPF_STATE_PAD"] = "200000";
    AudioSession s (env, "cut");
    ASSERT_TRUE (s);
    const auto plugin = privatePluginLink (s.privateHome(), Format::vst3);
    auto loaded = s.load (plugin, c.sealing ? std::optional<juce::String> (juce::String()) : std::nullopt,
                          c.sealing ? std::optional<ShortSealOptions> (ShortSealOptions {}) : std::nullopt);
    ASSERT_TRUE (loaded && loaded->ok) << (loaded ? loaded->error : juce::String ("no LoadResult"));
    ASSERT_TRUE (s.prepare (48000.0, 256, 2));
    // The first block after a prepare logs a heartbeat: out of the way first.
    auto first = s.process (1, blockFor (1));
    ASSERT_TRUE (first && audio::samplesEqual (first->audio, blockFor (1), 0.5f));

    const auto before = s.getState();
    ASSERT_TRUE (before && before->wellFormed);
    ASSERT_GT (before->state.getSize(), 200000u);
    const auto message = c.build (before->state);
    const auto setStatesBefore = countEvents (s.eventLog(), "setstate");
    const auto logsBefore = s->logCount();

    // A block on each side of the damaged state, sent without waiting.
    ASSERT_TRUE (s.send (encodeProcessBlock (10, blockFor (10))));
    ASSERT_TRUE (s.send (message));
    ASSERT_TRUE (s.send (encodeProcessBlock (11, blockFor (11))));

    for (std::uint32_t seq : { 10u, 11u })
    {
        auto m = s->waitFor (MsgType::ProcessResult, kReplyMs);
        ASSERT_TRUE (m) << "no answer to block " << seq;
        const auto r = decodeProcessResult (m->data);
        EXPECT_EQ (r->seq, seq);
        EXPECT_TRUE (audio::samplesEqual (r->audio, blockFor ((int) seq), 0.5f)) << "block " << seq;
    }

    auto answer = s->waitFor (MsgType::SetStateResult, kReplyMs);
    ASSERT_TRUE (answer);
    const auto result = decodeSetStateResult (answer->data);
    EXPECT_FALSE (result->ok);
    EXPECT_EQ (result->elapsedMs, 0);

    // The state the plugin has is still the one from before.
    const auto after = s.getState();
    ASSERT_TRUE (after && after->wellFormed);
    EXPECT_TRUE (after->state == before->state);
    EXPECT_EQ (countEvents (s.eventLog(), "setstate"), setStatesBefore) << "the plugin was handed the damaged state";

    const auto refusal = "setState REFUSED: " + juce::String ((juce::int64) message.getSize()) + " bytes - "
                         + (c.sealing ? kSealReason : kUnsealedReason) + " - nothing restored";
    const auto all = s->logs();
    const std::vector<juce::String> lines (all.begin() + (std::ptrdiff_t) logsBefore, all.end());
    EXPECT_EQ (lines, (std::vector<juce::String> { refusal }));

    // The stream is still in step: a whole state is taken at once.
    ASSERT_TRUE (s.send (encodeSetState (before->state, c.sealing)));
    auto good = s->waitFor (MsgType::SetStateResult, kReplyMs);
    ASSERT_TRUE (good);
    EXPECT_TRUE (decodeSetStateResult (good->data)->ok);
    EXPECT_TRUE (s.waitForEvent ("setstate restored"));
    EXPECT_TRUE (s.waitForLog ("setState: restoring " + juce::String ((juce::int64) before->state.getSize()) + " bytes"));
    ASSERT_TRUE (s.send (encodePing()));
    EXPECT_TRUE (s->waitFor (MsgType::Pong, kReplyMs));
}

INSTANTIATE_TEST_SUITE_P (Faults, CutState, ::testing::ValuesIn (kCases),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace tes::e2e::faults
