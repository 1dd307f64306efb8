// The parameter stream through the real worker, driven by the test plugin's
// own changes (TPF_AUTOMATE, from its message thread): one value per
// parameter and tick in index order, the echo filter, the mute window after a
// state restore, gestures, and latency changes.

#include "e2e/audio/AudioSupport.h"

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <set>

namespace tes::e2e::audio
{
namespace
{
struct Value
{
    int index;
    float value;
    bool operator== (const Value&) const = default;
};

std::ostream& operator<< (std::ostream& os, const Value& v) { return os << "(" << v.index << ", " << v.value << ")"; }

constexpr int kEndMarker = 9; // every script ends with set:9=0.9

// The cases rely on a stream tick between two waits of the plugin's script.
// ThreadSanitizer slows both message threads enough for a 300 ms gap to
// close, so the waits are stretched there.
std::string paced (const std::string& script)
{
    const char* sanitizer = std::getenv ("TES_SANITIZED");
    const int factor = sanitizer != nullptr && std::string (sanitizer) == "thread" ? 4 : 1;
    if (factor == 1)
        return script;

    std::string out;
    std::size_t at = 0;
    for (std::size_t w; (w = script.find ("wait:", at)) != std::string::npos;)
    {
        const auto digits = w + 5;
        auto end = digits;
        while (end < script.size() && std::isdigit ((unsigned char) script[end]) != 0)
            ++end;
        out += script.substr (at, digits - at) + std::to_string (std::stoi (script.substr (digits, end - digits)) * factor);
        at = end;
    }
    return out + script.substr (at);
}

// ParameterValue messages of the given indices until the end marker arrives.
std::vector<Value> streamedUntilMarker (AudioSession& s, const std::set<int>& indices, int expectedCount)
{
    std::vector<Value> got;
    for (;;)
    {
        auto m = s->waitFor (MsgType::ParameterValue, kReplyMs);
        if (! m)
        {
            ADD_FAILURE() << "the end marker never came";
            return got;
        }
        const auto v = decodeParameterValue (m->data);
        EXPECT_EQ (v->parameterCount, expectedCount);
        if (indices.count (v->index) != 0)
            got.push_back ({ v->index, v->value });
        if (v->index == kEndMarker)
            return got;
    }
}
} // namespace

// Changes gathered per 33 ms tick: the last value per parameter, in index
// order; values that echo what the coordinator set are dropped once.
TEST (AudioParamStream, LastValuePerTickInIndexOrderAndTheEchoFilter)
{
    struct Case
    {
        const char* what;
        std::optional<std::pair<int, float>> setBeforeLoad, setAfterLoad;
        bool reloadAfterSet; // the coordinator's value was set for an instance since replaced
        const char* script;
        std::vector<Value> expected;
    };
    const Case cases[] = {
        { "three changes in one tick, then 7 and 2 in one tick", {}, {}, false,
          "set:4=0.1;set:4=0.2;set:4=0.3;wait:300;set:7=0.6;set:2=0.4;wait:300;set:9=0.9",
          { { 4, 0.3f }, { 2, 0.4f }, { 7, 0.6f }, { 9, 0.9f } } },
        { "an echo is dropped once, then sent", {}, std::pair (5, 0.5f), false,
          "set:5=0.5;wait:300;set:5=0.5;wait:300;set:9=0.9",
          { { 5, 0.5f }, { 9, 0.9f } } },
        { "0.50002 is no echo of 0.5, and supersedes it: a later 0.5 is the plugin's own", {}, std::pair (5, 0.5f), false,
          "set:5=0.50002;wait:300;set:5=0.5;wait:300;set:9=0.9",
          { { 5, 0.50002f }, { 5, 0.5f }, { 9, 0.9f } } },
        { "a value set for the replaced instance is no echo of the new one's", {}, std::pair (5, 0.5f), true,
          "set:5=0.5;wait:300;set:9=0.9",
          { { 5, 0.5f }, { 9, 0.9f } } },
        { "the value recorded is the clamped one", {}, std::pair (5, 1.7f), false,
          "set:5=1;wait:300;set:9=0.9",
          { { 9, 0.9f } } },
        { "nothing is recorded without a plugin", std::pair (5, 0.5f), {}, false,
          "set:5=0.5;wait:300;set:9=0.9",
          { { 5, 0.5f }, { 9, 0.9f } } },
    };
    const std::set<int> watched = { 2, 4, 5, 7, 9 };

    for (const auto f : { Format::vst2, Format::vst3 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (formatName (f)) + ": " + c.what);
            // A value the coordinator set reaches a VST3 plugin's controller
            // from JUCE's 60 Hz flush on the message thread; the plugin's own
            // changes start once it has certainly arrived.
            const std::string script = c.setAfterLoad ? std::string ("wait:500;") + c.script : std::string (c.script);
            AudioSession s (Switches { { "TPF_AUTOMATE", paced (script) } });
            ASSERT_TRUE (s);
            if (c.setBeforeLoad)
                ASSERT_TRUE (s.send (encodeSetParameter (c.setBeforeLoad->first, c.setBeforeLoad->second)));
            ASSERT_TRUE (s.loadOk (f));
            if (c.setAfterLoad)
                ASSERT_TRUE (s.send (encodeSetParameter (c.setAfterLoad->first, c.setAfterLoad->second)));
            if (c.reloadAfterSet)
                ASSERT_TRUE (s.loadOk (f));
            // The script starts with the first prepare.
            ASSERT_TRUE (s.prepare());

            const auto count = f == Format::vst2 ? 11 : 11 + 1 + 16 * 130;
            EXPECT_EQ (streamedUntilMarker (s, watched, count), c.expected);
        }
    }
}

// After a state restore nothing is streamed for 300 ms: the restore's burst
// of changes is counted and logged at the first later tick with changes;
// gestures still go out, their end carrying -1 while muted.
TEST (AudioParamStream, MuteWindowAfterARestore)
{
    // JUCE's VST2 wrapper passes the fixture's restore burst on at once
    // (its VST3 wrapper holds it back).
    AudioSession s (Switches { { "TPF_AUTOMATE", "begin:3;end:3;wait:1000;begin:3;end:3;wait:600;set:1=0.9" } });
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst2));
    auto st = s.getState();
    ASSERT_TRUE (st && st->state.getSize() > 0);

    // The prepare, which starts the script, runs right behind the restore.
    ASSERT_TRUE (s.send (encodeSetState (st->state, false)));
    ASSERT_TRUE (s.send (encodePrepare (48000.0, 64, 2)));

    const juce::String guardLine = "[Replay/guard] param stream: 11 change(s) not streamed home while muted (a state load or a replayed gesture)";
    std::vector<ParamGesture> gestures;
    std::vector<Value> values;
    bool guardBeforeLastGesture = false;
    while (values.empty())
    {
        auto m = s->receive (kReplyMs);
        ASSERT_TRUE (m) << "no ParameterValue came";
        if (auto g = decodeParamGesture (m->data))
        {
            gestures.push_back (*g);
            if (gestures.size() == 4)
                guardBeforeLastGesture = s.countLogs (guardLine) != 0;
        }
        if (auto v = decodeParameterValue (m->data))
        {
            values.push_back ({ v->index, v->value });
            EXPECT_EQ (v->parameterCount, 11);
        }
        if (auto r = decodeSetStateResult (m->data))
            EXPECT_TRUE (r->ok);
    }

    EXPECT_EQ (values, (std::vector<Value> { { 1, 0.9f } })) << "the restore's own changes were streamed";
    ASSERT_EQ (gestures.size(), 4u);
    const struct
    {
        bool begin;
        float value;
    } expected[] = { { true, -1.0f }, { false, -1.0f }, { true, -1.0f }, { false, 1.0f } }; // Width is 1.0
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (gestures[i].index, 3) << "gesture " << i;
        EXPECT_EQ (gestures[i].begin, expected[i].begin) << "gesture " << i;
        EXPECT_EQ (gestures[i].value, expected[i].value) << "gesture " << i;
        EXPECT_EQ (gestures[i].parameterCount, 11) << "gesture " << i;
    }
    EXPECT_FALSE (guardBeforeLastGesture) << "the dropped count is logged only once a change follows";
    EXPECT_EQ (s.countLogs (guardLine), 1u);
    EXPECT_EQ (s.countLogs ("[Replay/guard] param stream: "), 1u);
}

// A VST2 plugin that ends a gesture from its own thread while the worker is
// restoring its state: JUCE's plugin side holds the parameter's lock while it
// tells the host, and the restore holds the host's instance lock while the
// plugin wants that parameter's lock. Read under both, the value costs the
// session its plugin: JUCE's locks are priority-inheriting, so the kernel
// finds the cycle and glibc aborts the worker.
TEST (AudioParamStream, GestureEndDuringARestoreDoesNotDeadlock)
{
    // The restore sleeps 1.5 s before the plugin reports its parameters; the
    // gesture on parameter 3 ends 0.4 s after the prepare, inside that sleep.
    AudioSession s (Switches { { "TPF_SLEEP", "setstate:1500" }, { "TPF_AUTOMATE", "begin:3;wait:400;end:3" } });
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst2));
    auto st = s.getState();
    ASSERT_TRUE (st && st->state.getSize() > 0);

    ASSERT_TRUE (s.prepare());
    ASSERT_TRUE (s.send (encodeSetState (st->state, false)));

    std::optional<SetStateResult> result;
    std::vector<ParamGesture> gestures;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) kReplyMs;
    while (! result || gestures.size() < 2)
    {
        const auto left = (int) deadline - (int) juce::Time::getMillisecondCounter();
        auto m = left > 0 ? s->receive (left) : std::nullopt;
        ASSERT_TRUE (m) << "the worker stopped answering (" << gestures.size() << " gesture message(s), "
                        << (result ? "a" : "no") << " SetStateResult)"
                        << (s->exitStatus() ? ", then ended: " + s->exitStatus()->describe().toStdString() : std::string());
        if (auto g = decodeParamGesture (m->data))
            gestures.push_back (*g);
        if (auto r = decodeSetStateResult (m->data))
            result = r;
    }

    EXPECT_TRUE (result->ok);
    EXPECT_EQ (gestures[0].index, 3);
    EXPECT_TRUE (gestures[0].begin);
    EXPECT_EQ (gestures[1].index, 3);
    EXPECT_FALSE (gestures[1].begin);
    EXPECT_TRUE (s.barrier()) << "the message thread is free again";
}

// A gesture the plugin ends from its own thread carries the value the
// parameter had at that moment, not the value it has once the message thread
// gets round to the end; with nothing reported during the gesture, the value
// is read on the message thread.
TEST (AudioParamStream, GestureEndFromAPluginThreadCarriesTheValueAtTheEnd)
{
    struct Case
    {
        const char* what;
        const char* script;
        float endValue;
    };
    const Case cases[] = {
        { "moved on right after the end", "begin:3;set:3=0.2;end:3;set:3=0.9", 0.2f },
        { "two changes in the gesture", "begin:3;set:3=0.3;set:3=0.4;end:3;wait:50;set:3=0.8", 0.4f },
        { "nothing reported in the gesture", "begin:3;end:3", 1.0f }, // Width is 1.0
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AudioSession s (Switches { { "TPF_AUTOMATE", c.script }, { "TPF_AUTOMATE_THREAD", "thread" } });
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (Format::vst2));
        ASSERT_TRUE (s.prepare());

        std::optional<ParamGesture> end;
        while (! end)
        {
            auto m = s->waitFor (MsgType::ParamGesture, kReplyMs);
            ASSERT_TRUE (m) << "no gesture end came";
            if (auto g = decodeParamGesture (m->data); g && ! g->begin)
                end = g;
        }
        EXPECT_EQ (end->index, 3);
        EXPECT_EQ (end->value, c.endValue);
        EXPECT_EQ (end->parameterCount, 11);
    }
}

// A gesture that begins and ends while the message thread is busy (a slow
// Prepare) and a LoadPlugin waits behind it: the stream is replaced before the
// end can be posted home, and the end still goes, with -1 when its value can
// no longer be read. The DAW is never left with a gesture that never ends.
TEST (AudioParamStream, GestureEndGoesHomeAfterTheStreamWasReplaced)
{
    AudioSession s (Switches { { "TPF_AUTOMATE", "wait:300;begin:3;end:3" }, { "TPF_AUTOMATE_THREAD", "thread" },
                               { "TPF_AUTOMATE_START", "ctor" }, { "TPF_SLEEP", "prepare:2000" } });
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst2));
    ASSERT_TRUE (s.send (encodePrepare (48000.0, 64, 2)));
    // The shell plugin reads none of the test plugin's switches.
    ASSERT_TRUE (s.send (encodeLoadPlugin (s.shellPluginPath())));

    std::vector<ParamGesture> gestures;
    bool loaded = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (kReplyMs);
    while (! loaded || gestures.size() < 2)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        auto m = left.count() > 0 ? s->receive ((int) left.count()) : std::nullopt;
        ASSERT_TRUE (m) << gestures.size() << " gesture message(s), " << (loaded ? "a" : "no") << " LoadResult";
        if (auto g = decodeParamGesture (m->data))
            gestures.push_back (*g);
        if (auto r = decodeLoadResult (m->data))
        {
            EXPECT_TRUE (r->ok);
            loaded = true;
        }
    }

    ASSERT_EQ (gestures.size(), 2u);
    EXPECT_TRUE (gestures[0].begin);
    EXPECT_FALSE (gestures[1].begin);
    EXPECT_EQ (gestures[1].index, 3);
    EXPECT_EQ (gestures[1].value, -1.0f);
    EXPECT_EQ (gestures[1].parameterCount, 11);
}

// A plugin replaced in the middle of a gesture never ends it: the worker
// does, with -1, so the DAW does not go on recording automation.
TEST (AudioParamStream, AGestureLeftOpenEndsWhenThePluginIsReplaced)
{
    for (const bool fromPluginThread : { false, true })
    {
        SCOPED_TRACE (fromPluginThread ? "begun on the plugin's thread" : "begun on the message thread");
        Switches switches { { "TPF_AUTOMATE", "wait:300;begin:3" }, { "TPF_AUTOMATE_START", "ctor" } };
        if (fromPluginThread)
            switches["TPF_AUTOMATE_THREAD"] = "thread";
        AudioSession s (switches);
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (Format::vst2));
        auto begun = s->waitFor (MsgType::ParamGesture, kReplyMs);
        ASSERT_TRUE (begun);
        ASSERT_TRUE (decodeParamGesture (begun->data)->begin);

        ASSERT_TRUE (s.send (encodeLoadPlugin (s.shellPluginPath())));
        std::vector<ParamGesture> ends;
        bool loaded = false;
        while (! loaded)
        {
            auto m = s->receive (kReplyMs);
            ASSERT_TRUE (m) << "no LoadResult";
            if (auto g = decodeParamGesture (m->data))
                ends.push_back (*g);
            loaded = m->is (MsgType::LoadResult);
        }
        ASSERT_EQ (ends.size(), 1u);
        EXPECT_FALSE (ends[0].begin);
        EXPECT_EQ (ends[0].index, 3);
        EXPECT_EQ (ends[0].value, -1.0f);
        EXPECT_EQ (ends[0].parameterCount, 11);
    }
}

// Two latency changes between two ticks give one LatencyChanged, with the
// latency at tick time. (JUCE's wrappers already fold changes made in one
// turn, so this shows the whole chain, not the tick's folding alone.)
TEST (AudioParamStream, OneLatencyChangedForTwoChanges)
{
    for (const auto f : { Format::vst2, Format::vst3 })
    {
        SCOPED_TRACE (formatName (f));
        AudioSession s (Switches { { "TPF_AUTOMATE", "latency:100;latency:200;wait:300;set:9=0.9" } });
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (f));
        auto p = s.prepare();
        ASSERT_TRUE (p && p->ok);
        EXPECT_EQ (p->latencySamples, 0);

        std::vector<int> latencies;
        for (bool marker = false; ! marker;)
        {
            auto m = s->receive (kReplyMs);
            ASSERT_TRUE (m) << "the end marker never came";
            if (auto l = decodeLatencyChanged (m->data))
                latencies.push_back (l->latencySamples);
            if (auto v = decodeParameterValue (m->data))
                marker = v->index == kEndMarker;
        }
        EXPECT_EQ (latencies, std::vector<int> { 200 });
        EXPECT_EQ (s.countLogs ("latency changed at runtime: 200 samples - reporting to the DAW"), 1u);
        EXPECT_EQ (s.countLogs ("latency changed at runtime"), 1u);

        // The plugin reports the new latency from then on.
        auto again = s.prepare();
        ASSERT_TRUE (again);
        EXPECT_EQ (again->latencySamples, 200);
    }
}
} // namespace tes::e2e::audio
