// Co-editing messages through the real worker: the editor picture and the
// fingerprint in every order, with and without a window, told apart by the
// lines they log; the remote hand's lines; the looks' bound; InjectInput's
// seal and batch checks.

#include "e2e/editor/EditorSupport.h"
#include "protocol/InputBatch.h"

#include <cstdlib>
#include <sstream>

namespace tes::e2e::audio
{
namespace
{
// Sends editor and input messages to a worker session and judges them by the lines the worker
// logs. Each test notes the log count, sends its messages and then passes a barrier, so that older
// lines do not count and the ones caused by the messages are in. The switch cases compare a whole
// ordered list of lines, while the others count single lines. The input cases also send an audio
// block afterwards, to show that a rejected batch leaves the worker usable.
struct SwitchCase
{
    const char* name;
    const char* steps; // O open, C close, P1/P0 picture, F1/F0 fingerprint
    // The full expected list in order. A step that logs nothing has no entry, so this can be
    // shorter than the steps.
    std::vector<juce::String> lines;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo (const SwitchCase& c, std::ostream* os) { *os << c.name; }

class PictureAndFingerprint : public ::testing::TestWithParam<SwitchCase> {};

TEST_P (PictureAndFingerprint, LogWhatTheCaptureBecomes)
{
    // Null means there is no display and skips the test; a session that exists but did not start
    // is a failure.
    auto s = editorSession ("collab");
    if (s == nullptr)
        GTEST_SKIP() << "needs an X server (scripts/with-display.sh)";
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (Format::vst3));

    const auto from = s->worker().logCount();
    std::istringstream steps (GetParam().steps);
    for (std::string step; steps >> step;)
    {
        if (step == "O" || step == "C")
        {
            ASSERT_TRUE (s->send (step == "O" ? encodeOpenEditor (false, false) : encodeCloseEditor()));
            // The open or close must be finished before the next switch is sent, as the line a
            // switch logs depends on whether a window exists.
            ASSERT_TRUE (s->worker().waitFor (MsgType::EditorState, kReplyMs).has_value()) << step;
        }
        else
        {
            const bool on = step[1] == '1';
            ASSERT_TRUE (s->send (step[0] == 'P' ? encodeEditorPicture (on) : encodeEditorFingerprint (on)));
        }
    }
    // The switches are sent without waiting for a reply, so this is what makes sure their lines
    // have arrived.
    ASSERT_TRUE (s->barrier());

    std::vector<juce::String> seen;
    const auto lines = s->worker().logs();
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].startsWith ("editor picture:") || lines[i].startsWith ("[Replay/state] fingerprint"))
            seen.push_back (lines[i]);
    // Compares number, order and text, so an extra or repeated line fails as well as a missing
    // one.
    EXPECT_EQ (seen, GetParam().lines);
}

// The expected texts must begin with one of the two prefixes the test filters on, or they can
// never match.
const juce::String pictureOn = "editor picture: on (a collaborator is watching)";
const juce::String pictureOff = "editor picture: off";
const juce::String pictureOffKept = "editor picture: off (the fingerprint stays on)";
const juce::String fpOnLater = "[Replay/state] fingerprint on - starts when the editor opens";
const juce::String fpOnWithPicture = "[Replay/state] fingerprint on (with the picture)";
const juce::String fpOnAlone = "[Replay/state] fingerprint on (picture off: one grab a second)";
const juce::String fpOff = "[Replay/state] fingerprint off";
const juce::String fpOffStopped = "[Replay/state] fingerprint off - capture stopped";

// In FingerprintThenPicture, O logs nothing, F1 starts the capture alone, P1 adds no line, F0 only
// says off because the picture still needs the capture, and P0 ends it. In PictureAlone the
// repeated P1 and P0 are silent, so four switches give two lines.
INSTANTIATE_TEST_SUITE_P (Orders, PictureAndFingerprint, ::testing::Values (
    // Without a window only the switches change.
    SwitchCase { "NoWindow", "P1 F1 P0 F0", { fpOnLater, fpOff } },
    // The open creates the capture for a fingerprint asked before it, picture off.
    SwitchCase { "FingerprintBeforeOpen", "F1 O P0 F0", { fpOnLater, pictureOffKept, fpOffStopped } },
    // ... and for a picture asked before it, picture on.
    SwitchCase { "PictureBeforeOpen", "P1 O F1 P0 F0", { fpOnWithPicture, pictureOffKept, fpOffStopped } },
    SwitchCase { "PictureThenFingerprint", "O P1 F1 P0 F0", { pictureOn, fpOnWithPicture, pictureOffKept, fpOffStopped } },
    SwitchCase { "FingerprintThenPicture", "O F1 P1 F0 P0", { fpOnAlone, fpOff, pictureOff } },
    SwitchCase { "PictureAlone", "O P1 P1 P0 P0", { pictureOn, pictureOff } },
    // Closing the window ends the capture; the switches stay for the next open.
    SwitchCase { "CloseEndsTheCapture", "O P1 C P0 O F1 F0", { pictureOn, fpOnAlone, fpOffStopped } },
    SwitchCase { "ReopenWithBoth", "O P1 F1 C O P0 F0", { pictureOn, fpOnWithPicture, pictureOffKept, fpOffStopped } }));

TEST (RemoteHand, LogsWhoseHandIsOnTheWindowAndWhenItLifts)
{
    AudioSession s ({}, "hand");
    ASSERT_TRUE (s);
    const auto from = s->logCount();
    ASSERT_TRUE (s.send (encodeRemoteHand (true, "Ana", 3)));
    ASSERT_TRUE (s.send (encodeRemoteHand (false, "Ana", 0)));
    ASSERT_TRUE (s.send (encodeActorLook ("Ana", "blue", 4)));
    ASSERT_TRUE (s.barrier());
    // Exactly one each: neither the lift nor the look message sent after it may log these lines
    // again.
    EXPECT_EQ (s.countLogs ("[Replay/hand] Ana's hand is on this window - the local mouse is shielded, their cursor shows", from), 1u);
    EXPECT_EQ (s.countLogs ("[Replay/hand] the remote hand lifted - the local mouse is live again", from), 1u);
}

// Nothing reads the looks, so the map is seen through its two log lines:
// more actors than it keeps, and a text longer than a look needs, are each
// reported once however often they come.
TEST (ActorLook, TheMapKeepsItsBoundAndSaysSoOnce)
{
    AudioSession s ({}, "looks");
    ASSERT_TRUE (s);
    const auto from = s->logCount();
    const juce::String longText = juce::String::repeatedString ("x", 5000);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE (s.send (encodeActorLook ("actor " + juce::String (i), i % 2 == 0 ? longText : "blue", i)));
    ASSERT_TRUE (s.send (encodeActorLook (longText + "a", "blue", 1)));
    ASSERT_TRUE (s.send (encodeActorLook (longText + "b", "blue", 2)));
    ASSERT_TRUE (s.barrier());
    EXPECT_EQ (s.countLogs ("ActorLook: more than 256 actors - the looks set longest ago are dropped (logged once)", from), 1u);
    EXPECT_EQ (s.countLogs ("ActorLook: an actor or text longer than 4096 characters is cut to that length (logged once)", from), 1u);
}

// Goes through the real serialiser, so count and contents agree. The events are default ones, as
// only their number matters here; it must not be negative.
juce::MemoryBlock batchOf (int events)
{
    collab::InputBatch b;
    b.firstText = "Ana";
    b.events.resize ((std::size_t) events);
    return b.toBlob();
}

// A batch blob whose count says `count` and that carries `eventBytes` bytes after it.
juce::MemoryBlock rawBatch (std::int32_t count, std::size_t eventBytes)
{
    // Writes the head of a batch by hand, because the count has to be able to contradict the bytes
    // that follow. If the batch format changes, this must change with it, or the cases fail to
    // parse for the wrong reason.
    juce::MemoryOutputStream out;
    for (int i = 0; i < 3; ++i)
        out.writeString ({});
    out.writeInt (0);
    out.writeInt (count);
    for (std::size_t i = 0; i < eventBytes; ++i)
        out.writeByte (1);
    return out.getMemoryBlock();
}

struct InjectCase
{
    const char* name;
    bool coordinatorSeals;
    // A function, so that the message is built when the test runs and not when the cases are
    // registered.
    std::function<juce::MemoryBlock()> message;
    // No case sets both: a refused message is turned away before its batch is parsed.
    bool refused, dropped;
};

void PrintTo (const InjectCase& c, std::ostream* os) { *os << c.name; }

class InjectInput : public ::testing::TestWithParam<InjectCase> {};

constexpr const char* kRefused = "[Replay/playout] InjectInput REFUSED - no matching seal (cut short mid-write, or out of step)";
constexpr const char* kDropped = "[Replay/playout] InjectInput did not parse - dropped";

TEST_P (InjectInput, IsCheckedParsedAndLetGo)
{
    const auto& c = GetParam();
    AudioSession s ({}, "inject");
    ASSERT_TRUE (s);
    // Sealing is agreed at load time, so the same unsealed message is accepted in one session and
    // refused in another.
    ASSERT_TRUE (s.loadOk (Format::vst3, c.coordinatorSeals ? std::optional<ShortSealOptions> (ShortSealOptions {}) : std::nullopt));
    ASSERT_TRUE (s.prepare());

    const auto from = s->logCount();
    ASSERT_TRUE (s.send (c.message()));
    ASSERT_TRUE (s.barrier());
    EXPECT_EQ (s.countLogs (kRefused, from), c.refused ? 1u : 0u);
    EXPECT_EQ (s.countLogs (kDropped, from), c.dropped ? 1u : 0u);

    // The worker goes on with audio.
    const auto in = taggedBlock (2, 32, 3);
    auto r = s.process (1, in);
    ASSERT_TRUE (r.has_value());
    EXPECT_TRUE (samplesEqual (r->audio, in, 0.5f));
}

// The byte counts rest on 23 bytes as the least an event takes: ten events need 230, so 229 is
// dropped and 230 passes. TooManyEvents carries all 257 * 23 = 5911 bytes, so only the limit of
// 256 can be what drops it.
INSTANTIATE_TEST_SUITE_P (Cases, InjectInput, ::testing::Values (
    InjectCase { "PlainBatch", false, [] { return encodeInjectInput (1, batchOf (3), false); }, false, false },
    InjectCase { "MostEvents", false, [] { return encodeInjectInput (0, batchOf (256), false); }, false, false },
    InjectCase { "TooManyEvents", false, [] { return encodeInjectInput (0, rawBatch (257, 257 * 23), false); }, false, true },
    InjectCase { "NegativeCount", false, [] { return encodeInjectInput (0, rawBatch (-2, 64), false); }, false, true },
    InjectCase { "OneByteShort", false, [] { return encodeInjectInput (0, rawBatch (10, 229), false); }, false, true },
    InjectCase { "ExactlyEnough", false, [] { return encodeInjectInput (0, rawBatch (10, 230), false); }, false, false },
    InjectCase { "SealedBatch", true, [] { return encodeInjectInput (0, batchOf (2), true); }, false, false },
    InjectCase { "UnsealedToASealingCoordinator", true, [] { return encodeInjectInput (0, batchOf (2), false); }, true, false },
    InjectCase { "SealCutShort", true, []
    {
        auto m = encodeInjectInput (0, batchOf (2), true);
        // Shrinking a MemoryBlock keeps its start, so just the last byte is lost.
        m.setSize (m.getSize() - 1);
        return m;
    }, true, false },
    // The seal covers the bytes, not their meaning: a sealed bad batch still fails to parse.
    InjectCase { "SealedButTooMany", true, [] { return encodeInjectInput (0, rawBatch (300, 0), true); }, false, true }));
} // namespace
} // namespace tes::e2e::audio
