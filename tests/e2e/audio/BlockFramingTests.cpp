// However the coordinator's bytes reach the pipe (a frame per write, several
// frames in one write, one frame in pieces with pauses, frames larger than
// the pipe, sizes going up and down, a ping in front of a block), every block
// is answered once, in order, with exactly its own audio, with and without a
// plugin. The worker reads frames into one reused buffer and processes a
// block where it arrived when its samples lie there aligned, else from a copy:
// these arrivals take both paths and every resizing of that buffer.

#include "e2e/audio/AudioSupport.h"
#include "protocol/Frame.h"
#include "protocol/WireConstants.h"

#include <cstring>
#include <functional>

namespace tes::e2e::audio
{
namespace
{
struct Shape
{
    int channels, samples;
};

std::vector<char> frameOf (const juce::MemoryBlock& body)
{
    std::vector<char> f (tes::sbx::kFrameHeaderSize + body.getSize());
    tes::sbx::writeFrameHeader (reinterpret_cast<std::uint8_t*> (f.data()), (std::uint32_t) body.getSize());
    std::memcpy (f.data() + tes::sbx::kFrameHeaderSize, body.getData(), body.getSize());
    return f;
}

void append (std::vector<char>& to, const std::vector<char>& bytes) { to.insert (to.end(), bytes.begin(), bytes.end()); }

// How one batch of blocks goes out: the frames, and how they are cut into writes.
struct Arrival
{
    const char* name;
    std::vector<Shape> shapes;
    // Sends the frames of one batch; false when a send failed.
    std::function<bool (WorkerProcess&, const std::vector<std::vector<char>>&)> sendBatch;
};

bool oneWriteEach (WorkerProcess& w, const std::vector<std::vector<char>>& frames)
{
    for (const auto& f : frames)
        if (! w.sendRawBytes (f.data(), f.size()))
            return false;
    return true;
}

bool allInOneWrite (WorkerProcess& w, const std::vector<std::vector<char>>& frames)
{
    std::vector<char> all;
    for (const auto& f : frames)
        append (all, f);
    return w.sendRawBytes (all.data(), all.size());
}

// The header alone, then the body in three pieces, with pauses between them.
bool inPieces (WorkerProcess& w, const std::vector<std::vector<char>>& frames)
{
    for (const auto& f : frames)
    {
        const std::size_t cuts[] = { 0, 5, tes::sbx::kFrameHeaderSize, tes::sbx::kFrameHeaderSize + 7, f.size() / 2, f.size() };
        for (std::size_t i = 0; i + 1 < std::size (cuts); ++i)
        {
            if (cuts[i + 1] > cuts[i] && ! w.sendRawBytes (f.data() + cuts[i], cuts[i + 1] - cuts[i]))
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    }
    return true;
}

bool pingInFront (WorkerProcess& w, const std::vector<std::vector<char>>& frames)
{
    for (const auto& f : frames)
    {
        juce::MemoryBlock ping (tes::sbx::kJucePingBody, tes::sbx::kJuceControlSize);
        auto bytes = frameOf (ping);
        append (bytes, f);
        if (! w.sendRawBytes (bytes.data(), bytes.size()))
            return false;
    }
    return true;
}

const Arrival kArrivals[] = {
    { "one write per frame", { { 2, 64 }, { 2, 64 }, { 1, 1 }, { 3, 100 } }, oneWriteEach },
    { "several frames in one write", { { 2, 64 }, { 1, 33 }, { 2, 512 }, { 5, 7 } }, allInOneWrite },
    { "a frame in pieces", { { 2, 64 }, { 2, 1000 } }, inPieces },
    { "frames larger than the pipe", { { 8, 8192 }, { 8, 8192 }, { 2, 64 } }, oneWriteEach },
    { "sizes up and down", { { 2, 64 }, { 16, 4096 }, { 1, 1 }, { 16, 4096 }, { 2, 64 } }, oneWriteEach },
    { "large frames back to back", { { 4, 8192 }, { 2, 64 }, { 4, 8192 } }, allInOneWrite },
    { "a ping in front of each block", { { 2, 64 }, { 2, 256 } }, pingInFront },
};

// Sends every arrival's batch, then checks the answers: one per seq, in
// order, each carrying its block's audio times gain on the checked channels.
void sendAllWays (AudioSession& s, float gain, int pluginChannels)
{
    std::uint32_t seq = 100;

    for (const auto& arrival : kArrivals)
    {
        SCOPED_TRACE (arrival.name);
        std::vector<std::vector<char>> frames;
        std::vector<juce::AudioBuffer<float>> sent;
        const auto first = seq;

        for (const auto& shape : arrival.shapes)
        {
            sent.push_back (taggedBlock (shape.channels, shape.samples, (int) seq));
            frames.push_back (frameOf (encodeProcessBlock (seq++, sent.back())));
        }

        ASSERT_TRUE (arrival.sendBatch (s.worker(), frames));

        for (std::size_t i = 0; i < sent.size(); ++i)
        {
            auto m = s->waitFor (MsgType::ProcessResult, kReplyMs);
            ASSERT_TRUE (m) << "no answer for seq " << first + i;
            const auto r = decodeProcessResult (m->data);
            ASSERT_TRUE (r);
            EXPECT_EQ (r->seq, first + (std::uint32_t) i) << "answered once and in order";
            const int checked = pluginChannels > 0 ? juce::jmin (pluginChannels, sent[i].getNumChannels()) : sent[i].getNumChannels();
            EXPECT_EQ (r->numSamples, sent[i].getNumSamples());
            EXPECT_TRUE (samplesEqual (r->audio, sent[i], gain, checked)) << "seq " << first + i;
        }
    }

    EXPECT_EQ (s->backlogSize(), 0u) << "no answer twice";
    EXPECT_EQ (s->stats().desyncs, 0u);
}
} // namespace

TEST (AudioBlockFraming, EveryWayABlockArrivesIsAnsweredOnceInOrderWithoutAPlugin)
{
    AudioSession s;
    ASSERT_TRUE (s);
    sendAllWays (s, 1.0f, 0);
}

TEST (AudioBlockFraming, EveryWayABlockArrivesIsAnsweredOnceInOrderThroughThePlugin)
{
    for (const auto format : { Format::vst3, Format::vst2 })
    {
        SCOPED_TRACE (formatName (format));
        AudioSession s;
        ASSERT_TRUE (s);
        ASSERT_TRUE (s.loadOk (format));
        // The largest block is longer than the prepared size: it reaches the
        // plugin in slices, still where it arrived.
        const auto prepared = s.prepare (48000.0, 4096, 2);
        ASSERT_TRUE (prepared && prepared->ok);
        sendAllWays (s, 0.5f, 2);
    }
}
} // namespace tes::e2e::audio

namespace tes::e2e::audio
{
// The coordinator library's own fast paths against the real worker: blocks
// gathered from their channels with one writev (sendParts) and answers read
// where they lie (receiveView), a backlogged answer included.
TEST (AudioBlockFraming, GatheredBlocksAndAnswersReadInPlaceThroughTheCoordinatorLibrary)
{
    AudioSession s;
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst3));
    const auto prepared = s.prepare (48000.0, 8192, 2);
    ASSERT_TRUE (prepared && prepared->ok);

    const Shape shapes[] = { { 2, 64 }, { 2, 8192 }, { 1, 1 }, { 2, 512 } };
    std::uint32_t seq = 1;
    for (const auto& shape : shapes)
    {
        for (const bool throughBacklog : { false, true })
        {
            SCOPED_TRACE (std::to_string (shape.channels) + "x" + std::to_string (shape.samples)
                          + (throughBacklog ? ", held in the backlog" : ""));
            const auto in = taggedBlock (shape.channels, shape.samples, (int) seq);

            // Type, seq, channels, samples; then each channel where it lies; then no MIDI.
            std::uint8_t head[13] = { tes::sbx::toByte (MsgType::ProcessBlock) };
            const std::int32_t fields[] = { (std::int32_t) seq, shape.channels, shape.samples };
            std::memcpy (head + 1, fields, sizeof fields);
            const std::int32_t noMidi = 0;
            std::vector<const void*> parts { head };
            std::vector<std::size_t> sizes { sizeof head };
            for (int c = 0; c < shape.channels; ++c)
            {
                parts.push_back (in.getReadPointer (c));
                sizes.push_back ((std::size_t) shape.samples * sizeof (float));
            }
            parts.push_back (&noMidi);
            sizes.push_back (sizeof noMidi);
            ASSERT_TRUE (s->sendParts (parts.data(), sizes.data(), (int) parts.size()));

            if (throughBacklog)
            {
                // The Pong comes after the block's answer, which waits in the backlog.
                ASSERT_TRUE (s->send (encodePing()));
                ASSERT_TRUE (s->waitFor (MsgType::Pong, kReplyMs));
                ASSERT_GE (s->backlogSize(), 1u);
            }

            // Log lines (the heartbeat) come in between; they are not answers.
            auto view = s->receiveView (kReplyMs);
            while (view && view->is (MsgType::Log))
                view = s->receiveView (kReplyMs);
            ASSERT_TRUE (view);
            ASSERT_TRUE (view->is (MsgType::ProcessResult)) << "type " << (int) view->typeByte();
            const auto r = decodeProcessResult (juce::MemoryBlock (view->data, view->size));
            ASSERT_TRUE (r);
            EXPECT_EQ (r->seq, seq);
            EXPECT_TRUE (samplesEqual (r->audio, in, 0.5f, juce::jmin (2, shape.channels)));
            ++seq;
        }
    }
}
} // namespace tes::e2e::audio
