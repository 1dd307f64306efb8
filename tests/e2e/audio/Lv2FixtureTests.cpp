// The LV2 build of the test plugin through the real worker: its parameters as
// JUCE's LV2 host lists them, set and read back, a change the plugin makes
// itself streamed home, and a latency it changes while it runs (its latency
// port) streamed as LatencyChanged.

#include "e2e/audio/AudioSupport.h"

#include <algorithm>

namespace tes::e2e::audio
{
namespace
{
// JUCE's LV2 host lists the plugin's parameters by their URIs, after the
// "enabled" port it makes a parameter of.
int indexOfNamed (AudioSession& s, const juce::String& name)
{
    auto list = s.request (encodeGetParameterList(), MsgType::ParameterList, decodeParameterList);
    if (! list || ! list->wellFormed)
        return -1;
    const auto it = std::find (list->names.begin(), list->names.end(), name);
    return it == list->names.end() ? -1 : (int) (it - list->names.begin());
}

TEST (Lv2Fixture, ParametersAreSetReadAndThePluginsOwnChangeIsStreamed)
{
    // The plugin moves its "Tone" to 0.75 by itself, once it processes.
    AudioSession s (Switches { { "TPF_AUTOMATE", "wait:300;set:1=0.75" } });
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::lv2));

    auto list = s.request (encodeGetParameterList(), MsgType::ParameterList, decodeParameterList);
    ASSERT_TRUE (list && list->wellFormed);
    EXPECT_EQ (list->names.size(), 12u) << "the plugin's 11 and the host's \"enabled\" port";
    EXPECT_EQ (list->ids[0], "sym:enabled");
    const int gain = indexOfNamed (s, "Gain");
    const int tone = indexOfNamed (s, "Tone");
    ASSERT_GE (gain, 0);
    ASSERT_GE (tone, 0);
    EXPECT_EQ (list->ids[(size_t) gain], "des:http://fixtures.tessivar.org/plugins/TesTestPlugin:gain");

    // Defaults as the plugin's Turtle gives them; a set value reads back and
    // changes the audio (gain 2 x 0.4 instead of 2 x 0.25).
    ASSERT_NEAR (s.getParameter (gain).value_or (ParameterValue {}).value, 0.25f, 1.0e-6f);
    ASSERT_TRUE (s.send (encodeSetParameter (gain, 0.4f)));
    EXPECT_NEAR (s.getParameter (gain).value_or (ParameterValue {}).value, 0.4f, 1.0e-6f);
    // Out of range: clamped.
    ASSERT_TRUE (s.send (encodeSetParameter (gain, 7.0f)));
    EXPECT_NEAR (s.getParameter (gain).value_or (ParameterValue {}).value, 1.0f, 1.0e-6f);
    ASSERT_TRUE (s.send (encodeSetParameter (gain, 0.4f)));

    auto p = s.prepare (48000.0, 64, 2);
    ASSERT_TRUE (p && p->ok);
    const auto in = taggedBlock (2, 64, 3);
    auto out = s.process (1, in);
    ASSERT_TRUE (out);
    EXPECT_TRUE (samplesEqual (out->audio, in, 0.8f));

    // The plugin's own change reaches the host after a block (LV2 plugins
    // send it from their run call), and goes home as ParameterValue.
    std::optional<ParameterValue> streamed;
    for (std::uint32_t seq = 2; seq < 200 && ! streamed; ++seq)
    {
        ASSERT_TRUE (s.send (encodeProcessBlock (seq, in)));
        ASSERT_TRUE (s->waitFor (MsgType::ProcessResult, kReplyMs));
        if (auto m = s->waitFor (MsgType::ParameterValue, 20, [tone] (const auto& c)
                                 { auto v = decodeParameterValue (c.data); return v && v->index == tone; }))
        {
            // JUCE's LV2 plugins send every value once after they start:
            // the default comes first.
            streamed = decodeParameterValue (m->data);
            if (streamed->value != 0.75f)
                streamed.reset();
        }
    }
    ASSERT_TRUE (streamed) << "no ParameterValue of 0.75 for Tone";
    EXPECT_EQ (streamed->parameterCount, 12);
    EXPECT_NEAR (s.getParameter (tone).value_or (ParameterValue {}).value, 0.75f, 1.0e-6f);
}

TEST (Lv2Fixture, ALatencyChangedWhileRunningIsStreamedFromTheLatencyPort)
{
    AudioSession s (Switches { { "TPF_AUTOMATE", "wait:1;latency:220" }, { "TPF_AUTOMATE_THREAD", "audio" } });
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::lv2));
    auto p = s.prepare (48000.0, 64, 2);
    ASSERT_TRUE (p && p->ok);
    EXPECT_EQ (p->latencySamples, 0);

    std::vector<int> got;
    juce::AudioBuffer<float> silence (2, 64);
    silence.clear();
    for (std::uint32_t seq = 1; seq <= 40 && got.empty(); ++seq)
    {
        ASSERT_TRUE (s.send (encodeProcessBlock (seq, silence)));
        ASSERT_TRUE (s->waitFor (MsgType::ProcessResult, kReplyMs));
        while (auto m = s->waitFor (MsgType::LatencyChanged, 50))
            got.push_back (decodeLatencyChanged (m->data).value_or (LatencyChanged {}).latencySamples);
    }
    // One report, though the port says 220 after every block.
    for (std::uint32_t seq = 100; seq < 110; ++seq)
        ASSERT_TRUE (s.process (seq, silence));
    while (auto m = s->waitFor (MsgType::LatencyChanged, 300))
        got.push_back (decodeLatencyChanged (m->data).value_or (LatencyChanged {}).latencySamples);
    EXPECT_EQ (got, std::vector<int> { 220 });
    EXPECT_EQ (s.countLogs ("latency changed at runtime: 220 samples - reporting to the DAW"), 1u);

    auto again = s.prepare (48000.0, 64, 2);
    ASSERT_TRUE (again && again->ok);
    EXPECT_EQ (again->latencySamples, 220);
}

// ParameterValue messages that come within `ms`, in order.
std::vector<ParameterValue> streamedWithin (AudioSession& s, int ms)
{
    std::vector<ParameterValue> got;
    while (auto m = s->waitFor (MsgType::ParameterValue, ms))
        if (auto v = decodeParameterValue (m->data))
            got.push_back (*v);
    return got;
}

// JUCE's LV2 host rebuilds the instance in every prepare and gives it its
// state back, which tells the listeners of every parameter again; nothing
// changed, so nothing goes home. Its "enabled" port is the bypass parameter,
// inverted: it reads, and would be told, as not bypassed.
TEST (Lv2Fixture, APrepareStreamsNoChangeAndTheBypassReadsOff)
{
    AudioSession s;
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::lv2));
    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        auto p = s.prepare (rate, 64, 2);
        ASSERT_TRUE (p && p->ok);
        for (const auto& v : streamedWithin (s, 300))
            ADD_FAILURE() << "parameter " << v.index << " streamed as " << v.value << " after a prepare";
        EXPECT_EQ (s.getParameter (0).value_or (ParameterValue { 0, -1.0f, 0 }).value, 0.0f);
    }
}

// The plugin moves "Tone" inside a block and the host sets it right after,
// before the stream's next tick: the host's value is the last word, and the
// plugin's older one is not sent after it as a new move.
TEST (Lv2Fixture, APluginsChangeTheHostSetsOverIsNotStreamedAfterTheSet)
{
    AudioSession s (Switches { { "TPF_AUTOMATE", "wait:2;set:1=0.75" }, { "TPF_AUTOMATE_THREAD", "audio" } });
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::lv2));
    const int tone = indexOfNamed (s, "Tone");
    ASSERT_GE (tone, 0);
    auto p = s.prepare (48000.0, 64, 2);
    ASSERT_TRUE (p && p->ok);
    const auto in = taggedBlock (2, 64, 3);
    for (std::uint32_t seq = 1; seq <= 2; ++seq)
        ASSERT_TRUE (s.process (seq, in));
    streamedWithin (s, 300); // the plugin's first report of its values
    s->clearBacklog();

    // The block in which the plugin moves it, the set and a ping in one burst.
    ASSERT_TRUE (s.send (encodeProcessBlock (3, in)));
    ASSERT_TRUE (s.send (encodeSetParameter (tone, 0.2f)));
    ASSERT_TRUE (s.send (encodePing()));
    bool ponged = false;
    std::vector<float> after;
    for (auto m = s->receive (kReplyMs); m; m = s->receive (300))
    {
        if (m->type() == MsgType::Pong)
            ponged = true;
        else if (m->type() == MsgType::ParameterValue)
            if (auto v = decodeParameterValue (m->data); v && v->index == tone && ponged)
                after.push_back (v->value);
    }
    ASSERT_TRUE (ponged);
    EXPECT_EQ (after, std::vector<float> {}) << "the plugin's value sent after the host's set";
    EXPECT_NEAR (s.getParameter (tone).value_or (ParameterValue {}).value, 0.2f, 1.0e-6f);
}
} // namespace
} // namespace tes::e2e::audio
