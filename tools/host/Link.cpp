/*
 * Starts a worker process, shakes hands with it and carries messages over its pipe until it ends.
 * start() must succeed first; it launches the reader thread, which cuts the pipe's bytes into
 * frames and routes them: block results to processBlock(), awaited answers to request(), the rest
 * to the sink. While a block is under way its caller reads the pipe itself: audioWants asks the
 * reader to step back, and the role mutex guards the frame buffer, the ring and the handoff.
 * Messages the audio side meets on the way wait in the ring for the reader.
 */
#include "host/Link.h"

#include "coordinator/CrashReports.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessivar::detail
{
namespace
{
using namespace tes::coord;
using namespace std::chrono;

// The most one read takes, and also the free tail below which FrameBuffer::room() moves the unread
// bytes to the front.
constexpr std::size_t kReaderChunk = 256 * 1024;
constexpr std::size_t kRingBytes = 1u << 20;
// 17 bytes: the type, then four little-endian words, with the sequence number at 1, a value passed
// on in the block's report at 5, the channel count at 9 and the sample count at 13. The samples
// start at 17.
constexpr std::size_t kResultHeader = 1 + 4 + 4 + 4 + 4;

std::uint32_t le32 (const std::uint8_t* p) noexcept
{
    // Built byte by byte, so the pointer needs no alignment and the host's byte order does not
    // matter: 01 02 00 00 reads as 513.
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

void putLe32 (std::uint8_t* p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = (std::uint8_t) (v >> (8 * i));
}

bool isControl (const std::uint8_t* body, std::size_t size) noexcept
{
    return juceControlOf (body, size) != JuceControl::none;
}

std::string describeExit (const ExitInfo& e)
{
    if (! e.signalled)
        return "exited with status " + std::to_string (e.value);
    // Null for a number without a known name; the text then has the number alone. Signal 11 gives
    // "was killed by signal 11 (SIGSEGV)".
    const char* abbrev = sigabbrev_np (e.value);
    return "was killed by signal " + std::to_string (e.value) + (abbrev != nullptr ? std::string (" (SIG") + abbrev + ")" : "");
}

// Keeps the stderr file names of several links in one process apart; the pid in the name does so
// between processes.
std::atomic<int> privateFileCount { 0 };

// The role is held by the reader for one message's copy at most: spin for it.
bool lockBy (std::mutex& m, Clock::time_point deadline) noexcept
{
    // The first try comes before the clock is read, so a free mutex is taken even when the
    // deadline has already passed.
    while (! m.try_lock())
    {
        if (steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}
} // namespace

// ---------------------------------------------------------------------------

FrameBuffer::FrameBuffer (std::size_t size) : data (std::make_unique_for_overwrite<std::uint8_t[]> (size)), capacity (size) {}

// Returns the free bytes behind the unread ones, which lie between start and end. It may move
// them, so a body pointer from next() is void afterwards. With a capacity of 600 KiB, start at 500
// and end at 580, the tail of 20 KiB is below the chunk size: the 80 KiB move to the front and 520
// KiB are free.
std::size_t FrameBuffer::room() noexcept
{
    if (start == end)
        start = end = 0;
    else if (start > 0 && capacity - end < kReaderChunk)
    {
        std::memmove (data.get(), data.get() + start, end - start);
        end -= start;
        start = 0;
    }
    return capacity - end;
}

// Makes room for n more bytes, at least doubling the capacity when it has to allocate, so a large
// frame arriving in chunks does not cause a copy for each of them. Like room(), it voids earlier
// body pointers.
void FrameBuffer::reserveMore (std::size_t n)
{
    if (room() >= n)
        return;
    const auto used = end - start;
    const auto bigger = std::max (capacity * 2, used + n);
    auto fresh = std::make_unique_for_overwrite<std::uint8_t[]> (bigger);
    std::memcpy (fresh.get(), data.get() + start, used);
    data = std::move (fresh);
    capacity = bigger;
    start = 0;
    end = used;
}

// The whole size of the frame at the front, header included, even while its body is still
// arriving. 0 means that the header is incomplete or does not begin with the magic number.
std::size_t FrameBuffer::pendingFrameSize() const noexcept
{
    if (end - start < kFrameHeaderSize || le32 (data.get() + start) != kFrameMagic)
        return 0;
    return kFrameHeaderSize + le32 (data.get() + start + 4);
}

// Gives the next complete body as a pointer into the buffer, valid until room() or reserveMore()
// runs. Frames without a body are skipped, so callers may read body[0] unchecked.
bool FrameBuffer::next (const std::uint8_t*& body, std::size_t& size) noexcept
{
    for (;;)
    {
        if (end - start < kFrameHeaderSize)
            return false;
        const auto* h = data.get() + start;
        const auto n = le32 (h + 4);
        // A length above the limit counts as a bad header too, as waiting for such a body would
        // stall the stream. The search then moves on byte by byte, and desyncs goes up once per
        // damaged stretch, not per byte.
        if (le32 (h) != kFrameMagic || n > kMaxFrameBody)
        {
            if (! hunting)
                ++desyncs;
            hunting = true;
            ++start;
            continue;
        }
        hunting = false;
        // The header stays unread, so the next call checks the same frame again once more bytes
        // have come.
        if (end - start - kFrameHeaderSize < n)
            return false;
        // Remembered so that putBack() can return this frame to the buffer.
        lastStart = start;
        start += kFrameHeaderSize + n;
        if (n == 0)
            continue;
        body = h + kFrameHeaderSize;
        size = n;
        return true;
    }
}

// ---------------------------------------------------------------------------

Link::Link (LinkSink& s, LinkOptions o) : sink (s), options (std::move (o))
{
    ring.resize (kRingBytes);
    // A count of 4 bytes, then up to 4096 events of at most 11 bytes each: offset 4, size 4, data
    // 3. That makes 45060 bytes, allocated here so that processBlock() need not.
    midiScratch.resize (4 + 4096 * 11);
}

Link::~Link()
{
    // Set before the wake-up is written, so the reader sees it when poll returns. The reader must
    // be joined before wakeFd, which it polls, is closed.
    stopping = true;
    if (wakeFd >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto done = ::write (wakeFd, &one, sizeof one);
    }
    if (reader.joinable())
        reader.join();
    {
        const std::lock_guard<std::mutex> l (procLock);
        // Once exit is set the child has been reaped and its pid may belong to another process, so
        // only an unreaped one is killed.
        if (childPid > 0 && ! exit)
        {
            proc.kill (SIGKILL);
            proc.waitForExit (5000);
        }
    }
    if (wakeFd >= 0)
        ::close (wakeFd);
    if (ownStderr && ! stderrPath.empty())
        ::unlink (stderrPath.c_str());
}

// Launches the worker and blocks until its Hello is accepted, the handshake times out or the
// worker ends. The reader thread exists only after success; until then this thread reads the pipe
// and calls the sink itself.
Status Link::start()
{
    const juce::File exe (juce::File::isAbsolutePath (options.workerPath)
                              ? juce::File (options.workerPath)
                              : juce::File::getCurrentWorkingDirectory().getChildFile (options.workerPath));
    if (options.workerPath.empty() || ! exe.existsAsFile())
        return Error { ErrorCode::launchFailed, "no worker at '" + options.workerPath + "'" };

    LaunchOptions lo;
    lo.executable = exe;
    if (! options.arguments.empty())
    {
        juce::StringArray a;
        for (const auto& s : options.arguments)
            a.add (s);
        lo.arguments = a;
    }
    for (const auto& [k, v] : options.environment)
        lo.environment[k] = v;
    lo.home = options.home;
    if (! options.outputFile.empty())
        lo.stdoutFile = lo.stderrFile = juce::File (options.outputFile);
    else
    {
        // The crash handler names its report on stderr: keep it for the end.
        stderrPath = "/tmp/tessivar-host-" + std::to_string (::getpid()) + "-" + std::to_string (++privateFileCount) + ".err";
        ::unlink (stderrPath.c_str());
        ownStderr = true;
        lo.stderrFile = juce::File (stderrPath);
    }

    // Taken before the launch, so that the time handed to the crash report search does not lie
    // after the child's start.
    startedAtMs = juce::Time::currentTimeMillis();
    if (! proc.launch (lo))
        return Error { ErrorCode::launchFailed, "could not start the worker " + options.workerPath + ": " + proc.lastError().toStdString() };
    proc.leaveReadingToCaller();
    childPid = proc.pid();
    readFd = proc.readDescriptor();
    pidFd = proc.pidDescriptor();
    wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);

    const auto argument = proc.arguments().joinIntoString (" ").toStdString();
    const auto deadline = steady_clock::now() + options.handshakeTimeout;
    const auto mismatch = [&] (const std::string& did)
    {
        // Marked as expected, so reap() does not spend time looking for a crash report of a worker
        // killed on purpose.
        killNow (true);
        reap (2000);
        return Error { ErrorCode::protocolMismatch,
                       "the worker " + options.workerPath + " " + did + ": it does not speak this library's protocol "
                           + std::to_string (TESSIVAR_HOST_PROTOCOL_VERSION) + " (handshake '" + argument
                           + "', Hello with seal version " + std::to_string (kSealVersion) + ")" };
    };

    // JUCE's worker side pings once its connection is set up; the start
    // message before that could be lost. Then Hello.
    bool pinged = false;
    // Copies of messages that came before the Hello. They are copied because the buffer may move
    // with the next read, and held back because a failed handshake must not reach the sink.
    std::vector<std::vector<std::uint8_t>> early;
    for (;;)
    {
        const std::uint8_t* b = nullptr;
        std::size_t n = 0;
        bool progressed = false;
        while (frames.next (b, n))
        {
            progressed = true;
            if (juceControlOf (b, n) == JuceControl::ping)
            {
                if (! pinged)
                {
                    pinged = true;
                    if (! proc.sendBody (kJuceStartBody, kJuceControlSize, 2000))
                        return mismatch ("did not take JUCE's start message");
                }
                continue;
            }
            if (isControl (b, n))
                continue;
            if (b[0] == toByte (MsgType::Hello))
            {
                const auto hello = decodeHello (juce::MemoryBlock (b, n));
                if (! hello || ! hello->sealPresent || ! hello->sealHashMatches || hello->sealVersion != kSealVersion)
                    return mismatch (! hello || ! hello->sealPresent ? std::string ("said Hello without a seal")
                                     : ! hello->sealHashMatches      ? std::string ("said Hello with a damaged seal")
                                                                     : "said Hello with seal version " + std::to_string (hello->sealVersion));
                // Delivered before the reader starts, so the sink gets them ahead of later
                // messages and from one thread at a time.
                for (const auto& m : early)
                    sink.linkMessage (m.data(), m.size());
                reader = std::thread ([this] { readerLoop(); });
                return {};
            }
            early.emplace_back (b, b + n);
        }
        if (progressed)
            continue;

        const auto left = duration_cast<milliseconds> (deadline - steady_clock::now()).count();
        if (left <= 0)
            return mismatch (pinged ? "never said Hello within " + std::to_string (options.handshakeTimeout.count()) + " ms"
                                    : "never joined the pipe within " + std::to_string (options.handshakeTimeout.count()) + " ms");
        pollfd fds[2] = { { readFd, POLLIN, 0 }, { pidFd, POLLIN, 0 } };
        // Without a pid descriptor nothing wakes poll when the worker ends, so the wait is capped
        // at 50 ms and alive() is asked again: with 300 ms left, it sleeps 50.
        const int nfds = pidFd >= 0 ? 2 : 1;
        ::poll (fds, (nfds_t) nfds, (int) std::min<long long> (left, pidFd >= 0 ? left : 50));
        if ((fds[0].revents & POLLIN) != 0)
            readInto (true);
        if (! alive())
        {
            // The worker can write and end between the last read and the alive() check. Its
            // remaining bytes are read first, so that the error can tell a Hello followed by an
            // end from no Hello at all.
            while (readInto (true)) {}
            // One last look at what it wrote before it ended.
            bool sawHello = false;
            while (frames.next (b, n))
                sawHello = sawHello || (! isControl (b, n) && b[0] == toByte (MsgType::Hello));
            if (sawHello)
                return mismatch ("ended right after its Hello");
            const auto e = reap (2000);
            return Error { ErrorCode::protocolMismatch,
                           "the worker " + options.workerPath + " " + describeExit (e)
                               + (pinged ? " before it said Hello" : " without joining the pipe")
                               + ": it does not take this library's handshake '" + argument + "' (protocol "
                               + std::to_string (TESSIVAR_HOST_PROTOCOL_VERSION) + "; another version?)" };
        }
    }
}

// Asks without reaping. A pid descriptor turns readable when the process ends, and WNOWAIT in the
// fallback leaves the status in place for reap().
bool Link::alive() const noexcept
{
    if (endedFlag.load() || childPid <= 0)
        return false;
    if (pidFd >= 0)
    {
        pollfd p { pidFd, POLLIN, 0 };
        return ! (::poll (&p, 1, 0) > 0 && (p.revents & POLLIN) != 0);
    }
    siginfo_t info {};
    if (::waitid (P_PID, (id_t) childPid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    // waitid leaves si_pid at the zero set above when the child has not ended yet.
    return info.si_pid == 0;
}

std::optional<ExitInfo> Link::exitInfo() const
{
    const std::lock_guard<std::mutex> l (procLock);
    return exit;
}

// Reads what the pipe holds now; false when nothing came.
bool Link::readInto (bool mayGrow)
{
    // The reader and start() may grow the buffer, so a frame of any accepted size fits in the end.
    // The audio side passes false to avoid an allocation and gets false back when the buffer is
    // full.
    if (mayGrow)
        frames.reserveMore (kReaderChunk);
    const auto room = std::min (frames.room(), kReaderChunk);
    if (room == 0)
        return false;
    for (;;)
    {
        const auto n = ::read (readFd, frames.tail(), room);
        if (n > 0)
        {
            frames.commit ((std::size_t) n);
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Collects the exit status once and keeps it; later callers get the stored one. A worker still
// running after waitMs is killed and given 2 more seconds. procLock is held throughout, crash
// report search included, so exitInfo() blocks until the full record is there.
ExitInfo Link::reap (int waitMs)
{
    const std::lock_guard<std::mutex> l (procLock);
    if (exit)
        return *exit;
    ExitInfo e;
    if (const auto st = proc.waitForExit (waitMs))
    {
        e.signalled = st->signalled;
        e.value = st->value;
    }
    else
    {
        proc.kill (SIGKILL);
        if (const auto st2 = proc.waitForExit (2000))
        {
            e.signalled = st2->signalled;
            e.value = st2->value;
        }
    }
    e.expected = expectedEnd.load();
    // Only an unasked end by a signal or with a nonzero status is worth the search, which can
    // sleep up to 5 times 20 ms.
    if (! e.expected && (e.signalled || e.value != 0))
    {
        // The search follows the home the worker was given: options.home first, then HOME from its
        // environment. Only with neither does the default folder stay.
        juce::File folder = workerLogFolder();
        auto home = options.home;
        if (const auto it = options.environment.find ("HOME"); home.empty() && it != options.environment.end())
            home = it->second;
        if (! home.empty())
            folder = juce::File (home).getChildFile (".config/Tessivar/Logs");
        const auto stderrFile = juce::File (ownStderr ? stderrPath : options.outputFile);
        // The report is written before the worker dies; give the file system a moment all the same.
        for (int attempt = 0; attempt < 5 && e.crashReport.empty(); ++attempt)
        {
            e.crashReport = findCrashReport (stderrFile, folder, childPid, juce::Time (startedAtMs)).toStdString();
            if (e.crashReport.empty())
                std::this_thread::sleep_for (milliseconds (20));
        }
        e.minidump = minidumpFor (e.crashReport).toStdString();
    }
    exit = e;
    return e;
}

// Both the reader and waitForEnd() come here, and the exchange lets just the first report
// linkEnded. It reaps before raising the flag, so whoever wakes on the flag finds the exit record.
// The caller must not hold procLock.
void Link::finishEnded()
{
    const auto e = reap (2000);
    bool first = false;
    {
        const std::lock_guard<std::mutex> l (answerLock);
        // Changed under answerLock: a waiter that has just tested the flag but is not asleep yet
        // would otherwise miss the notify below.
        first = ! endedFlag.exchange (true);
    }
    answerCv.notify_all();
    if (first)
        sink.linkEnded (e);
}

// Each round steps back if the audio side wants the pipe, delivers what is held, then sleeps in
// poll until data, a wake-up or the worker's end. Bytes read at the bottom are dispatched at the
// top of the next round.
void Link::readerLoop()
{
    pthread_setname_np (pthread_self(), "tes-reader");
    for (;;)
    {
        if (stopping.load())
            return;
        if (audioWants.load())
        {
            // Set before the wait, while the audio side clears audioWants before it looks at
            // readerParked. Whichever comes second sees the other's store, so the reader is either
            // notified or does not go to sleep.
            readerParked.store (true);
            audioWants.wait (true);
            readerParked.store (false);
            continue;
        }
        {
            const std::lock_guard<std::mutex> l (role);
            // Asked again under the lock, as a block may have begun since the first look; going on
            // would make it wait for the dispatching.
            if (audioWants.load())
                continue;
            dispatchHeld();
            if (audioWants.load())
                continue;
        }

        const auto now = duration_cast<nanoseconds> (steady_clock::now().time_since_epoch()).count();
        // Within 50 ms of a block the reader leaves the pipe out of its poll (a descriptor of -1
        // is ignored), so block answers do not wake it. It looks in every 4 ms instead, which
        // still picks up other messages between blocks.
        const bool blocksFlow = now - lastBlockNs.load() < 50'000'000;
        pollfd fds[3] = { { blocksFlow ? -1 : readFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 }, { pidFd, POLLIN, 0 } };
        const int nfds = pidFd >= 0 ? 3 : 2;
        const int r = ::poll (fds, (nfds_t) nfds, blocksFlow ? 4 : pidFd >= 0 ? -1 : 100);
        if (r < 0 && errno != EINTR)
            return;
        if ((fds[1].revents & POLLIN) != 0)
        {
            // Reading resets the eventfd's counter; otherwise each later poll would return at
            // once.
            std::uint64_t v = 0;
            [[maybe_unused]] const auto done = ::read (wakeFd, &v, sizeof v);
        }
        if (stopping.load())
            return;

        const bool gone = pidFd >= 0 ? (fds[2].revents & POLLIN) != 0 : ! alive();
        if (gone)
        {
            const std::lock_guard<std::mutex> l (role);
            // Everything it wrote before it ended is in the pipe.
            do
                dispatchHeld();
            while (readInto (true));
            dispatchHeld();
            finishEnded();
            return;
        }
        if (((fds[0].revents & POLLIN) != 0 || (blocksFlow && r == 0)) && ! audioWants.load())
        {
            // Only a try: if the audio side holds the role, it is reading the pipe already, and
            // waiting here would gain nothing.
            std::unique_lock<std::mutex> l (role, std::try_to_lock);
            if (l.owns_lock() && ! audioWants.load())
                readInto (true);
        }
    }
}

// The caller holds the role. The ring goes first because its messages were taken from the stream
// before those still in the frame buffer. Each record is a 4-byte length and the body, so a
// 10-byte message at 0 puts the next at 14.
void Link::dispatchHeld()
{
    std::size_t off = 0;
    while (off < ringUsed)
    {
        const auto n = le32 (ring.data() + off);
        dispatchOne (ring.data() + off + 4, n);
        off += 4 + n;
    }
    ringUsed = 0;

    const std::uint8_t* b = nullptr;
    std::size_t n = 0;
    // Looked at between messages, so that a starting block waits for the one in progress and not
    // for the whole backlog.
    while (! audioWants.load() && frames.next (b, n))
        dispatchOne (b, n);
}

// Sends one message where it belongs: JUCE control messages are dropped, block results go to the
// handoff, then an abandoned request has first claim, then the current one, and the sink gets the
// rest.
void Link::dispatchOne (const std::uint8_t* data, std::size_t size)
{
    if (isControl (data, size))
        return;

    if (data[0] == toByte (MsgType::ProcessResult))
    {
        // The reader may meet the answer while processBlock() is still sending or waiting for the
        // role, so it leaves a copy for it. Results with another sequence number, or with no block
        // waiting, only count as late.
        if (size >= 5 && awaiting.load() && le32 (data + 1) == awaitedSeq.load())
        {
            handoff.assign (data, data + size);
            handoffReady = true;
        }
        else
            ++late;
        return;
    }

    {
        std::unique_lock<std::mutex> l (answerLock);
        const auto accepts = [&] (const Expect& e) { return e.type == data[0] && (! e.accept || e.accept (data, size)); };
        // A lastBeforePong candidate: this one is kept, the one it replaces
        // was the stream's and goes on as such.
        const auto keepLatest = [&] (std::optional<std::vector<std::uint8_t>>& slot, std::unique_lock<std::mutex>& held)
        {
            // With candidates A and B before the Pong, A goes to the sink when B arrives and B
            // stays in the slot. The lock is let go first, so the sink runs without answerLock.
            auto older = std::exchange (slot, std::vector<std::uint8_t> (data, data + size));
            held.unlock();
            if (older)
                sink.linkMessage (older->data(), older->size());
        };
        // Answers come in order: one a request gave up on comes before the next one's.
        if (abandoned)
        {
            if (abandoned->lastBeforePong)
            {
                // As for a live one: the last candidate before its Pong is
                // its answer (dropped), those before it the stream's.
                if (data[0] == toByte (MsgType::Pong))
                {
                    abandoned.reset();
                    abandonedCandidate.reset();
                    return;
                }
                if (accepts (*abandoned))
                    return keepLatest (abandonedCandidate, l);
            }
            else if (accepts (*abandoned))
            {
                abandoned.reset();
                return;
            }
        }
        if (expecting && expecting->lastBeforePong)
        {
            if (data[0] == toByte (MsgType::Pong))
            {
                // No candidate would be a worker that skipped the answer: an
                // empty answer, which the caller cannot decode.
                answer.emplace (candidate ? std::move (*candidate) : std::vector<std::uint8_t> {});
                candidate.reset();
                expecting.reset();
                l.unlock();
                answerCv.notify_all();
                return;
            }
            if (accepts (*expecting))
                return keepLatest (candidate, l);
        }
        else if (expecting && accepts (*expecting))
        {
            answer.emplace (data, data + size);
            expecting.reset();
            l.unlock();
            answerCv.notify_all();
            return;
        }
    }
    // Called on the reader thread with the role held: a slow sink keeps processBlock() off the
    // pipe, and a request() made from there would wait for an answer that only this thread can
    // deliver.
    sink.linkMessage (data, size);
}

// ---------------------------------------------------------------------------
// Requests

std::string Link::describeFailure (const std::string& what) const
{
    const auto e = exitInfo();
    std::string m = "the worker (pid " + std::to_string (childPid) + ") " + (e ? describeExit (*e) : std::string ("ended"));
    if (! what.empty())
        m += " while " + what;
    if (e && ! e->crashReport.empty())
        m += "; crash report: " + e->crashReport;
    if (e && ! e->minidump.empty())
        m += "; minidump: " + e->minidump;
    return m;
}

// Must not be called with answerLock held. Without a reader nobody would raise endedFlag, so the
// wait ends at once.
Error Link::goneError (const char* what)
{
    // The reader reaps and looks for the report: give it a moment.
    std::unique_lock<std::mutex> l (answerLock);
    answerCv.wait_for (l, milliseconds (3000), [this] { return endedFlag.load() || ! reader.joinable(); });
    l.unlock();
    return Error { ErrorCode::workerGone, describeFailure (what) };
}

// Sends one message and, if expect is set, waits for its answer. Requests take turns, as there is
// one slot for the answer. The timeout covers everything: after 300 of 1000 ms spent waiting for
// the turn, 700 remain for sending and the answer.
Result<std::vector<std::uint8_t>> Link::request (const void* body, std::size_t size, std::optional<Expect> expect,
                                                 milliseconds timeout, const char* what)
{
    const auto deadline = steady_clock::now() + timeout;
    {
        std::unique_lock<std::mutex> t (turnLock);
        if (! turnFree.wait_until (t, deadline, [this] { return ! turnTaken; }))
            return Error { ErrorCode::timedOut, std::string ("no turn for ") + what + " within " + std::to_string (timeout.count())
                                                + " ms: the request before it is still waiting for its answer" };
        turnTaken = true;
    }
    // Gives the turn back on every return below; a missed one would block all later requests.
    struct Turn
    {
        Link& l;
        ~Turn()
        {
            {
                const std::lock_guard<std::mutex> t (l.turnLock);
                l.turnTaken = false;
            }
            l.turnFree.notify_one();
        }
    } turn { *this };
    if (! alive())
        return goneError (what);

    {
        const std::lock_guard<std::mutex> l (answerLock);
        // In place before the send, because the reader could otherwise meet a quick answer first
        // and pass it to the sink.
        expecting = std::move (expect);
        answer.reset();
        candidate.reset();
    }
    const bool wantsAnswer = expecting.has_value();
    const bool pongCloses = wantsAnswer && expecting->lastBeforePong;
    const auto left = duration_cast<milliseconds> (deadline - steady_clock::now()).count();
    // The Ping follows the request down the same pipe, so its Pong marks the point by which the
    // answer must have come. At least 1 ms is allowed for each send, even with the deadline
    // reached.
    if (! proc.sendBody (body, size, (int) std::max<long long> (1, left))
        || (pongCloses && ! proc.send (encodePing(), (int) std::max<long long> (1, duration_cast<milliseconds> (deadline - steady_clock::now()).count()))))
    {
        {
            const std::lock_guard<std::mutex> l (answerLock);
            expecting.reset();
        }
        if (! alive())
            return goneError (what);
        return Error { ErrorCode::timedOut, std::string ("the worker did not take ") + what + " within "
                                                + std::to_string (timeout.count()) + " ms" };
    }
    if (! wantsAnswer)
        return std::vector<std::uint8_t> {};

    std::unique_lock<std::mutex> l (answerLock);
    answerCv.wait_until (l, deadline, [this] { return answer.has_value() || endedFlag.load(); });
    // Looked at before the end of the worker, so an answer that arrived just before it ended still
    // counts.
    if (answer)
    {
        auto a = std::move (*answer);
        answer.reset();
        return a;
    }
    // Moved under the same lock as the wait, so the reader finds the request either live or
    // abandoned. A late answer is then swallowed instead of being taken for the next request's.
    abandoned = std::move (expecting);
    abandonedCandidate = std::exchange (candidate, std::nullopt);
    expecting.reset();
    l.unlock();
    if (endedFlag.load() || ! alive())
        return goneError (what);
    return Error { ErrorCode::timedOut, std::string ("no answer to ") + what + " within " + std::to_string (timeout.count())
                                            + " ms (the worker counts as hung)" };
}

Status Link::post (const void* body, std::size_t size, const char* what)
{
    // Success means that the pipe took the message, not that the worker acted on it. Posts wait
    // for their turn like other requests.
    auto r = request (body, size, std::nullopt, milliseconds (WorkerProcess::kDefaultSendTimeoutMs), what);
    if (! r)
        return r.error();
    return {};
}

// ---------------------------------------------------------------------------
// Blocks

void Link::reserveBlocks (int numChannels, int maxBlockSize)
{
    // Room for the largest expected answer: 2 channels of 512 samples need 17 + 4096 + 45060 =
    // 49173 bytes. This must not run during a block, since flatBlock is resized without a lock.
    const auto need = kResultHeader + (std::size_t) numChannels * (std::size_t) maxBlockSize * 4 + midiScratch.size();
    if (numChannels + 3 > WorkerProcess::kMostParts && flatBlock.size() < need)
        flatBlock.resize (need);
    const std::lock_guard<std::mutex> l (role);
    if (handoff.capacity() < need)
        handoff.reserve (need);
    frames.reserveMore (need + kReaderChunk);
}

// Sends one block and reads the pipe on the calling thread until the answer with this seq, the
// deadline or the worker's end. "missed" also covers an answer that does not fit the block;
// "refused" means that nothing was sent.
BlockOutcome Link::processBlock (std::uint32_t seq, const BlockIo& io, Clock::time_point deadline) noexcept
{
    if (endedFlag.load())
        return BlockOutcome::gone;

    // The MIDI: count, then records, in the scratch made ahead.
    const int most = (int) ((midiScratch.size() - 4) / 11);
    const int count = std::min (io.midiIn.count, most);
    std::size_t midiBytes = 4;
    int sent = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto& e = io.midiIn.events[i];
        if (e.size < 1 || e.size > 3)
            continue;
        auto* p = midiScratch.data() + midiBytes;
        putLe32 (p, (std::uint32_t) e.sampleOffset);
        putLe32 (p + 4, e.size);
        std::memcpy (p + 8, e.bytes, e.size);
        midiBytes += 8 + e.size;
        ++sent;
    }
    // Written last, since events of a size other than 1 to 3 bytes are left out. A single 3-byte
    // event makes 4 + 11 = 15 bytes.
    putLe32 (midiScratch.data(), (std::uint32_t) sent);

    std::uint8_t header[13];
    header[0] = toByte (MsgType::ProcessBlock);
    putLe32 (header + 1, seq);
    putLe32 (header + 5, (std::uint32_t) io.numChannels);
    putLe32 (header + 9, (std::uint32_t) io.numSamples);
    const auto channelBytes = (std::size_t) io.numSamples * 4;

    const void* parts[WorkerProcess::kMostParts];
    std::size_t sizes[WorkerProcess::kMostParts];
    int nparts = 0;
    // Header, channels and MIDI go out as separate parts without copying: 2 channels make 4 parts.
    // With too many channels, header and samples are joined in flatBlock, which reserveBlocks()
    // must have sized.
    if (io.numChannels + 2 <= WorkerProcess::kMostParts)
    {
        parts[nparts] = header;
        sizes[nparts++] = sizeof header;
        for (int c = 0; c < io.numChannels; ++c)
        {
            parts[nparts] = io.in[c];
            sizes[nparts++] = channelBytes;
        }
    }
    else
    {
        const auto need = sizeof header + (std::size_t) io.numChannels * channelBytes;
        if (flatBlock.size() < need)
            return BlockOutcome::refused;
        std::memcpy (flatBlock.data(), header, sizeof header);
        for (int c = 0; c < io.numChannels; ++c)
            std::memcpy (flatBlock.data() + sizeof header + (std::size_t) c * channelBytes, io.in[c], channelBytes);
        parts[nparts] = flatBlock.data();
        sizes[nparts++] = need;
    }
    parts[nparts] = midiScratch.data();
    sizes[nparts++] = midiBytes;

    lastBlockNs.store (duration_cast<nanoseconds> (steady_clock::now().time_since_epoch()).count(), std::memory_order_relaxed);
    // The old handoff is cleared and the new number set before awaiting goes up, so the reader
    // does not match a result against the previous block's number.
    handoffReady = false;
    awaitedSeq.store (seq);
    awaiting.store (true);
    audioWants.store (true);
    // A notify costs a system call every time: only for a reader that waits.
    const auto leave = [this]
    {
        audioWants.store (false);
        if (readerParked.load())
            audioWants.notify_one();
    };
    // Gives the role up; the reader is woken when something is left for it.
    const auto release = [this, &leave]
    {
        // Read before the unlock, as both buffers belong to whoever holds the role. The write then
        // wakes a reader asleep in poll, which has no other sign that messages are waiting for it.
        const bool leftover = ringUsed > 0 || ! frames.empty();
        role.unlock();
        leave();
        if (leftover)
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto done = ::write (wakeFd, &one, sizeof one);
        }
    };
    // For a message the audio side cannot hold: the reader takes it, then the role comes back.
    const auto handOver = [&]
    {
        // The short sleep gives the reader a chance to take the role. When this returns false, the
        // role is not held and audioWants is down, so callers return directly and must not call
        // release().
        release();
        std::this_thread::sleep_for (microseconds (200));
        if (steady_clock::now() >= deadline)
            return false;
        audioWants.store (true);
        if (lockBy (role, deadline))
            return true;
        leave();
        return false;
    };

    if (! proc.sendPartsBy (parts, sizes, nparts, deadline))
    {
        awaiting = false;
        leave();
        return alive() ? BlockOutcome::missed : BlockOutcome::gone;
    }

    if (! lockBy (role, deadline))
    {
        awaiting = false;
        leave();
        return BlockOutcome::missed;
    }

    // Copies the answer into the caller's buffers; false when it does not fit the block.
    const auto take = [&io] (const std::uint8_t* b, std::size_t n)
    {
        if (n < kResultHeader)
            return false;
        const auto ch = (int) le32 (b + 9);
        const auto ns = (int) le32 (b + 13);
        // Dividing the bytes present avoids an overflow in channels times samples: 512 bytes at 64
        // samples hold 2 channels. On a mismatch nothing has been written to the caller's buffers
        // yet.
        if (ch < 0 || ns != io.numSamples || (n - kResultHeader) / 4 / (std::size_t) std::max (1, ns) < (std::size_t) ch)
            return false;
        const auto* samples = b + kResultHeader;
        const int outs = io.numOutputs > 0 ? io.numOutputs : io.numChannels;
        for (int c = 0; c < outs; ++c)
        {
            // Channels the worker did not fill pass their input through, and outputs beyond the
            // inputs get silence. With 2 inputs, 4 outputs and 1 channel returned: output 0 is the
            // worker's, 1 copies input 1, 2 and 3 are zero.
            if (c < ch)
                std::memcpy (io.out[c], samples + (std::size_t) c * (std::size_t) ns * 4, (std::size_t) ns * 4);
            else if (c >= io.numChannels)
                std::memset (io.out[c], 0, (std::size_t) ns * 4);
            else if (io.out[c] != io.in[c])
                std::memcpy (io.out[c], io.in[c], (std::size_t) ns * 4);
        }
        if (io.report != nullptr)
            *io.report = { ch, (int) le32 (b + 5) };
        if (io.midiOut != nullptr)
        {
            auto& mo = *io.midiOut;
            mo.count = mo.dropped = 0;
            std::size_t pos = kResultHeader + (std::size_t) ch * (std::size_t) ns * 4;
            const auto events = pos + 4 <= n ? (std::int32_t) le32 (b + pos) : 0;
            pos += 4;
            for (std::int32_t i = 0; i < events && pos + 8 <= n; ++i)
            {
                const auto at = (int) le32 (b + pos);
                const auto bytes = le32 (b + pos + 4);
                pos += 8;
                // The loop condition keeps pos within n, so the subtraction cannot wrap. A record
                // cut short ends the list.
                if (bytes > n - pos)
                    break;
                // Events too long for the type or beyond the caller's capacity are counted as
                // dropped, and pos still moves past them so that the next is read correctly.
                if (bytes >= 1 && bytes <= 3 && mo.count < mo.capacity && mo.events != nullptr)
                {
                    auto& e = mo.events[mo.count++];
                    e.sampleOffset = at;
                    e.size = (std::uint8_t) bytes;
                    std::memcpy (e.bytes, b + pos, bytes);
                }
                else
                    ++mo.dropped;
                pos += bytes;
            }
        }
        return true;
    };

    auto outcome = BlockOutcome::missed;
    bool ended = false;
    for (;;)
    {
        // Asked each round, because the reader may have taken the answer before this thread got
        // the role or during a handOver().
        if (handoffReady.load())
        {
            handoffReady = false;
            outcome = take (handoff.data(), handoff.size()) ? BlockOutcome::processed : BlockOutcome::missed;
            break;
        }

        const std::uint8_t* b = nullptr;
        std::size_t n = 0;
        if (frames.next (b, n))
        {
            if (isControl (b, n))
                continue;
            if (b[0] == toByte (MsgType::ProcessResult))
            {
                if (n >= 5 && le32 (b + 1) == seq)
                {
                    outcome = take (b, n) ? BlockOutcome::processed : BlockOutcome::missed;
                    break;
                }
                ++late; // an answer that came after its own deadline
                continue;
            }
            if (n + 4 > kRingBytes - ringUsed)
            {
                // The ring cannot take it, so the frame returns to the buffer and the reader
                // delivers the ring and then this message, in order.
                frames.putBack();
                if (! handOver())
                {
                    awaiting = false;
                    return BlockOutcome::missed;
                }
                continue;
            }
            putLe32 (ring.data() + ringUsed, (std::uint32_t) n);
            std::memcpy (ring.data() + ringUsed + 4, b, n);
            ringUsed += 4 + n;
            continue;
        }

        // Reached only when no complete frame is left, so an answer written just before the worker
        // ended is still used.
        if (ended)
        {
            outcome = BlockOutcome::gone;
            break;
        }
        if (frames.room() == 0)
        {
            // A frame larger than the buffer: the reader grows it.
            if (! handOver())
            {
                awaiting = false;
                return BlockOutcome::missed;
            }
            continue;
        }

        const auto left = deadline - steady_clock::now();
        if (left <= nanoseconds::zero())
            break;
        const auto ns = duration_cast<nanoseconds> (left).count();
        // ppoll takes nanoseconds, where poll would round to whole milliseconds, a large share of
        // a short block: 2.9 ms left becomes 0 s and 2900000 ns.
        const timespec ts { (time_t) (ns / 1000000000), (long) (ns % 1000000000) };
        pollfd fds[2] = { { readFd, POLLIN, 0 }, { pidFd, POLLIN, 0 } };
        const int r = ::ppoll (fds, pidFd >= 0 ? 2 : 1, &ts, nullptr);
        if (r < 0 && errno != EINTR)
            break;
        if ((fds[0].revents & POLLIN) != 0)
            readInto (false);
        if (pidFd >= 0 && (fds[1].revents & POLLIN) != 0)
        {
            while (readInto (false)) {}
            ended = true;
        }
    }
    // Lowered before the role is given up, so a result that comes later counts as late and does
    // not land in the handoff.
    awaiting = false;
    release();
    return outcome;
}

// ---------------------------------------------------------------------------
// The end

bool Link::sendGoodbye()
{
    // Tells only whether the pipe took the message within a second; it neither waits for the
    // worker to end nor marks the end as expected.
    if (! alive())
        return false;
    const auto m = encodeGoodbye();
    return proc.sendBody (m.getData(), m.getSize(), 1000);
}

void Link::closePipe()
{
    // Set before the worker is told to go, so that whoever reaps it does not treat the end as a
    // crash.
    expectedEnd = true;
    proc.sendKill();
    stopping = true;
    if (wakeFd >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto done = ::write (wakeFd, &one, sizeof one);
    }
    // A thread cannot join itself, hence the check. Otherwise the reader is finished before the
    // pipe it polls is closed.
    if (reader.joinable() && reader.get_id() != std::this_thread::get_id())
        reader.join();
    proc.closePipe();
}

// Returns nothing if the worker is still running after the bound. procLock is held during the
// wait, so exitInfo() and killNow() on other threads block that long.
std::optional<ExitInfo> Link::waitForEnd (milliseconds bound)
{
    if (const auto e = exitInfo())
        return e;
    {
        const std::lock_guard<std::mutex> l (procLock);
        if (! proc.waitForExit ((int) bound.count()))
            return std::nullopt;
    }
    const auto e = reap (0);
    // After closePipe() no reader is left to report the end, so it is done here; if the reader has
    // already done it, the sink is not told twice.
    finishEnded();
    return e;
}

// Sends the signal without waiting for the end. With expected false, the end counts as a failure
// and reap() looks for a crash report.
void Link::killNow (bool expected)
{
    if (expected)
        expectedEnd = true;
    const std::lock_guard<std::mutex> l (procLock);
    if (! exit)
        proc.kill (SIGKILL);
}
} // namespace tessivar::detail
