// The state poll of an open editor, through the real worker under a real X
// server: the plugin changes its state by itself (TPF_STATE_DRIFT) and the
// coordinator hears StateHash and StateChanged as the worker's ticks see it.

#include "e2e/editor/EditorSupport.h"
#include "support/Spawn.h"
#include "streaming/StatePoll.h"

#include <cstdlib>

namespace tes::e2e::audio
{
namespace
{
constexpr const char* kTimingLine = "state poll: getStateInformation ";
constexpr const char* kStreamedLine = "state changed while the editor is open -> streamed home (";

// A message and when it arrived, counted from the OpenEditor.
struct Arrival
{
    MsgType type;
    juce::MemoryBlock data;
    double atMs;
};

class StatePollTest : public ::testing::Test
{
protected:
    void start (const Switches& extra)
    {
        const char* display = std::getenv ("DISPLAY");
        if (display == nullptr || *display == 0)
            GTEST_SKIP() << "needs an X server (scripts/with-display.sh)";
        Switches sw { { "DISPLAY", display }, { "TPF_EDITOR", "400x300" } };
        for (const auto& [k, v] : extra)
            sw[k] = v;
        s = std::make_unique<AudioSession> (sw, "statepoll");
        ASSERT_TRUE (*s);
    }

    // Sends OpenEditor and keeps every StateHash, StateChanged and
    // EditorState that arrives until forMs milliseconds after the editor
    // opened (a real plugin's first editor can take seconds to build).
    void openAndWatch (int forMs)
    {
        ASSERT_TRUE (s->barrier());
        s->worker().clearBacklog();
        opened = std::chrono::steady_clock::now();
        ASSERT_TRUE (s->send (encodeOpenEditor (false, false)));
        auto m = s->worker().waitFor (MsgType::EditorState, kReplyMs);
        ASSERT_TRUE (m.has_value());
        seen.push_back ({ MsgType::EditorState, m->data, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - opened).count() });
        watch (forMs);
        ASSERT_EQ (of (MsgType::EditorState).front().data.getSize(), 3u);
        EXPECT_EQ (static_cast<const juce::uint8*> (of (MsgType::EditorState).front().data.getData())[1], 1) << "the editor did not open";
    }

    void watch (int forMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (forMs);
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            auto m = s->worker().receive ((int) left);
            if (! m)
                continue;
            if (m->is (MsgType::StateHash) || m->is (MsgType::StateChanged) || m->is (MsgType::EditorState))
                seen.push_back ({ m->type(), m->data, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - opened).count() });
        }
    }

    std::vector<Arrival> of (MsgType type) const
    {
        std::vector<Arrival> out;
        for (const auto& a : seen)
            if (a.type == type)
                out.push_back (a);
        return out;
    }

    std::vector<std::uint64_t> hashes() const
    {
        std::vector<std::uint64_t> out;
        for (const auto& a : of (MsgType::StateHash))
            out.push_back (decodeStateHash (a.data)->hash);
        return out;
    }

    juce::MemoryBlock currentState()
    {
        auto st = s->getState();
        EXPECT_TRUE (st && st->wellFormed);
        return st ? st->state : juce::MemoryBlock();
    }

    std::unique_ptr<AudioSession> s;
    std::chrono::steady_clock::time_point opened;
    std::vector<Arrival> seen;
};

struct FormatCase
{
    const char* name;
    Format format;
};

void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

class StatePollFormats : public StatePollTest, public ::testing::WithParamInterface<FormatCase> {};

// One change that then stays goes home once, two ticks after the tick that
// saw it, as the exact state the plugin now has.
TEST_P (StatePollFormats, AChangeThatStaysIsStreamedOnceWithTheExactState)
{
    start ({ { "TPF_STATE_DRIFT", "once" } });
    ASSERT_TRUE (s->loadOk (GetParam().format));
    const auto from = s->worker().logCount();
    openAndWatch (4000);

    const auto changed = of (MsgType::StateChanged);
    ASSERT_EQ (changed.size(), 1u);
    EXPECT_TRUE (s->waitForEvent ("counter 1"));
    const auto streamed = decodeState (changed[0].data);
    ASSERT_TRUE (streamed.has_value());
    EXPECT_TRUE (streamed->wellFormed);
    const auto now = currentState();
    EXPECT_EQ (streamed->state, now);

    // The fingerprint of the change went out at the tick that saw it.
    const auto h = of (MsgType::StateHash);
    ASSERT_GE (h.size(), 2u);
    EXPECT_NE (decodeStateHash (h[1].data)->hash, decodeStateHash (h[0].data)->hash);
    EXPECT_EQ (decodeStateHash (h[1].data)->hash, StatePoll::componentHash (now));
    const double sinceSeen = changed[0].atMs - h[1].atMs;
    EXPECT_GE (sinceSeen, 900.0) << "streamed before the change had held still for 750 ms";
    EXPECT_LT (sinceSeen, 1900.0) << "streamed later than two ticks after the change was seen";

    EXPECT_EQ (s->countLogs (kTimingLine, from), 1u);
    EXPECT_EQ (s->countLogs ("state poll: every ", from), 0u) << "a cheap read keeps the half-second period";
    if (const auto timing = s->worker().waitForLog (kTimingLine, 0, from))
        std::cout << "[ measured ] TesTestPlugin " << GetParam().name << ": " << *timing << std::endl;
    EXPECT_EQ (s->countLogs (juce::String (kStreamedLine) + juce::String ((int) (now.getSize() / 1024)) + " KB)", from), 1u);
    EXPECT_EQ (s->countLogs ("[Replay/snap] state hash ", from), 2u);
}

// A state that changes at every tick (a meter kept in the state) is never
// streamed, while each tick sends its new fingerprint.
TEST_P (StatePollFormats, AStateChangingAtEveryTickIsNeverStreamed)
{
    start ({ { "TPF_STATE_DRIFT", "tick" } });
    ASSERT_TRUE (s->loadOk (GetParam().format));
    openAndWatch (3800);

    EXPECT_TRUE (of (MsgType::StateChanged).empty());
    const auto h = hashes();
    EXPECT_GE (h.size(), 6u);
    for (std::size_t i = 1; i < h.size(); ++i)
        EXPECT_NE (h[i], h[i - 1]) << "tick " << i;
}

// The fingerprint's log line: for the first three changes only, or for every
// change while the replay trace is on (exactly "1").
TEST_F (StatePollTest, SnapLinesForTheFirstChangesOrAllWithTheTrace)
{
    struct Case
    {
        const char* trace; // nullptr: not set
        bool all;
    };
    for (const auto& c : { Case { nullptr, false }, Case { "1", true }, Case { "yes", false } })
    {
        SCOPED_TRACE (c.trace == nullptr ? "unset" : c.trace);
        seen.clear();
        Switches sw { { "TPF_STATE_DRIFT", "tick" } };
        if (c.trace != nullptr)
            sw["TES_REPLAY_TRACE"] = c.trace;
        start (sw);
        ASSERT_TRUE (s->loadOk (Format::vst2));
        const auto from = s->worker().logCount();
        openAndWatch (3300);
        // Closed, the poll makes no more lines; each line came before its StateHash.
        ASSERT_TRUE (s->send (encodeCloseEditor()));
        watch (600);
        ASSERT_EQ (of (MsgType::EditorState).size(), 2u);

        const auto changes = hashes().size();
        ASSERT_GE (changes, 5u);
        EXPECT_EQ (s->countLogs ("[Replay/snap] state hash ", from), c.all ? changes : 3u);
        for (std::size_t n = 1; n <= (c.all ? changes : 3u); ++n)
            EXPECT_EQ (s->countLogs (" bytes, change " + juce::String ((int) n) + ")", from), 1u) << n;
    }
}

// Changed and put back before it was streamed: nothing goes home, while the
// fingerprints show the change and its undoing.
TEST_P (StatePollFormats, AnUndoneChangeStreamsNothing)
{
    start ({ { "TPF_STATE_DRIFT", "undo" } });
    ASSERT_TRUE (s->loadOk (GetParam().format));
    const auto from = s->worker().logCount();
    openAndWatch (3500);

    EXPECT_TRUE (s->waitForEvent ("counter 0"));
    EXPECT_TRUE (of (MsgType::StateChanged).empty());
    const auto h = hashes();
    ASSERT_GE (h.size(), 3u);
    EXPECT_NE (h[1], h[0]);
    EXPECT_EQ (h[2], h[0]);
    EXPECT_EQ (s->countLogs (kStreamedLine, from), 0u);
}

INSTANTIATE_TEST_SUITE_P (Formats, StatePollFormats,
                          ::testing::Values (FormatCase { "VST3", Format::vst3 }, FormatCase { "VST2", Format::vst2 },
                                            FormatCase { "LV2", Format::lv2 }),
                          [] (const auto& info) { return std::string (info.param.name); });

// A VST3 plugin whose controller part alone changes: the fingerprint (the
// component part's) stays, while the changed state still goes home.
TEST_F (StatePollTest, AControllerOnlyChangeKeepsTheFingerprintAndIsStreamed)
{
    start ({ { "TPF_STATE_DRIFT", "controller" } });
    auto r = s->load (s->privateHome().linkPlugin (std::string (TES_FIXTURES_DIR) + "/TesSplitState.vst3"));
    ASSERT_TRUE (r && r->ok) << (r ? r->error : juce::String ("no LoadResult"));
    ASSERT_TRUE (s->prepare());
    openAndWatch (4000);

    const auto changed = of (MsgType::StateChanged);
    ASSERT_EQ (changed.size(), 1u);
    const auto streamed = decodeState (changed[0].data);
    ASSERT_TRUE (streamed && streamed->wellFormed);
    const auto now = currentState();
    EXPECT_EQ (streamed->state, now);

    const auto h = hashes();
    ASSERT_FALSE (h.empty());
    for (const auto v : h)
        EXPECT_EQ (v, StatePoll::componentHash (now));

    // The controller's part is what moved.
    // JUCE's binary XML: magic, length, then the text.
    ASSERT_GT (now.getSize(), 8u);
    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (now.getData()) + 8, (int) now.getSize() - 8));
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("IEditController"), nullptr);
    juce::MemoryBlock controller;
    ASSERT_TRUE (controller.fromBase64Encoding (xml->getChildByName ("IEditController")->getAllSubText()));
    EXPECT_EQ (controller, juce::MemoryBlock ("TSSE\1\0\0\0", 8));
}

// With nothing changing the fingerprint goes out at the first tick and then
// at every fourth: every 2 s. For a VST3 plugin it is the component part's
// hash, not the whole state's.
TEST_F (StatePollTest, TheFingerprintIsResentEveryTwoSeconds)
{
    start ({});
    ASSERT_TRUE (s->loadOk (Format::vst3));
    const auto state = currentState();
    openAndWatch (5000);

    EXPECT_TRUE (of (MsgType::StateChanged).empty());
    const auto h = of (MsgType::StateHash);
    ASSERT_GE (h.size(), 2u);
    for (std::size_t i = 0; i < h.size(); ++i)
    {
        EXPECT_EQ (decodeStateHash (h[i].data)->hash, StatePoll::componentHash (state));
        if (i > 0)
            EXPECT_GE (h[i].atMs - h[i - 1].atMs, 1900.0) << "re-sent before four unchanged ticks";
    }
    EXPECT_NE (StatePoll::componentHash (state), StatePoll::stateHash (state.getData(), state.getSize()));
}

// The poll ends with the window, but a change it saw and had not yet streamed
// goes home as the editor closes (before EditorState says it closed), whether
// the coordinator or the window's close button closes it, while a change
// already undone does not. No fingerprint follows the close.
TEST_F (StatePollTest, AChangeSeenBeforeTheCloseIsStreamedAsTheEditorCloses)
{
    struct Case
    {
        const char* drift;
        std::size_t distinctHashesBeforeClose; // the baseline's, the change's, (undone) the baseline's again
        bool byTheUser;
        bool streamed;
    };
    for (const auto& c : { Case { "once", 2, false, true }, Case { "once", 2, true, true }, Case { "undo", 3, false, false } })
    {
        SCOPED_TRACE (std::string (c.drift) + (c.byTheUser ? ", the close button" : ", CloseEditor"));
        seen.clear();
        start ({ { "TPF_STATE_DRIFT", c.drift } });
        ASSERT_TRUE (s->loadOk (Format::vst3));
        const auto from = s->worker().logCount();
        openAndWatch (0);
        // Closed at once after the tick that saw the last change, long before
        // that change had held still for 750 ms.
        for (std::size_t distinct = 0; distinct < c.distinctHashesBeforeClose;)
        {
            auto m = s->worker().waitFor (MsgType::StateHash, kReplyMs);
            ASSERT_TRUE (m.has_value());
            const auto h = decodeStateHash (m->data)->hash;
            if (distinct == 0 || h != hashes().back())
                ++distinct;
            seen.push_back ({ MsgType::StateHash, m->data, 0.0 });
        }
        if (c.byTheUser)
        {
            ASSERT_TRUE (waitForWindowCount (s->worker().pid(), "TesTestPlugin", 1));
            const auto windows = windowsOf (s->worker().pid(), "TesTestPlugin");
            ASSERT_TRUE (runsSuccessfully ({ helperPath ("tes_window_close"), windows[0] }, 20000));
        }
        else
        {
            ASSERT_TRUE (s->send (encodeCloseEditor()));
        }
        watch (1500);

        const auto states = of (MsgType::EditorState);
        ASSERT_EQ (states.size(), 2u);
        const auto changed = of (MsgType::StateChanged);
        ASSERT_EQ (changed.size(), c.streamed ? 1u : 0u);
        EXPECT_EQ (s->countLogs (kStreamedLine, from), c.streamed ? 1u : 0u);
        if (c.streamed)
        {
            EXPECT_LT (changed[0].atMs, states[1].atMs) << "streamed after the editor said it closed";
            const auto streamed = decodeState (changed[0].data);
            ASSERT_TRUE (streamed && streamed->wellFormed);
            EXPECT_EQ (streamed->state, currentState());
        }
        for (const auto& a : of (MsgType::StateHash))
            EXPECT_LT (a.atMs, states[1].atMs) << "a fingerprint after the window closed";
    }
}

// A state whose read is slow is polled less often: the period is logged when
// it changes, the ticks keep to about 5 % of the message thread, and a change
// is still streamed, later. A cheap read keeps the half-second period.
TEST_F (StatePollTest, ASlowReadLengthensThePeriodAndTheChangeStillArrives)
{
    start ({ { "TPF_STATE_DRIFT", "once" }, { "TPF_SLEEP", "getstate:80" } });
    ASSERT_TRUE (s->loadOk (Format::vst3));
    const auto from = s->worker().logCount();
    openAndWatch (6000);

    const auto line = s->worker().waitForLog ("state poll: every ", 0, from);
    ASSERT_TRUE (line.has_value());
    const int period = line->fromFirstOccurrenceOf ("state poll: every ", false, false).getIntValue();
    EXPECT_GE (period, 1600) << *line; // 80 ms at most 5 %
    EXPECT_LE (period, 3000) << *line;

    const auto h = of (MsgType::StateHash);
    ASSERT_GE (h.size(), 2u);
    for (std::size_t i = 1; i < h.size(); ++i)
        EXPECT_GE (h[i].atMs - h[i - 1].atMs, period - 150.0) << "tick " << i;

    const auto changed = of (MsgType::StateChanged);
    ASSERT_EQ (changed.size(), 1u);
    // The first tick already sees the change (made 700 ms after the open); the next streams it.
    EXPECT_GE (changed[0].atMs - h[0].atMs, period - 150.0) << "streamed before the change had held still";
    const auto streamed = decodeState (changed[0].data);
    ASSERT_TRUE (streamed && streamed->wellFormed);
    EXPECT_EQ (streamed->state, currentState());
}

// A restore while the editor is open becomes the poll's new baseline: the
// restored state is not streamed back as the plugin's own change.
TEST_F (StatePollTest, ARestoredStateIsNotStreamedBack)
{
    start ({});
    ASSERT_TRUE (s->loadOk (Format::vst3));
    const auto before = currentState();
    ASSERT_TRUE (s->send (encodeSetParameter (0, 0.75f)));
    ASSERT_TRUE (s->barrier());
    const auto other = currentState();
    ASSERT_NE (other, before);
    ASSERT_TRUE (s->send (encodeSetState (before, false)));
    auto back = s->worker().waitFor (MsgType::SetStateResult, kReplyMs);
    ASSERT_TRUE (back && decodeSetStateResult (back->data)->ok);

    const auto from = s->worker().logCount();
    openAndWatch (1200);
    ASSERT_TRUE (s->send (encodeSetState (other, false)));
    watch (3000);

    EXPECT_TRUE (of (MsgType::StateChanged).empty());
    EXPECT_EQ (s->countLogs (kStreamedLine, from), 0u);
    EXPECT_EQ (hashes().back(), StatePoll::componentHash (other)) << "the new fingerprint still goes home";
    EXPECT_EQ (currentState(), other);
}

// Switched off for diagnosis: the editor opens without a poll.
TEST_F (StatePollTest, TheDiagnosticSwitchLeavesThePollOut)
{
    start ({ { "TES_DIAG_OFF", "poll" }, { "TPF_STATE_DRIFT", "once" } });
    ASSERT_TRUE (s->loadOk (Format::vst2));
    const auto from = s->worker().logCount();
    openAndWatch (2800);

    EXPECT_TRUE (of (MsgType::StateHash).empty());
    EXPECT_TRUE (of (MsgType::StateChanged).empty());
    EXPECT_EQ (s->countLogs ("[Diag] the state poll OFF (TES_DIAG_OFF)", from), 1u);
    EXPECT_EQ (s->countLogs (kTimingLine, from), 0u);
}

// Debian's dpf plugins: the first read is timed once and the fingerprint is
// the hash of the whole state (a VST2 state is not JUCE's VST3 XML).
TEST_F (StatePollTest, RealPluginsAreFingerprinted)
{
    start ({});
    for (const std::string name : { "MVerb", "3BandEQ" })
    {
        SCOPED_TRACE (name);
        const std::string file = "/usr/lib/vst/" + name + "-vst.so";
        if (! fs::exists (file))
            GTEST_SKIP() << file << " is not installed";
        auto r = s->load (s->privateHome().linkPlugin (file));
        ASSERT_TRUE (r && r->ok);
        ASSERT_TRUE (s->prepare());
        const auto state = currentState();
        const auto from = s->worker().logCount();
        seen.clear();
        openAndWatch (1500);

        const auto timing = s->worker().waitForLog (kTimingLine, kReplyMs, from);
        ASSERT_TRUE (timing.has_value());
        std::cout << "[ measured ] " << name << ": " << *timing << std::endl;
        const auto h = hashes();
        ASSERT_FALSE (h.empty());
        EXPECT_EQ (h[0], StatePoll::stateHash (state.getData(), state.getSize()));
        EXPECT_TRUE (of (MsgType::StateChanged).empty());

        ASSERT_TRUE (s->send (encodeCloseEditor()));
        ASSERT_TRUE (s->worker().waitFor (MsgType::EditorState, kReplyMs).has_value());
    }
}
} // namespace
} // namespace tes::e2e::audio
