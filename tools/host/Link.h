#pragma once

// One worker process and its pipe, for the life of that process: launch and
// handshake, the reader that demultiplexes answers from streamed messages,
// requests that wait for their answer, and the audio round trip.
//
// Reading: whoever holds the read role owns the frame buffer and reads the
// pipe. The audio caller takes the role for the wait on its own answer and
// reads the pipe itself (no second thread to wake); any other message it
// meets is copied into a preallocated hand-over ring. The reader thread takes
// the role whenever no audio wait is in progress, empties the ring first (so
// order is kept) and hands each message to a request waiting for it or to the
// sink. Between messages it looks whether the audio caller wants the role,
// so the audio caller never waits longer than one message's copy.

#include "coordinator/WorkerProcess.h"
#include "tessivar/types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessivar::detail
{
using Clock = std::chrono::steady_clock;

// What the reader hands up: every message that no request took, in order,
// and the worker's end (both on the reader thread).
class LinkSink
{
public:
    virtual ~LinkSink() = default;
    virtual void linkMessage (const std::uint8_t* data, std::size_t size) = 0;
    virtual void linkEnded (const ExitInfo& exit) = 0;
};

struct LinkOptions
{
    std::string workerPath;
    std::vector<std::string> arguments; // empty: the handshake argument
    std::map<std::string, std::string> environment;
    std::string home;
    std::string outputFile; // stdout and stderr; empty: stderr to a private file
    std::chrono::milliseconds handshakeTimeout { 10000 };
};

enum class BlockOutcome
{
    processed,
    missed,
    gone,
    refused, // nothing sent: the block cannot be carried without allocating
};

struct BlockIo
{
    const float* const* in = nullptr;
    float* const* out = nullptr;
    int numChannels = 0, numSamples = 0;
    MidiIn midiIn;
    MidiOut* midiOut = nullptr;
    // Room for outputs beyond the inputs (zeroed past the answer), and what
    // the answer held; 0 and null: the inputs' count, no report.
    int numOutputs = 0;
    BlockReport* report = nullptr;
};

// A byte buffer of frames with its capacity set ahead, so that the audio
// caller can read into it without allocating.
class FrameBuffer
{
public:
    explicit FrameBuffer (std::size_t capacity);
    // Free room at the end after compacting (no allocation).
    std::size_t room() noexcept;
    std::uint8_t* tail() noexcept { return data.get() + end; }
    void commit (std::size_t n) noexcept { end += n; }
    // Makes room for n more bytes, growing (allocating) when needed.
    void reserveMore (std::size_t n);
    // The next complete frame body (control frames included), or false. A
    // header whose magic is wrong counts as one desync; the buffer then hunts.
    bool next (const std::uint8_t*& body, std::size_t& size) noexcept;
    // The size of the frame at the front when its header is in, else 0.
    std::size_t pendingFrameSize() const noexcept;
    // Puts the frame next() gave last back in front.
    void putBack() noexcept { start = lastStart; }
    bool empty() const noexcept { return start == end; }
    std::size_t desyncs = 0;

private:
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity, start = 0, end = 0, lastStart = 0;
    bool hunting = false;
};

class Link
{
public:
    Link (LinkSink& sink, LinkOptions options);
    ~Link();

    // Launches and completes the handshake; the reader starts after it.
    Status start();

    // Sends one message and, with an expected answer, waits for it. accept
    // sees every message of that type (with its type byte).
    struct Expect
    {
        std::uint8_t type = 0;
        std::function<bool (const std::uint8_t*, std::size_t)> accept;
        // For an answer of a type the worker also streams (GetParameter's
        // ParameterValue), sent at once on the thread that reads the request:
        // a Ping follows the request, and the answer is the last accepted
        // message before the Pong. Those before it were written earlier (the
        // stream, still in the pipe when the request went); the answer, or a
        // newer value of the stream, is the last.
        bool lastBeforePong = false;
    };
    Result<std::vector<std::uint8_t>> request (const void* body, std::size_t size, std::optional<Expect> expect,
                                               std::chrono::milliseconds timeout, const char* what);
    Status post (const void* body, std::size_t size, const char* what);

    // Preallocates for blocks of up to this many channels and samples.
    void reserveBlocks (int numChannels, int maxBlockSize);
    BlockOutcome processBlock (std::uint32_t seq, const BlockIo& io, Clock::time_point deadline) noexcept;

    bool ended() const noexcept { return endedFlag.load(); }
    // Whether the process still runs (looked at now, not only via the reader).
    bool alive() const noexcept;
    std::optional<ExitInfo> exitInfo() const;
    int pid() const noexcept { return childPid; }
    std::uint64_t lateAnswers() const noexcept { return late.load(); }
    bool streamBroken() const noexcept { return proc.sendStreamBroken(); }

    // The steps of an orderly end; each returns how long it took.
    bool sendGoodbye();
    void closePipe();                                   // JUCE's kill frame, then our ends closed
    std::optional<ExitInfo> waitForEnd (std::chrono::milliseconds bound);
    void killNow (bool expected);                        // SIGKILL
    void markExpected() noexcept { expectedEnd = true; }

    const std::string& failureText() const noexcept { return lastError; }

private:
    void readerLoop();
    // With the role held: hands the ring, then every complete frame, on;
    // stops early when the audio caller wants the role.
    void dispatchHeld();
    void dispatchOne (const std::uint8_t* data, std::size_t size);
    bool readInto (bool mayGrow);
    void finishEnded();
    ExitInfo reap (int waitMs);
    std::string describeFailure (const std::string& what) const;
    Error goneError (const char* what);

    LinkSink& sink;
    LinkOptions options;
    tes::coord::WorkerProcess proc;
    int childPid = -1;
    int readFd = -1, pidFd = -1, wakeFd = -1;
    std::string stderrPath;
    bool ownStderr = false;
    std::int64_t startedAtMs = 0;
    std::string lastError;

    // The read role.
    std::mutex role;
    std::atomic<bool> audioWants { false };
    std::atomic<bool> readerParked { false }; // the reader waits for audioWants to fall
    std::atomic<bool> awaiting { false };
    // While blocks flow the reader leaves the pipe to the audio caller and
    // looks in only now and then, so that it is not woken by every answer.
    std::atomic<std::int64_t> lastBlockNs { 0 }; // an audio caller waits for awaitedSeq (across its hand-overs)
    std::atomic<std::uint32_t> awaitedSeq { 0 };
    FrameBuffer frames { 4u << 20 };
    std::vector<std::uint8_t> ring; // [u32 size][bytes]... copied by the audio caller
    std::size_t ringUsed = 0;
    std::atomic<bool> handoffReady { false };
    std::vector<std::uint8_t> handoff; // an awaited ProcessResult the reader met first

    // Block scratch, sized by reserveBlocks.
    std::vector<std::uint8_t> midiScratch;
    std::vector<std::uint8_t> flatBlock;

    // Requests.
    // One request at a time, in order.
    std::mutex turnLock;
    std::condition_variable turnFree;
    bool turnTaken = false;
    std::mutex answerLock;
    std::condition_variable answerCv;
    std::optional<Expect> expecting;
    // The answer a request gave up on: swallowed when it comes, not taken
    // for a streamed message of the same type.
    std::optional<Expect> abandoned;
    std::optional<std::vector<std::uint8_t>> answer;
    std::optional<std::vector<std::uint8_t>> candidate, abandonedCandidate; // lastBeforePong: the latest accepted

    std::atomic<bool> endedFlag { false }, stopping { false }, expectedEnd { false };
    std::atomic<std::uint64_t> late { 0 };
    mutable std::mutex procLock;
    std::optional<ExitInfo> exit;
    std::thread reader;
};
} // namespace tessivar::detail
