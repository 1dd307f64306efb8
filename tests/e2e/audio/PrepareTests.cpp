// Prepare through the real worker: the answer read from the plugin, failures
// of prepareToPlay, the zero-output repair, the 2 s wait for the audio lock,
// and blocks that meet a busy lock (answered dry, their MIDI kept).

#include "e2e/audio/AudioSupport.h"

namespace tes::e2e::audio
{
TEST (AudioPrepare, WithoutPluginAnswersZeros)
{
    AudioSession s;
    ASSERT_TRUE (s);
    auto p = s.prepare();
    ASSERT_TRUE (p);
    EXPECT_FALSE (p->ok);
    EXPECT_EQ (p->latencySamples, 0);
    EXPECT_EQ (p->totalInputChannels, 0);
    EXPECT_EQ (p->totalOutputChannels, 0);
    EXPECT_EQ (s.countLogs ("prepare: no plugin"), 1u);
}

TEST (AudioPrepare, AnswersWhatThePluginReportsAfterPreparing)
{
    for (const auto f : { Format::vst3, Format::vst2 })
    {
        SCOPED_TRACE (formatName (f));
        AudioSession s (Switches { { "TPF_LATENCY", "77" }, { "TPF_IO", "2x6" } });
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (f));

        auto p = s.prepare (44100.0, 256, 2);
        ASSERT_TRUE (p);
        EXPECT_TRUE (p->ok);
        EXPECT_EQ (p->latencySamples, 77);
        EXPECT_EQ (p->totalInputChannels, 2);
        EXPECT_EQ (p->totalOutputChannels, 6);
        EXPECT_EQ (s.countLogs ("prepare sr=44100 block=256 ch=2"), 1u);
        EXPECT_EQ (s.countLogs ("  -> prepared, latency=77 (plugin layout kept: ins=2 outs=6)"), 1u);
        EXPECT_TRUE (s.waitForEvent ("prepare sr=44100 block=256"));
    }
}

// Every prepare reaches the plugin with its own block size, also when the
// size grows: a plugin left with buffers for the old size would process the
// larger blocks past their end.
TEST (AudioPrepare, EachPrepareGivesThePluginItsNewBlockSize)
{
    const int sizes[] = { 64, 512, 4096, 64, 1024 };
    for (const auto f : { Format::vst3, Format::vst2 })
    {
        SCOPED_TRACE (formatName (f));
        AudioSession s;
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (f));

        std::uint32_t seq = 0;
        for (const int n : sizes)
        {
            auto p = s.prepare (48000.0, n, 2);
            ASSERT_TRUE (p && p->ok) << "block size " << n;
            for (int i = 0; i < 20; ++i, ++seq)
            {
                const auto in = taggedBlock (2, n, (int) seq);
                auto r = s.process (seq, in);
                ASSERT_TRUE (r) << "block size " << n;
                ASSERT_TRUE (samplesEqual (r->audio, in, 0.5f)) << "block size " << n << ", block " << i;
            }
        }
        // Every Prepare reaches the plugin itself, in both formats (a plugin
        // prepared before is released first; JUCE's VST2 wrapper would take a
        // new block size without preparing again).
        const auto events = splitLogLines (s.eventLog());
        for (const int n : { 64, 512, 4096, 1024 })
            EXPECT_EQ (countLinesContaining (events, "prepare sr=48000 block=" + std::to_string (n) + " "),
                       (size_t) std::count (std::begin (sizes), std::end (sizes), n)) << n;
        EXPECT_TRUE (s->isRunning());
    }
}

// JUCE's VST2 host swallows what prepareToPlay throws: only VST3 shows it.
TEST (AudioPrepare, AThrowingPrepareToPlayGivesAFailedResult)
{
    struct Case
    {
        const char* throwSwitch;
        const char* line;
    };
    const Case cases[] = {
        { "prepare", "plugin THREW in prepareToPlay: TesTestPlugin: prepare threw on purpose - reporting prepare FAILED" },
        { "prepare:other", "plugin THREW (non-std) in prepareToPlay - reporting prepare FAILED" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.throwSwitch);
        AudioSession s (Switches { { "TPF_THROW", c.throwSwitch } });
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (Format::vst3));

        auto p = s.prepare();
        ASSERT_TRUE (p);
        EXPECT_FALSE (p->ok);
        EXPECT_EQ (p->latencySamples, 0);
        EXPECT_EQ (p->totalInputChannels, 0);
        EXPECT_EQ (p->totalOutputChannels, 0);
        EXPECT_EQ (s.countLogs (c.line), 1u);
        EXPECT_EQ (s.countLogs ("  -> prepared"), 0u);

        // The lock was given back (a block gets it, instead of passing dry),
        // and the instance that failed is not asked to process.
        const auto in = taggedBlock (2, 64, 1);
        auto r = s.process (1, in);
        ASSERT_TRUE (r);
        EXPECT_TRUE (samplesEqual (r->audio, in, 1.0f));
        EXPECT_EQ (s.countLogs ("ProcessBlock arrived before the plugin was prepared"), 1u);
        EXPECT_EQ (s.countLogs ("processBlock heartbeat"), 0u);
    }
}

// A plugin without outputs gets its buses switched on, or a stereo output
// bus offered; what it accepts is reported.
TEST (AudioPrepare, ZeroOutputLayoutIsRepaired)
{
    struct Case
    {
        Format format;
        const char* io;
        bool repairLine;
        int outs;
    };
    const Case cases[] = {
        { Format::vst3, "outputs-off", true, 2 }, // the bus that starts off is switched on
        { Format::vst3, "no-outputs", true, 0 },  // the offered bus is refused: still prepared, 0 outputs
        { Format::vst2, "no-outputs", true, 0 },
        { Format::vst2, "outputs-off", false, 2 }, // VST2 shows every bus from the start
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (formatName (c.format)) + " " + c.io);
        AudioSession s (Switches { { "TPF_IO", c.io } });
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (c.format));

        auto p = s.prepare();
        ASSERT_TRUE (p);
        EXPECT_TRUE (p->ok);
        EXPECT_EQ (p->totalInputChannels, 2);
        EXPECT_EQ (p->totalOutputChannels, c.outs);
        const auto repaired = "  -> ZERO-OUT layout repaired: ins=2 outs=" + juce::String (c.outs);
        EXPECT_EQ (s.countLogs (repaired), c.repairLine ? 1u : 0u);
        EXPECT_EQ (s.countLogs ("ZERO-OUT"), c.repairLine ? 1u : 0u);
    }
}

// While the connection thread holds the audio lock (a block that runs 4 s),
// a prepare waits 2 s for it and then prepares anyway.
TEST (AudioPrepare, PreparesWithoutTheLockAfterWaitingTwoSeconds)
{
    // getStateInformation keeps the message thread busy long enough for the
    // block to take the lock before the prepare behind it tries. (JUCE's VST3
    // host reads the state once while it creates the instance.)
    AudioSession s (Switches { { "TPF_SLEEP", "process:4000,getstate@1:300" } });
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst3));
    auto first = s.prepare();
    ASSERT_TRUE (first && first->ok);

    ASSERT_TRUE (s.send (encodeGetState()));
    ASSERT_TRUE (s.send (encodePrepare (48000.0, 64, 2)));
    const auto in = taggedBlock (2, 64, 3);
    ASSERT_TRUE (s.send (encodeProcessBlock (3, in)));

    auto p = s->waitFor (MsgType::PrepareResult, kReplyMs);
    ASSERT_TRUE (p);
    EXPECT_TRUE (decodePrepareResult (p->data)->ok);
    EXPECT_EQ (s.countLogs ("  -> the render thread kept its block for 2 s - preparing without pausing it"), 1u);

    auto r = s->waitFor (MsgType::ProcessResult, kReplyMs);
    ASSERT_TRUE (r);
    auto b = decodeProcessResult (r->data);
    EXPECT_EQ (b->seq, 3u);
    // Timed around processBlock alone.
    EXPECT_GE (b->processMicros, 3900000);
}

// Blocks that meet the lock held by a slow prepareToPlay are answered at
// once with their own audio and no MIDI; their events (the first 256) come
// first, at position 0, in the next block that gets the lock.
TEST (AudioPrepare, BlocksDuringABusyLockPassDryAndKeepTheirMidi)
{
    AudioSession s (Switches { { "TPF_SLEEP", "prepare:1500" } });
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst3));

    ASSERT_TRUE (s.send (encodePrepare (48000.0, 64, 2)));
    // Inside prepareToPlay, under the audio lock.
    ASSERT_TRUE (s.waitForEvent ("prepare sr=48000"));

    std::vector<MidiEvent> sent;
    for (std::uint32_t seq = 0; seq < 3; ++seq)
    {
        std::vector<MidiEvent> events;
        for (int i = 0; i < 100; ++i)
        {
            const int n = (int) seq * 100 + i;
            events.push_back (noteOn (i / 2, 1 + n % 16, n % 128, 1 + n % 127));
        }
        sent.insert (sent.end(), events.begin(), events.end());

        const auto in = taggedBlock (2, 64, (int) seq);
        const float* channels[] = { in.getReadPointer (0), in.getReadPointer (1) };
        auto r = s.processRaw (encodeProcessBlock (seq, 2, 64, channels, events));
        ASSERT_TRUE (r);
        EXPECT_EQ (r->seq, seq);
        EXPECT_EQ (r->processMicros, 0);
        EXPECT_TRUE (samplesEqual (r->audio, in, 1.0f));
        EXPECT_TRUE (r->midi.empty());
    }

    auto p = s->waitFor (MsgType::PrepareResult, kReplyMs);
    ASSERT_TRUE (p);
    EXPECT_TRUE (decodePrepareResult (p->data)->ok);
    EXPECT_EQ (s.countLogs ("  -> prepared, latency=0 (plugin layout kept: ins=2 outs=2), 3 block(s) passed dry meanwhile"), 1u);
    EXPECT_EQ (s.countLogs ("processBlock heartbeat"), 0u) << "dry blocks are not counted";

    const std::vector<MidiEvent> own = { noteOn (5, 2, 60, 90), noteOn (9, 3, 61, 91) };
    const auto in = taggedBlock (2, 64, 9);
    const float* channels[] = { in.getReadPointer (0), in.getReadPointer (1) };
    auto r = s.processRaw (encodeProcessBlock (9, 2, 64, channels, own));
    ASSERT_TRUE (r);
    EXPECT_TRUE (samplesEqual (r->audio, in, 0.5f));

    // The test plugin hands back what it received.
    std::vector<MidiEvent> expected;
    for (int i = 0; i < 256; ++i)
        expected.push_back ({ 0, sent[(size_t) i].bytes });
    expected.insert (expected.end(), own.begin(), own.end());
    ASSERT_EQ (r->midi.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ (r->midi[i], expected[i]) << "event " << i;

    EXPECT_EQ (s.countLogs ("processBlock heartbeat @ block 1 (2x64, midi=258)"), 1u);

    // Kept events are played once.
    auto next = s.process (10, taggedBlock (2, 64, 10));
    ASSERT_TRUE (next);
    EXPECT_TRUE (next->midi.empty());
}
} // namespace tes::e2e::audio
