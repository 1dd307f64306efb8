// State transfer through the real worker: GetState (and which state a VST2
// plugin without program chunks gives), the SetState gate with its size
// bounds and seals, the restore and its failures, a round trip.

#include "e2e/audio/AudioSupport.h"

#include <functional>

namespace tes::e2e::audio
{
namespace
{
// Both refusal reasons below contain this text, and the tests compare whole log lines, so a
// changed word here or in the worker's message makes every expected refusal line of the seal and
// size test miss.
constexpr const char* kBadSize = "a bad size (negative, 256 MB or more, or more than it carries)";
// Expected when the load announced a sealing coordinator. One text covers a bad seal and a bad
// size alike, so the log line does not tell which of the two checks refused a message.
const juce::String kSealReason = juce::String ("no matching seal (cut short mid-write, or out of step) or ") + kBadSize;
const juce::String kUnsealedReason = juce::String (kBadSize) + " from a DAW that does not seal";

// SetState with a size field of our choosing over the given bytes.
juce::MemoryBlock setStateClaiming (std::int32_t sizeField, const void* bytes, std::size_t count, bool seal)
{
    // Layout: one type byte, the size as a little-endian 32-bit integer, then the bytes as given.
    // The size field is never compared with count here, which is how a message comes to claim more
    // than it carries.
    juce::MemoryOutputStream out;
    out.writeByte ((char) tes::sbx::toByte (MsgType::SetState));
    out.writeInt (sizeField);
    if (count > 0)
        out.write (bytes, count);
    // The seal goes on last, over a message whose size field may already be wrong. The seal itself
    // then matches, and a refusal has to come from the size.
    auto m = out.getMemoryBlock();
    if (seal)
        appendLongSeal (m);
    return m;
}

// Takes the block by value, so the caller's message stays whole. The block must not be empty: a
// size of 0 less one would wrap around to a huge unsigned number.
juce::MemoryBlock withoutLastByte (juce::MemoryBlock m)
{
    m.setSize (m.getSize() - 1);
    return m;
}

// What one SetState brought: the answers sent before the barrier behind it.
struct SetStateOutcome
{
    // A vector rather than a single value, so that a missing answer and a doubled one both show up
    // as a wrong count.
    std::vector<SetStateResult> results;
    std::vector<juce::String> lines;
};

// Sends the SetState with a GetState right behind it and collects answers until the State message
// arrives. Because the worker handles the two in order, whatever the SetState brings comes before
// that State, and "no answer" can be tested without waiting for a timeout. Messages of other types
// are read and dropped.
SetStateOutcome sendSetState (AudioSession& s, const juce::MemoryBlock& message)
{
    SetStateOutcome o;
    // Taken before sending, so the lines kept below belong to this message and not to earlier
    // cases that ran in the same session.
    const auto firstLog = s->logCount();
    if (! s.send (message) || ! s.send (encodeGetState()))
    {
        ADD_FAILURE() << "send failed";
        return o;
    }
    // Restore and refusal steps are posted, like GetState behind them.
    while (auto m = s->receive (kReplyMs))
    {
        if (auto r = decodeSetStateResult (m->data))
            o.results.push_back (*r);
        // Checked after the SetStateResult test, because the State message is only the end mark:
        // its content is not kept. If nothing arrives within kReplyMs, the loop ends as well, with
        // whatever was collected so far.
        if (m->is (MsgType::State))
            break;
    }
    const auto lines = s->logs();
    o.lines.assign (lines.begin() + (long) firstLog, lines.end());
    return o;
}

// Compares whole lines, not parts of them: a refusal with the right beginning but another reason
// or byte count does not match.
bool hasLine (const std::vector<juce::String>& lines, const juce::String& text)
{
    return std::find (lines.begin(), lines.end(), text) != lines.end();
}

std::string describeLines (const std::vector<juce::String>& lines)
{
    std::string all;
    for (const auto& l : lines)
        all += "  " + l.toStdString() + "\n";
    return all;
}

// The four bytes at the offset, or an empty string when the block ends before them: offset 8 needs
// at least 12 bytes. A state that is too short thus fails the comparison instead of being read
// past its end.
std::string magicAt (const juce::MemoryBlock& b, std::size_t offset)
{
    if (b.getSize() < offset + 4)
        return {};
    return std::string (static_cast<const char*> (b.getData()) + offset, 4);
}
} // namespace

TEST (AudioState, WithoutPluginGetStateIsEmptyAndSealedAndSetStateIsDropped)
{
    AudioSession s;
    ASSERT_TRUE (s);

    // GetState is answered even with nothing loaded, which is what lets sendSetState use it as its
    // end mark further down in this test.
    auto st = s.getState();
    ASSERT_TRUE (st);
    EXPECT_EQ (st->declaredSize, 0);
    EXPECT_EQ (st->state.getSize(), 0u);
    EXPECT_TRUE (st->sealValid);
    EXPECT_TRUE (st->wellFormed);

    // sizeof counts the terminating zero too, so 11 bytes are sent. Their content does not matter,
    // as no plugin is there to read them.
    const char bytes[] = "some state";
    auto o = sendSetState (s, encodeSetState (bytes, sizeof (bytes), false));
    EXPECT_TRUE (o.results.empty()) << "no answer without a plugin";
    EXPECT_TRUE (hasLine (o.lines, "setState arrived with NO plugin loaded - blob dropped")) << describeLines (o.lines);
}

// A state taken from one instance restores another exactly: parameters,
// program and the counter that lives outside every parameter.
TEST (AudioState, RoundTripRestoresThePluginExactly)
{
    for (const auto f : { Format::vst3, Format::vst2 })
    {
        SCOPED_TRACE (formatName (f));
        // Three counter steps, then program 3, then parameter 1 to 0.8. The parameter change
        // stands last so that its arrival proves the steps before it have run; the restored event
        // further down expects counter=3 and program=3 from this script.
        AudioSession s (Switches { { "TPF_AUTOMATE", "counter;counter;counter;program:3;set:1=0.8" } });
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (f));
        ASSERT_TRUE (s.prepare());

        // The script ran once its last change reaches the stream.
        bool scriptDone = false;
        // Changes of other parameters may arrive first and are skipped. Saving before index 1 is
        // seen could catch the plugin halfway through its script.
        while (! scriptDone)
        {
            auto changed = s->waitFor (MsgType::ParameterValue, kReplyMs);
            ASSERT_TRUE (changed);
            const auto v = decodeParameterValue (changed->data);
            scriptDone = v->index == 1;
        }
        auto saved = s.getState();
        ASSERT_TRUE (saved && saved->wellFormed);
        ASSERT_GT (saved->state.getSize(), 0u);

        // A fresh instance in the same worker starts from its defaults.
        ASSERT_TRUE (s.loadOk (f));
        auto fresh = s.getState();
        ASSERT_TRUE (fresh);
        // If the fresh instance already had the saved state, the comparison after the restore
        // would pass without anything having been restored.
        ASSERT_NE (fresh->state, saved->state);

        const auto firstLog = s->logCount();
        auto r = s.request (encodeSetState (saved->state, false), MsgType::SetStateResult, decodeSetStateResult);
        ASSERT_TRUE (r);
        EXPECT_TRUE (r->ok);
        EXPECT_TRUE (s.waitForLog ("setState: restoring " + juce::String ((int) saved->state.getSize())
                                   + " bytes (parameter stream muted 300 ms - the plugin's per-parameter echoes are not knobs)", 0, firstLog));
        // The time in the answer and the time in the log have to be the same number, so the
        // expected line is built from the answer.
        EXPECT_TRUE (s.waitForLog ("setState done in " + juce::String (r->elapsedMs) + " ms", 0, firstLog));
        EXPECT_EQ (s.countLogs ("(NOT applied)"), 0u);

        auto restored = s.getState();
        ASSERT_TRUE (restored);
        // Compares the complete blocks, so a value that was lost or changed on the way in shows up
        // even if no parameter exposes it.
        EXPECT_EQ (restored->state, saved->state);
        EXPECT_TRUE (s.waitForEvent ("setstate restored counter=3 program=3"));
        // (JUCE 7.0.5's VST3 host mixes up its cached parameter values once a
        // plugin reports a program change, so only VST2's are compared.)
        if (f == Format::vst2)
        {
            auto p = s.getParameter (1);
            ASSERT_TRUE (p);
            EXPECT_FLOAT_EQ (p->value, 0.8f);
        }
    }
}

// A VST2 plugin without program chunks gives its current program (an FXP
// "FxCk"); with chunks, and through VST3, the whole state.
TEST (AudioState, Vst2WithoutProgramChunksGivesItsCurrentProgramOnly)
{
    struct Case
    {
        const char* what;
        // Matched against the start of the names the scan reports, and used to pick that plugin's
        // description for the load.
        juce::String subPlugin; // empty: the plugin file itself
        std::string plugin;     // "shell", "vst2", "vst3" (our fixtures) or a path
        std::string fxMagic;    // at offset 8 after "CcnK"; empty: no FXB/FXP at all
        // Only read for "FxCk". The header is seven 4-byte fields and a 28-byte name, 56 bytes in
        // all; six parameters then give 56 + 6 * 4 = 80 bytes, and none gives just the 56.
        int paramsInProgram;    // for "FxCk": the floats after the 56-byte header
    };
    const Case cases[] = {
        { "shell sub-plugin without chunks, 1 parameter", "Tes Shell Gamma", "shell", "FxCk", 1 },
        { "shell sub-plugin without chunks, no parameters", "Tes Shell Beta", "shell", "FxCk", 0 },
        { "shell sub-plugin with chunks", "Tes Shell Alpha", "shell", "FBCh", 0 },
        { "JUCE VST2 (chunks)", {}, "vst2", "FBCh", 0 },
        { "VST3", {}, "vst3", "", 0 },
        { "Debian's 3BandEQ (no state, no chunks)", {}, "/usr/lib/vst/3BandEQ-vst.so", "FxCk", 6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AudioSession s;
        ASSERT_TRUE (s);
        // The three short words stand for fixtures whose paths only the session knows; any other
        // text is taken as a path as it is.
        const auto plugin = c.plugin == "shell"  ? s.shellPluginPath()
                            : c.plugin == "vst2" ? s.pluginPath (Format::vst2)
                            : c.plugin == "vst3" ? s.pluginPath (Format::vst3)
                                                 : c.plugin;
        // A missing file is recorded as a failure, but the loop goes on, so the remaining cases
        // still get tested.
        if (! fs::exists (plugin))
        {
            ADD_FAILURE() << plugin << " is missing (scripts/setup.sh installs dpf-plugins-vst)";
            continue;
        }

        // Stays empty for a plugin that is its file's only one. A shell file holds several, so it
        // has to be scanned first and the wanted description passed along with the load.
        std::optional<juce::String> xml;
        if (c.subPlugin.isNotEmpty())
        {
            auto scan = s.request (encodeScanPlugin (plugin), MsgType::ScanResult, decodeScanResult);
            ASSERT_TRUE (scan);
            for (const auto& x : scan->descriptionXmls)
                if (auto d = juce::parseXML (x); d != nullptr && d->getStringAttribute ("name").startsWith (c.subPlugin))
                    xml = x;
            ASSERT_TRUE (xml) << "the shell did not list " << c.subPlugin;
        }
        auto loaded = s.load (plugin, xml);
        ASSERT_TRUE (loaded && loaded->ok) << (loaded ? loaded->error : juce::String());

        auto st = s.getState();
        ASSERT_TRUE (st && st->wellFormed);
        if (c.fxMagic.empty())
        {
            // magicAt also returns an empty string for a block under four bytes, which would pass
            // this check, so the size is tested as well.
            EXPECT_NE (magicAt (st->state, 0), "CcnK");
            EXPECT_GT (st->state.getSize(), 0u);
            continue;
        }
        EXPECT_EQ (magicAt (st->state, 0), "CcnK");
        EXPECT_EQ (magicAt (st->state, 8), c.fxMagic);
        // The exact size is checked only for a plain program, where the parameter count fixes it.
        // A chunk is as long as the plugin makes it.
        if (c.fxMagic == "FxCk")
            EXPECT_EQ (st->state.getSize(), 56u + 4u * (unsigned) c.paramsInProgram);
    }
}

// The gate in front of the restore: the seal when the coordinator seals, and
// the size bounds always. Refusals are answered (0, 0); an empty state is
// not answered at all.
TEST (AudioState, SetStateBoundsAndSeals)
{
    // The three outcomes differ in what comes back: restored gives one answer with ok set, refused
    // gives one answer with ok false and 0 ms, and empty gives a log line but no answer.
    enum class Expect
    {
        restored,
        refused,
        empty
    };
    struct Case
    {
        const char* what;
        // Selects the session a case runs in. Sealing is agreed when the plugin is loaded, so it
        // cannot be switched from one message to the next.
        bool sealing;
        // Builds the message from the state the session's own plugin gave, so the size-based cases
        // are one byte off a real state rather than off an invented one.
        std::function<juce::MemoryBlock (const juce::MemoryBlock& state)> build;
        Expect expect;
    };
    // The size -1 and 0x10000000 cases carry 16 bytes, and the latter is the first size over the
    // limit. A claim of one byte more is refused even when a seal follows the state, so the
    // trailer's bytes do not count as state. The 12 bytes in all are 1 type byte, 4 size bytes and
    // 7 others; their size field says 0, yet with sealing on they are refused and not treated as
    // empty, so the seal is judged first.
    const Case cases[] = {
        { "sealed", true, [] (auto& st) { return encodeSetState (st, true); }, Expect::restored },
        { "last byte lost", true, [] (auto& st) { return withoutLastByte (encodeSetState (st, true)); }, Expect::refused },
        { "no seal at all", true, [] (auto& st) { return encodeSetState (st, false); }, Expect::refused },
        { "size claims one byte more, sealed", true,
          [] (auto& st) { return setStateClaiming ((int) st.getSize() + 1, st.getData(), st.getSize(), true); }, Expect::refused },
        { "size 0x10000000, sealed", true, [] (auto&) { return setStateClaiming (0x10000000, "0123456789abcdef", 16, true); }, Expect::refused },
        { "size -1, sealed", true, [] (auto&) { return setStateClaiming (-1, "0123456789abcdef", 16, true); }, Expect::refused },
        { "12 bytes in all", true, [] (auto&) { return setStateClaiming (0, "\0\0\0\0\0\0\0", 7, false); }, Expect::refused },
        { "size 0, sealed", true, [] (auto&) { return setStateClaiming (0, nullptr, 0, true); }, Expect::empty },
        { "plain", false, [] (auto& st) { return encodeSetState (st, false); }, Expect::restored },
        // Without a sealing coordinator the lost byte is one of the trailer's:
        // the state itself is all there.
        { "sealed, last byte lost", false, [] (auto& st) { return withoutLastByte (encodeSetState (st, true)); }, Expect::restored },
        { "size claims one byte more", false,
          [] (auto& st) { return setStateClaiming ((int) st.getSize() + 1, st.getData(), st.getSize(), false); }, Expect::refused },
        { "size 0x10000000", false, [] (auto&) { return setStateClaiming (0x10000000, "0123456789abcdef", 16, false); }, Expect::refused },
        { "size -1", false, [] (auto&) { return setStateClaiming (-1, "0123456789abcdef", 16, false); }, Expect::refused },
        { "size 0", false, [] (auto&) { return setStateClaiming (0, nullptr, 0, false); }, Expect::empty },
    };

    for (const bool sealing : { true, false })
    {
        AudioSession s;
        ASSERT_TRUE (s);
        // Passing seal options with the load is what makes the worker expect a seal on each later
        // SetState; without them it checks the size alone.
        ASSERT_TRUE (s.loadOk (Format::vst2, sealing ? std::optional<ShortSealOptions> (ShortSealOptions {}) : std::nullopt));
        // Read once and used for all cases of this session. The accepted cases put back this same
        // state, so the order of the cases does not matter.
        auto st = s.getState();
        ASSERT_TRUE (st && st->state.getSize() > 16);

        for (const auto& c : cases)
        {
            if (c.sealing != sealing)
                continue;
            SCOPED_TRACE (std::string (c.what) + (sealing ? " (sealing coordinator)" : " (coordinator that does not seal)"));
            const auto message = c.build (st->state);
            const auto o = sendSetState (s, message);

            switch (c.expect)
            {
                case Expect::restored:
                    ASSERT_EQ (o.results.size(), 1u) << describeLines (o.lines);
                    EXPECT_TRUE (o.results[0].ok);
                    // This line counts the bytes of the state alone, while the refusal line below
                    // counts the whole message.
                    EXPECT_TRUE (hasLine (o.lines, "setState: restoring " + juce::String ((int) st->state.getSize())
                                                       + " bytes (parameter stream muted 300 ms - the plugin's per-parameter echoes are not knobs)"))
                        << describeLines (o.lines);
                    break;
                case Expect::refused:
                    ASSERT_EQ (o.results.size(), 1u) << describeLines (o.lines);
                    EXPECT_FALSE (o.results[0].ok);
                    EXPECT_EQ (o.results[0].elapsedMs, 0);
                    // The count covers the type byte, the size field and any seal. The unsealed
                    // size -1 case, for example, is logged as 1 + 4 + 16 = 21 bytes, whatever its
                    // size field claims.
                    EXPECT_TRUE (hasLine (o.lines, "setState REFUSED: " + juce::String ((int) message.getSize()) + " bytes - "
                                                       + (sealing ? kSealReason : kUnsealedReason) + " - nothing restored"))
                        << describeLines (o.lines);
                    break;
                case Expect::empty:
                    EXPECT_TRUE (o.results.empty());
                    EXPECT_TRUE (hasLine (o.lines, "setState arrived with EMPTY/invalid blob - nothing restored (decode guard rejected it, or sender had no state)"))
                        << describeLines (o.lines);
                    break;
            }
            // An answer of "refused" would be worth little if the restore had been started anyway,
            // so its opening log line must be missing too.
            if (c.expect != Expect::restored)
                for (const auto& l : o.lines)
                    EXPECT_FALSE (l.startsWith ("setState: restoring")) << l;
        }
    }
}

// The largest state accepted: 0x0FFFFFFF bytes (256 MB less one), sealed.
TEST (AudioState, TheLargestStateIsAccepted)
{
    AudioSession s;
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst2, ShortSealOptions {}));

    // 268435455 in decimal, the number in the log line below, and one less than the 0x10000000
    // that the bounds test expects to be refused.
    constexpr std::size_t kLargest = 0x0FFFFFFF;
    juce::MemoryBlock zeros (kLargest, true); // not a state the plugin knows: it keeps its own
    // The encoded message holds a second copy of the zeros, so this test needs at least 512 MB in
    // its own process, besides what the worker takes.
    const auto o = sendSetState (s, encodeSetState (zeros, true));
    ASSERT_EQ (o.results.size(), 1u) << describeLines (o.lines);
    // ok means that the restore ran without failing. It does not say that the plugin made use of
    // what it was given.
    EXPECT_TRUE (o.results[0].ok);
    EXPECT_TRUE (hasLine (o.lines, "setState: restoring 268435455 bytes (parameter stream muted 300 ms - the plugin's per-parameter echoes are not knobs)"))
        << describeLines (o.lines);
}

// JUCE's VST2 host swallows what setStateInformation throws: only VST3 shows it.
TEST (AudioState, AThrowingSetStateInformationGivesAFailedResult)
{
    struct Case
    {
        // The plain switch throws a standard exception whose text ends up in the log; with
        // ":other" something else is thrown, and the line can only say that it happened.
        const char* throwSwitch;
        const char* line;
    };
    const Case cases[] = {
        { "setstate", "plugin THREW in setStateInformation: TesTestPlugin: setstate threw on purpose - state NOT restored, plugin keeps defaults" },
        { "setstate:other", "plugin THREW (non-std) in setStateInformation - state NOT restored" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.throwSwitch);
        // The sleep before the throw shows in the elapsed time.
        AudioSession s (Switches { { "TPF_THROW", c.throwSwitch }, { "TPF_SLEEP", "setstate:150" } });
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (Format::vst3));
        // The plugin's own state is sent back, so the throw is the only reason left for the
        // restore to fail.
        auto st = s.getState();
        ASSERT_TRUE (st && st->state.getSize() > 0);

        const auto o = sendSetState (s, encodeSetState (st->state, false));
        ASSERT_EQ (o.results.size(), 1u) << describeLines (o.lines);
        EXPECT_FALSE (o.results[0].ok);
        // A restore that was tried and failed reports the time it took, unlike a message refused
        // at the gate, which reports 0.
        EXPECT_GE (o.results[0].elapsedMs, 150);
        EXPECT_TRUE (hasLine (o.lines, c.line)) << describeLines (o.lines);
        EXPECT_TRUE (hasLine (o.lines, "setState done in " + juce::String (o.results[0].elapsedMs) + " ms (NOT applied)"))
            << describeLines (o.lines);
        // A throw here costs only the restore, whereas one in processBlock ends the worker.
        EXPECT_TRUE (s->isRunning());
    }
}
namespace
{
// VST2 program and bank files: big-endian fields after "CcnK".
struct Fxb
{
    // Each method below appends to this and returns the object, so a file is written as one chain
    // in the order of its bytes. Nothing is checked or corrected, which is what allows broken
    // files.
    std::vector<std::uint8_t> bytes;
    Fxb& magic (const char* m) { bytes.insert (bytes.end(), m, m + 4); return *this; }
    // Converted to unsigned before shifting, so negative values keep their bit pattern: -100
    // becomes FF FF FF 9C.
    Fxb& be (std::int32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back ((std::uint8_t) ((std::uint32_t) v >> shift));
        return *this;
    }
    Fxb& zeros (std::size_t n) { bytes.insert (bytes.end(), n, 0); return *this; }
    // Seven fields of 4 bytes, 28 in all, with the count at offset 24. The second field is left at
    // 0, also in the programs that are expected to be restored.
    Fxb& header (const char* fxMagic, std::int32_t count)
    {
        return magic ("CcnK").be (0).magic (fxMagic).be (1).be (0x54706654).be (1).be (count);
    }
    // A whole program of n parameters, every value v (as big-endian float bits).
    Fxb& program (std::int32_t n, float v, int valuesPresent = -1)
    {
        // The 28 zeros are the empty program name and complete the 56-byte header.
        header ("FxCk", n).zeros (28);
        std::uint32_t bits;
        // Copies the bit pattern instead of converting the number: 0.75 becomes 3F 40 00 00 in the
        // file.
        std::memcpy (&bits, &v, 4);
        // With the default of -1 there are as many values as the header claims. Otherwise the two
        // differ: program (11, 0.75f, 4) claims 44 bytes of values but carries 16.
        for (int i = 0; i < (valuesPresent < 0 ? n : valuesPresent); ++i)
            be ((std::int32_t) bits);
        return *this;
    }
};
} // namespace

// A VST3 state in JUCE's binary XML form that its host must not read: a
// nesting its parser would recurse through until the stack ends, or a part
// whose base-64 text claims more bytes than it holds (the decoder allocates
// and zero-fills what it claims). Refused unread; a real one still restores.
TEST (AudioState, Vst3StatesThatJucesHostMustNotReadAreRefused)
{
    // A marker, the length of the text, the text and a closing zero byte. The length counts that
    // zero, hence the + 1.
    const auto binaryXml = [] (const std::string& text)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size() + 1);
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    // 300,000 bytes of opening tags without a single closing one, far beyond the 16 levels the
    // worker accepts.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";

    AudioSession s;
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst3));
    // A known value goes into the saved state, so the restore at the end of the test has something
    // to bring back.
    ASSERT_TRUE (s.send (encodeSetParameter (1, 0.125f)));
    const auto saved = s.getState();
    ASSERT_TRUE (saved && saved->wellFormed);

    struct Case
    {
        const char* what;
        juce::MemoryBlock state;
        const char* problem;
    };
    // The number before the dot is the decoded size a part claims, and the base-64 text follows
    // the dot. Four characters can hold at most 3 bytes, nowhere near 2000000000, and the second
    // part has no text after its dot at all.
    const Case cases[] = {
        { "nested 100,000 deep", binaryXml (deep), "XML nested deeper than 16 elements" },
        { "a component part claiming 2 GB", binaryXml ("<VST3PluginState><IComponent>2000000000.AAAA</IComponent></VST3PluginState>"),
          "its IComponent part claims 2000000000 bytes but holds 4 base-64 characters" },
        { "a controller part claiming 1 MB", binaryXml ("<VST3PluginState><IEditController>1048576.</IEditController></VST3PluginState>"),
          "its IEditController part claims 1048576 bytes but holds 0 base-64 characters" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto o = sendSetState (s, encodeSetState (c.state, false));
        ASSERT_EQ (o.results.size(), 1u) << describeLines (o.lines);
        EXPECT_FALSE (o.results[0].ok);
        // Here the count is the state's own size, not the message's as in a refusal over seal or
        // size: the nested case is logged as 4 + 4 + 300000 + 1 = 300009 bytes.
        EXPECT_TRUE (hasLine (o.lines, "setState REFUSED: " + juce::String ((int) c.state.getSize()) + " bytes - " + c.problem
                                           + " - nothing restored"))
            << describeLines (o.lines);
        // Stops at the first case that ends the worker, as the later ones would fail only because
        // it is gone.
        ASSERT_TRUE (s->isRunning());
    }

    // Moves the parameter away from the saved 0.125. Without this step the last check would pass
    // even if the restore did nothing.
    ASSERT_TRUE (s.send (encodeSetParameter (1, 0.875f)));
    const auto o = sendSetState (s, encodeSetState (saved->state, false));
    ASSERT_EQ (o.results.size(), 1u) << describeLines (o.lines);
    EXPECT_TRUE (o.results[0].ok) << describeLines (o.lines);
    auto tone = s.getParameter (1);
    ASSERT_TRUE (tone);
    EXPECT_FLOAT_EQ (tone->value, 0.125f);
}

// Program and bank files are checked against the bytes they hold and the
// plugin's own counts before JUCE's VST2 loader reads them: a refused one
// changes nothing in the plugin.
TEST (AudioState, Vst2ProgramsAndBanksThatDoNotFitAreRefused)
{
    struct Case
    {
        const char* what;
        // Each refused case breaks one relation: a count against the bytes that follow, against
        // the plugin's own numbers, or between the programs of one bank. The bank missing its
        // programs, for instance, claims five and holds one.
        Fxb state;
        bool restored;
    };
    // The VST2 test plugin: 11 parameters, 5 programs.
    const Case cases[] = {
        { "program of every parameter", Fxb().program (11, 0.75f), true },
        { "program of fewer parameters", Fxb().program (3, 0.75f), true },
        { "program claiming 0x7FFFFFFF parameters", Fxb().header ("FxCk", 0x7FFFFFFF), false },
        { "program claiming more parameters than the plugin", Fxb().program (12, 0.75f), false },
        { "program cut short", Fxb().program (11, 0.75f, 4), false },
        { "program with a negative count", Fxb().program (-1, 0.75f, 0), false },
        { "bank claiming 0x20000000 parameters", Fxb().header ("FxBk", 2).zeros (128).program (0x20000000, 0.5f, 50), false },
        { "bank of more programs than the plugin", Fxb().header ("FxBk", 6).zeros (128).program (1, 0.5f).program (1, 0.5f), false },
        { "bank whose programs differ in size", Fxb().header ("FxBk", 2).zeros (128).program (1, 0.5f).program (2, 0.5f), false },
        { "bank missing its programs", Fxb().header ("FxBk", 5).zeros (128).program (11, 0.5f), false },
        { "bank chunk with a negative size", Fxb().header ("FBCh", 1).zeros (128).be (-100).zeros (8), false },
        { "bank chunk larger than its bytes", Fxb().header ("FBCh", 1).zeros (128).be (1000).zeros (8), false },
        { "program chunk cut before its size", Fxb().header ("FPCh", 1).zeros (4), false },
    };

    AudioSession s;
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst2));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Set again for each case, because an accepted program leaves 0.75 behind. No case carries
        // 0.125, so this value can only remain if nothing was written.
        ASSERT_TRUE (s.send (encodeSetParameter (1, 0.125f)));
        // GetState travels behind the parameter change, so this snapshot already contains the
        // 0.125.
        const auto before = s.getState();
        ASSERT_TRUE (before && before->wellFormed);

        const auto o = sendSetState (s, encodeSetState (c.state.bytes.data(), c.state.bytes.size(), false));
        ASSERT_EQ (o.results.size(), 1u) << describeLines (o.lines);
        EXPECT_EQ (o.results[0].ok, c.restored) << describeLines (o.lines);
        // Only the start and end of the line are compared, as the reason in between differs from
        // case to case.
        const auto refusals = std::count_if (o.lines.begin(), o.lines.end(), [] (const juce::String& l)
        {
            return l.startsWith ("setState REFUSED: ") && l.endsWith (" - nothing restored");
        });
        EXPECT_EQ (refusals, c.restored ? 0 : 1) << describeLines (o.lines);

        auto tone = s.getParameter (1);
        ASSERT_TRUE (tone);
        if (c.restored)
        {
            // Compared exactly, as 0.75 has an exact float form. Parameter 1 is among the first
            // three, so the program of fewer parameters sets it too.
            EXPECT_EQ (tone->value, 0.75f);
        }
        else
        {
            EXPECT_EQ (tone->value, 0.125f);
            const auto after = s.getState();
            ASSERT_TRUE (after);
            // The whole state is compared as well, since a file read in part could have changed
            // the program or another parameter and left this one alone.
            EXPECT_EQ (after->state, before->state);
        }
    }
    EXPECT_TRUE (s->isRunning());
}
} // namespace tes::e2e::audio
