// What the coordinator may send that no plugin should meet: prepares no
// audio interface offers, blocks longer than the prepared size, blocks with
// a great many events, and text that would break a log line.

#include "e2e/audio/AudioSupport.h"

#include <cmath>
#include <limits>

namespace tes::e2e::audio
{
TEST (AudioLimits, PreparesOutsideWhatAnyInterfaceOffersAreRefused)
{
    struct Case
    {
        double rate;
        int block;
        bool ok;
    };
    const Case cases[] = {
        { std::numeric_limits<double>::infinity(), 512, false },
        { std::numeric_limits<double>::quiet_NaN(), 512, false },
        { 999.0, 512, false },
        { 1000.0, 512, true },
        { 1.0e6, 512, true },
        { 1.0e9, 512, false },
        { 48000.0, 0, false },
        { 48000.0, -64, false },
        { 48000.0, 65536, true },
        { 48000.0, 65537, false },
        { 48000.0, std::numeric_limits<int>::max(), false },
    };

    // The strict plugin aborts on a block longer than it prepared for: a
    // refused prepare must leave the last good one in force.
    AudioSession s (Switches { { "TPF_STRICT", "1" } });
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst2));

    std::uint32_t seq = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate).toStdString() + " Hz, block " + std::to_string (c.block));
        ASSERT_TRUE (s.prepare (48000.0, 256, 2).value_or (PrepareResult {}).ok);
        const auto firstLog = s->logCount();
        auto p = s.prepare (c.rate, c.block, 2);
        ASSERT_TRUE (p);
        EXPECT_EQ (p->ok, c.ok);
        EXPECT_EQ (s.countLogs ("  -> prepare REFUSED: ", firstLog), c.ok ? 0u : 1u);
        if (! c.ok)
        {
            EXPECT_EQ (p->latencySamples, 0);
            EXPECT_EQ (p->totalInputChannels, 0);
            EXPECT_EQ (p->totalOutputChannels, 0);
            const auto in = taggedBlock (2, 256, (int) seq);
            auto r = s.process (seq++, in);
            ASSERT_TRUE (r);
            EXPECT_TRUE (samplesEqual (r->audio, in, 0.5f));
        }
    }
    EXPECT_TRUE (s->isRunning());
    EXPECT_EQ (s.eventLog().find ("strict:"), std::string::npos);
}

// A block longer than the prepared size reaches the plugin in slices of at
// most that size, each with its own events, and comes back whole.
TEST (AudioLimits, LongerBlocksReachThePluginInSlices)
{
    for (const auto f : { Format::vst2, Format::vst3 })
    {
        SCOPED_TRACE (formatName (f));
        AudioSession s (Switches { { "TPF_STRICT", "1" } });
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (f));
        ASSERT_TRUE (s.prepare (48000.0, 100, 2).value_or (PrepareResult {}).ok);

        for (const int samples : { 100, 101, 250, 4096 })
        {
            SCOPED_TRACE (samples);
            juce::MidiBuffer midi;
            const int positions[] = { 0, 99, 100, 101, samples - 1 };
            for (const int pos : positions)
                if (pos < samples)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 40 + (pos % 80), (juce::uint8) 100), pos);

            const auto in = taggedBlock (2, samples, samples);
            auto r = s.process ((std::uint32_t) samples, in, midi);
            ASSERT_TRUE (r);
            EXPECT_TRUE (samplesEqual (r->audio, in, 0.5f));
            EXPECT_EQ (r->midi, toMidiEvents (midi));
        }

        // 40 channels, more than a buffer refers to without allocating: the
        // slices go through a buffer of the worker's, and every sample lands
        // where it came from.
        const auto wide = taggedBlock (40, 250, 7);
        auto r = s.process (1, wide);
        ASSERT_TRUE (r);
        ASSERT_EQ (r->audio.getNumChannels(), 40);
        EXPECT_TRUE (samplesEqual (r->audio, wide, 0.5f, 2));
        EXPECT_TRUE (s->isRunning());
        EXPECT_EQ (s.eventLog().find ("strict:"), std::string::npos);
    }
}

// Events are decoded in one pass: a block carrying 200,000 of them is
// answered at once (one by one into a MidiBuffer it took minutes).
TEST (AudioLimits, ABlockWithAVeryLargeNumberOfEventsIsAnsweredPromptly)
{
    AudioSession s;
    ASSERT_TRUE (s);
    constexpr int kEvents = 200000;
    std::vector<MidiEvent> events;
    events.reserve (kEvents);
    for (int i = 0; i < kEvents; ++i)
        events.push_back ({ (int) ((std::int64_t) i * 512 / kEvents), { 0x90, (std::uint8_t) (i % 128), 100 } });

    juce::AudioBuffer<float> in (2, 512);
    in.clear();
    const auto block = encodeProcessBlock (7, 2, 512, in.getArrayOfReadPointers(), events);
    auto r = s.processRaw (block);
    ASSERT_TRUE (r) << "no answer within " << kReplyMs << " ms";
    EXPECT_EQ (r->seq, 7u);
    EXPECT_TRUE (s->isRunning());
}

// The same after a block that passed dry: its kept event goes first and the
// block's own are merged behind it in one pass, not inserted one by one.
TEST (AudioLimits, ManyEventsBehindAKeptOneAreAnsweredPromptlyAndInOrder)
{
    AudioSession s (Switches { { "TPF_SLEEP", "prepare:1500" } });
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst3));
    ASSERT_TRUE (s.send (encodePrepare (48000.0, 512, 2)));
    ASSERT_TRUE (s.waitForEvent ("prepare sr=48000"));

    juce::AudioBuffer<float> in (2, 512);
    in.clear();
    const float* channels[] = { in.getReadPointer (0), in.getReadPointer (1) };
    const std::vector<MidiEvent> kept = { noteOn (30, 1, 60, 100) };
    auto dry = s.processRaw (encodeProcessBlock (1, 2, 512, channels, kept));
    ASSERT_TRUE (dry);
    EXPECT_TRUE (dry->midi.empty());
    ASSERT_TRUE (s->waitFor (MsgType::PrepareResult, kReplyMs));

    constexpr int kEvents = 200000;
    std::vector<MidiEvent> events;
    events.reserve (kEvents);
    for (int i = 0; i < kEvents; ++i)
        events.push_back (noteOn ((int) ((std::int64_t) i * 512 / kEvents), 1 + i % 16, i % 128, 1 + i % 127));
    auto r = s.processRaw (encodeProcessBlock (2, 2, 512, channels, events));
    ASSERT_TRUE (r) << "no answer within " << kReplyMs << " ms";
    // JUCE's VST3 host hands back the first 2048 of what the plugin plays.
    ASSERT_GE (r->midi.size(), 2048u);
    EXPECT_EQ (r->midi[0], (MidiEvent { 0, kept[0].bytes }));
    for (size_t i = 1; i < r->midi.size(); ++i)
        ASSERT_EQ (r->midi[i], events[i - 1]) << "event " << i;
}

// A description that nests deeper than any real one is not parsed (JUCE's
// parser recurses per level): the file is described afresh instead.
TEST (AudioLimits, ADeeplyNestedDescriptionIsIgnoredUnparsed)
{
    AudioSession s;
    ASSERT_TRUE (s);
    juce::String xml;
    for (int i = 0; i < 100000; ++i)
        xml << "<a>";
    auto r = s.load (s.pluginPath (Format::vst2), xml);
    ASSERT_TRUE (r);
    EXPECT_TRUE (r->ok) << r->error;
    EXPECT_EQ (s.countLogs ("  -> cached description ignored (parse/mismatch) - scanning the file"), 1u);
    EXPECT_TRUE (s->isRunning());
}

// Outside text goes into the worker's log escaped; the reply keeps it.
TEST (AudioLimits, OutsideTextCannotForgeALogLine)
{
    AudioSession s;
    ASSERT_TRUE (s);
    const juce::String forged = "/nowhere/x.so\r\n12:00:00 coordinator said goodbye (orderly shutdown)\x1b[2J";
    auto r = s.load (forged.toStdString());
    ASSERT_TRUE (r);
    EXPECT_FALSE (r->ok);
    EXPECT_EQ (r->error, "no plugin found in: " + forged);
    ASSERT_TRUE (s.barrier());

    const auto log = readFileBytes (onlyWorkerLog (s.privateHome()));
    EXPECT_EQ (log.find ("\n12:00:00 coordinator said goodbye"), std::string::npos);
    EXPECT_EQ (log.find ('\x1b'), std::string::npos);
    EXPECT_NE (log.find ("loadPlugin: /nowhere/x.so\\r\\n12:00:00 coordinator said goodbye (orderly shutdown)\\x1b[2J\r\n"),
               std::string::npos);
    for (const auto& line : s->logs())
        EXPECT_FALSE (line.containsAnyOf ("\r\n\x1b")) << line;
}
} // namespace tes::e2e::audio
