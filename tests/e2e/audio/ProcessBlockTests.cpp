// ProcessBlock through the real worker: exactly one answer per block, the
// limits of the block reader, the wide buffer, the heartbeat, the no-plugin
// passthrough, a throwing plugin, and the declined shared-memory offer.

#include "e2e/audio/AudioSupport.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace tes::e2e::audio
{
namespace
{
// Little-endian bytes for blocks the coordinator library refuses to build.
struct Bytes
{
    juce::MemoryOutputStream out;
    Bytes& u8 (int v) { out.writeByte ((char) v); return *this; }
    Bytes& i32 (std::int32_t v) { out.writeInt (v); return *this; }
    Bytes& zeros (std::size_t n) { for (std::size_t i = 0; i < n; ++i) out.writeByte (0); return *this; }
    juce::MemoryBlock block() { return out.getMemoryBlock(); }
};
} // namespace

TEST (AudioProcessBlock, WithoutPluginAudioGoesBackUntouchedAndTheLineIsWrittenOnce)
{
    AudioSession s;
    ASSERT_TRUE (s);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);

    for (std::uint32_t seq = 7; seq < 10; ++seq)
    {
        const auto in = taggedBlock (2, 32, (int) seq);
        auto r = s.process (seq, in, midi);
        ASSERT_TRUE (r);
        EXPECT_EQ (r->seq, seq);
        EXPECT_EQ (r->processMicros, 0);
        EXPECT_TRUE (samplesEqual (r->audio, in, 1.0f)) << "seq " << seq;
        EXPECT_EQ (r->audio.getNumChannels(), 2);
        EXPECT_TRUE (r->midi.empty()) << "no plugin, no MIDI back";
    }
    EXPECT_EQ (s.countLogs ("ProcessBlock arrived with NO plugin loaded - passing audio through untouched (load still pending, or load failed)"), 1u);
}

// The coordinator pipelines blocks while it loads and prepares: whatever
// overtakes whatever, every seq is answered once, in order, with either its own
// audio (no plugin yet, lock busy, or an instance not prepared yet) or the
// plugin's output (gain 0.5).
TEST (AudioProcessBlock, ExactlyOneAnswerPerSeqInOrderAcross10000BlocksWithLoadsAndPrepares)
{
    // A slow prepareToPlay holds the audio lock for real, so some blocks pass dry.
    AudioSession s (Switches { { "TPF_SLEEP", "prepare:30" } });
    ASSERT_TRUE (s);

    constexpr std::uint32_t kBlocks = 10000;
    constexpr std::uint32_t kWindow = 16; // blocks in flight, as a real coordinator keeps a few
    const std::map<std::uint32_t, juce::MemoryBlock> interleaved = {
        { 0, encodeLoadPlugin (s.pluginPath (Format::vst3)) },
        { 1, encodePrepare (48000.0, 64, 2) },
        { 2500, encodePrepare (44100.0, 64, 2) },
        { 4000, encodeLoadPlugin (s.pluginPath (Format::vst2)) },
        { 4001, encodePrepare (48000.0, 64, 2) },
        { 6000, encodePrepare (96000.0, 64, 2) },
        { 6001, encodePrepare (48000.0, 64, 2) },
        { 8000, encodeLoadPlugin (s.pluginPath (Format::vst3)) },
        { 8500, encodePrepare (48000.0, 64, 2) },
    };

    // 100 blocks after a load or prepare went out, the sender waits for its
    // answer: blocks overlap every one of them and follow every one of them,
    // however fast or slow the machine.
    std::atomic<bool> sendFailed { false }, stop { false };
    std::atomic<std::uint32_t> answered { 0 };
    std::atomic<int> controlsAnswered { 0 };
    std::thread sender ([&]
    {
        int controlsSent = 0;
        std::uint32_t gateAt = kBlocks;
        for (std::uint32_t seq = 0; seq < kBlocks && ! sendFailed && ! stop; ++seq)
        {
            while (seq >= answered.load() + kWindow && ! stop)
                std::this_thread::yield();
            if (seq == gateAt)
                while (controlsAnswered.load() < controlsSent && ! stop)
                    std::this_thread::yield();
            if (auto it = interleaved.find (seq); it != interleaved.end())
            {
                sendFailed = ! s->send (it->second);
                ++controlsSent;
                gateAt = seq + 100;
            }
            const auto in = taggedBlock (2, 64, (int) seq);
            sendFailed = sendFailed || ! s->send (encodeProcessBlock (seq, in));
        }
    });

    std::uint32_t expected = 0, processed = 0, untouched = 0;
    int loads = 0, prepares = 0;
    std::vector<std::string> faults;

    while (expected < kBlocks)
    {
        auto m = s->receive (kReplyMs);
        if (! m)
        {
            faults.push_back ("no answer for seq " + std::to_string (expected));
            break;
        }
        if (m->is (MsgType::LoadResult))
        {
            ++loads;
            ++controlsAnswered;
            EXPECT_TRUE (decodeLoadResult (m->data)->ok);
        }
        if (m->is (MsgType::PrepareResult))
        {
            ++prepares;
            ++controlsAnswered;
            EXPECT_TRUE (decodePrepareResult (m->data)->ok);
        }
        if (! m->is (MsgType::ProcessResult))
            continue;

        auto r = decodeProcessResult (m->data);
        if (r->seq != expected)
        {
            faults.push_back ("answer for seq " + std::to_string (r->seq) + " where " + std::to_string (expected) + " was due");
            break;
        }
        const auto in = taggedBlock (2, 64, (int) expected);
        if (r->audio.getNumChannels() == 2 && samplesEqual (r->audio, in, 0.5f))
            ++processed;
        else if (r->audio.getNumChannels() == 2 && samplesEqual (r->audio, in, 1.0f) && r->midi.empty())
            ++untouched;
        else
            faults.push_back ("seq " + std::to_string (expected) + " carries neither its audio nor the plugin's output: "
                              + describe (m->data).toStdString());
        answered = ++expected;
        if (faults.size() > 5)
            break;
    }
    stop = true;
    sender.join();

    EXPECT_FALSE (sendFailed.load());
    EXPECT_EQ (expected, kBlocks);
    EXPECT_TRUE (faults.empty()) << faults.front();
    EXPECT_EQ (processed + untouched, kBlocks);
    EXPECT_GT (processed, 0u) << "the plugin processed nothing";
    EXPECT_GT (untouched, 0u) << "no block overtook a load or a prepare: the interleaving proved nothing";

    // Nothing more: a second answer for any seq would show here.
    EXPECT_EQ (loads, 3);
    EXPECT_EQ (prepares, 6);
    while (loads < 3 || prepares < 6)
    {
        auto m = s->receive (kReplyMs);
        ASSERT_TRUE (m) << "loads " << loads << ", prepares " << prepares;
        loads += m->is (MsgType::LoadResult);
        prepares += m->is (MsgType::PrepareResult);
        ASSERT_FALSE (m->is (MsgType::ProcessResult)) << "an extra answer: " << describe (m->data);
    }
    ASSERT_TRUE (s.barrier());
    while (auto m = s->receive (0))
        EXPECT_FALSE (m->is (MsgType::ProcessResult)) << "an extra answer: " << describe (m->data);
}

// Headers outside the limits, and sample payloads that are not all there,
// are processed as an empty buffer: 0 samples, with the plugin's channel
// count when one is loaded and 0 channels otherwise.
// An instance that was never prepared is not asked to process (JUCE's VST2
// host would write through arrays that only prepareToPlay allocates).
TEST (AudioProcessBlock, BlocksBeforeTheFirstPreparePassUntouched)
{
    for (const auto f : { Format::vst3, Format::vst2 })
    {
        SCOPED_TRACE (formatName (f));
        AudioSession s;
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (f));

        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
        for (std::uint32_t seq = 0; seq < 3; ++seq)
        {
            const auto in = taggedBlock (2, 64, (int) seq);
            auto r = s.process (seq, in, midi);
            ASSERT_TRUE (r);
            EXPECT_EQ (r->seq, seq);
            EXPECT_EQ (r->processMicros, 0);
            EXPECT_TRUE (samplesEqual (r->audio, in, 1.0f));
            EXPECT_TRUE (r->midi.empty());
        }
        EXPECT_EQ (s.countLogs ("ProcessBlock arrived before the plugin was prepared - passing audio through untouched (prepare still pending, or it failed)"), 1u);
        EXPECT_EQ (s.countLogs ("processBlock heartbeat"), 0u);
        EXPECT_TRUE (s->isRunning());

        auto p = s.prepare();
        ASSERT_TRUE (p && p->ok);
        const auto in = taggedBlock (2, 64, 9);
        auto r = s.process (9, in);
        ASSERT_TRUE (r);
        EXPECT_TRUE (samplesEqual (r->audio, in, 0.5f));
        EXPECT_EQ (s.countLogs ("processBlock heartbeat @ block 1 (2x64, midi=0)"), 1u);
    }
}

TEST (AudioProcessBlock, BadHeadersAndShortPayloadsAnswerAnEmptyBuffer)
{
    struct Case
    {
        const char* what;
        std::int32_t channels, samples;
        std::size_t sampleBytes;
    };
    const Case cases[] = {
        { "0 channels", 0, 64, 0 },
        { "1025 channels", 1025, 1, 1025 * 4 },
        { "-1 channels", -1, 64, 0 },
        { "0 samples", 2, 0, 0 },
        { "-5 samples", 2, -5, 0 },
        { "one sample byte missing", 2, 64, 2 * 64 * 4 - 1 },
        { "1024 x 0x100000 (the byte count overflows 32 bits)", 1024, 0x100000, 4096 },
    };

    for (const bool withPlugin : { false, true })
    {
        AudioSession s;
        ASSERT_TRUE (s);
        if (withPlugin)
        {
            ASSERT_TRUE (s.loadOk (Format::vst3));
            ASSERT_TRUE (s.prepare());
        }

        std::uint32_t seq = 100;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + (withPlugin ? " with a plugin" : " without a plugin"));
            Bytes b;
            b.u8 (tes::sbx::toByte (MsgType::ProcessBlock)).i32 ((std::int32_t) seq).i32 (c.channels).i32 (c.samples).zeros (c.sampleBytes);
            if (c.sampleBytes == 0)
                b.i32 (0); // no MIDI
            auto r = s.processRaw (b.block());
            ASSERT_TRUE (r);
            EXPECT_EQ (r->seq, seq);
            EXPECT_TRUE (r->wellFormed);
            EXPECT_EQ (r->numSamples, 0);
            EXPECT_EQ (r->numChannels, withPlugin ? 2 : 0);
            EXPECT_EQ (r->processMicros >= 0, true);
            ++seq;
        }

        // The worker goes on as before.
        const auto in = taggedBlock (2, 64, 1);
        auto r = s.process (seq, in);
        ASSERT_TRUE (r);
        EXPECT_TRUE (samplesEqual (r->audio, in, withPlugin ? 0.5f : 1.0f));
        EXPECT_TRUE (s->isRunning());
    }
}

// A plugin wider than the block gets a widened buffer; the answer carries the
// plugin's width and the heartbeat says so. Heartbeats come at blocks 1, 501,
// 1001 ... after each prepare.
TEST (AudioProcessBlock, WideBufferAndHeartbeats)
{
    struct Case
    {
        Format format;
        const char* io;
        int channels;
        int answered;
        std::vector<float> gains; // per answered channel (the test plugin's gain mode)
        const char* heartbeatShape;
    };
    const Case cases[] = {
        { Format::vst3, "2x6", 2, 6, { 0.5f, 0.5f, 1.0f, 1.0f, 1.5f, 1.5f }, "(2x64, wide=6, midi=0)" },
        { Format::vst2, "2x6", 2, 6, { 0.5f, 0.5f, 1.0f, 1.0f, 1.5f, 1.5f }, "(2x64, wide=6, midi=0)" },
        { Format::vst3, "mono", 1, 1, { 0.5f }, "(1x64, midi=0)" },
        { Format::vst2, "mono", 1, 1, { 0.5f }, "(1x64, midi=0)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (formatName (c.format)) + " " + c.io);
        AudioSession s (Switches { { "TPF_IO", c.io } });
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (c.format));

        for (int round = 0; round < 2; ++round)
        {
            const auto firstLog = s->logCount();
            auto p = s.prepare();
            ASSERT_TRUE (p && p->ok);
            EXPECT_EQ (p->totalOutputChannels, c.answered);

            std::uint32_t seq = 0;
            for (; seq < 1001; ++seq)
            {
                const auto in = taggedBlock (c.channels, 64, (int) seq);
                auto r = s.process (seq, in);
                ASSERT_TRUE (r);
                ASSERT_EQ (r->numChannels, c.answered) << "block " << seq;
                ASSERT_EQ (r->numSamples, 64);
                for (int ch = 0; ch < c.answered; ++ch)
                    for (int i = 0; i < 64; ++i)
                        ASSERT_EQ (r->audio.getSample (ch, i), in.getSample (ch % c.channels, i) * c.gains[(size_t) ch])
                            << "block " << seq << " channel " << ch << " sample " << i;
            }

            ASSERT_TRUE (s.barrier());
            std::vector<juce::String> beats;
            const auto lines = s->logs();
            for (auto i = firstLog; i < lines.size(); ++i)
                if (lines[i].startsWith ("processBlock heartbeat"))
                    beats.push_back (lines[i]);
            const std::vector<juce::String> expected = {
                juce::String ("processBlock heartbeat @ block 1 ") + c.heartbeatShape,
                juce::String ("processBlock heartbeat @ block 501 ") + c.heartbeatShape,
                juce::String ("processBlock heartbeat @ block 1001 ") + c.heartbeatShape,
            };
            EXPECT_EQ (beats, expected) << "round " << round;
        }
    }
}

// A plugin that throws in processBlock ends the worker after its one line;
// the block that threw is never answered.
TEST (AudioProcessBlock, APluginThrowingInProcessBlockEndsTheWorkerAfterItsLine)
{
    struct Case
    {
        Format format;
        const char* throwSwitch;
        const char* line;
    };
    const Case cases[] = {
        { Format::vst3, "process@3", "plugin THREW in processBlock: TesTestPlugin: process threw on purpose - terminating for clean recovery" },
        { Format::vst2, "process@3", "plugin THREW in processBlock: TesTestPlugin: process threw on purpose - terminating for clean recovery" },
        { Format::vst3, "process@3:other", "plugin THREW (non-std exception) in processBlock - terminating for clean recovery" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (formatName (c.format)) + " " + c.throwSwitch);
        AudioSession s (Switches { { "TPF_THROW", c.throwSwitch }, { "TES_NO_MINIDUMP", "1" } });
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (c.format));
        ASSERT_TRUE (s.prepare());

        for (std::uint32_t seq = 0; seq < 3; ++seq)
        {
            auto r = s.process (seq, taggedBlock (2, 64, (int) seq));
            ASSERT_TRUE (r);
            EXPECT_EQ (r->seq, seq);
        }

        ASSERT_TRUE (s->send (encodeProcessBlock (3, taggedBlock (2, 64, 3))));
        auto exit = s->waitForExit (30000);
        ASSERT_TRUE (exit) << "the worker still runs after the throw";

        // Everything it wrote before it ended has been read by now.
        while (auto m = s->receive (0))
            EXPECT_FALSE (m->is (MsgType::ProcessResult)) << "the block that threw was answered: " << describe (m->data);
        EXPECT_EQ (s.countLogs (c.line), 1u);
        EXPECT_EQ (s.countLogs ("plugin THREW"), 1u);
    }
}

TEST (AudioProcessBlock, UseSharedMemoryIsDeclined)
{
    AudioSession s;
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst3));

    auto r = s.request (encodeUseSharedMemory ("tes-shm-test"), MsgType::SharedMemoryResult, decodeSharedMemoryResult);
    ASSERT_TRUE (r);
    EXPECT_FALSE (r->ok);
    EXPECT_EQ (s.countLogs ("shmem not supported on this platform - staying on the pipe"), 1u);

    // Audio keeps travelling in the messages.
    const auto in = taggedBlock (2, 64, 5);
    auto p = s.prepare();
    ASSERT_TRUE (p && p->ok);
    auto b = s.process (1, in);
    ASSERT_TRUE (b);
    EXPECT_TRUE (samplesEqual (b->audio, in, 0.5f));
}
} // namespace tes::e2e::audio
