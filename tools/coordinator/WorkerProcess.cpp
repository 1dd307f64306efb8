/*
 * Starts a worker process, joins it through a pair of FIFOs under /tmp and exchanges framed
 * messages with it until it ends. launch comes first, then sendStart or handshake, because the
 * start message may only follow the worker's first ping. Senders hold sendMutex and end in
 * writeAllLocked; receivers hold rxMutex and end in readWith, which alternates between decoding
 * buffered bytes and waiting in waitForInput. A sender facing a full pipe may borrow the reading
 * side, so sendMutex is taken before rxMutex, not the other way round. Messages passed over during
 * a search wait in the backlog. closePipe wakes blocked threads through wakeFd, and waitForExit
 * reaps the child.
 */
#include "coordinator/WorkerProcess.h"

#include "coordinator/ChildSpawn.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tes::coord
{
namespace
{
std::int64_t nowMs()
{
    using namespace std::chrono;
    // The steady clock keeps deadlines right when the system time is changed.
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

std::int64_t deadlineFor (int timeoutMs)
{
    // -1 stands for no deadline throughout this file, so any negative timeout waits without limit
    // and a timeout of 0 gives a deadline that has already been reached.
    return timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
}

// Milliseconds left until the deadline for poll(): -1 without a deadline.
int pollTimeout (std::int64_t deadline)
{
    if (deadline < 0)
        return -1;
    const auto left = deadline - nowMs();
    // The cap of 1 << 30 ms keeps the value within int. A wait cut short by it does no harm, since
    // the callers test the real deadline and poll again.
    return left <= 0 ? 0 : (int) std::min<std::int64_t> (left, 1 << 30);
}

bool expired (std::int64_t deadline)
{
    return deadline >= 0 && nowMs() >= deadline;
}

juce::String errnoText (const char* what)
{
    return juce::String (what) + ": " + juce::String (std::strerror (errno));
}

juce::String randomPipeName()
{
    // 64 random bits become 16 hex digits after a "p": 255 gives "p00000000000000ff". The buffer
    // holds those 16 digits and the terminating zero.
    std::uint64_t r = 0;
    if (getrandom (&r, sizeof r, 0) != (ssize_t) sizeof r)
        r = (std::uint64_t) juce::Random::getSystemRandom().nextInt64();
    char text[17];
    std::snprintf (text, sizeof text, "%016llx", (unsigned long long) r);
    return "p" + juce::String (text);
}

int openPidFd (pid_t pid)
{
#ifdef SYS_pidfd_open
    return (int) syscall (SYS_pidfd_open, pid, 0);
#else
    (void) pid;
    // -1 makes the rest of the class fall back to short polling slices and waitid or waitpid. The
    // same happens when the system call exists but fails.
    return -1;
#endif
}

ExitStatus fromWaitStatus (int status)
{
    // waitpid is called here without the flags that report stopped children, so a status is either
    // a signal death or a normal exit.
    ExitStatus s;
    if (WIFSIGNALED (status))
    {
        s.signalled = true;
        s.value = WTERMSIG (status);
    }
    else
    {
        s.value = WEXITSTATUS (status);
    }
    return s;
}

std::vector<std::string> buildEnvironment (const LaunchOptions& o)
{
    // The order decides who wins: removals come first, so a key that is both unset and given in
    // environment ends up set, and home is applied last, over a HOME from either source.
    auto env = o.inheritEnvironment ? currentEnvironment() : std::map<std::string, std::string> {};
    for (const auto& key : o.unsetEnvironment)
        env.erase (key.toStdString());
    for (const auto& [key, value] : o.environment)
        env[key.toStdString()] = value.toStdString();
    if (o.home.isNotEmpty())
        env["HOME"] = o.home.toStdString();
    return environmentStrings (env);
}
} // namespace

juce::String ExitStatus::describe() const
{
    if (! signalled)
        return "exited with status " + juce::String (value);
    // The abbreviation comes without its SIG prefix and is null for a number with no name. Signal
    // 11 reads "killed by signal 11 (SIGSEGV)".
    const char* abbrev = sigabbrev_np (value);
    return "killed by signal " + juce::String (value) + (abbrev != nullptr ? " (SIG" + juce::String (abbrev) + ")" : juce::String());
}

tes::sbx::MessageReader MessageView::payload() const noexcept
{
    tes::sbx::MessageReader r (data, size);
    r.readU8();
    return r;
}

tes::sbx::MessageReader Message::payload() const noexcept
{
    tes::sbx::MessageReader r (data.getData(), data.getSize());
    r.readU8();
    return r;
}

// ---------------------------------------------------------------------------

WorkerProcess::~WorkerProcess()
{
    // The pipe is closed first, so that a thread blocked in a send or receive is woken. pidFd has
    // to outlive waitForExit, which polls it, and wakeFd has to outlive closePipe, which writes to
    // it.
    closePipe();

    if (childPid > 0 && ! exitState.has_value())
    {
        kill (SIGKILL);
        // Reaps the killed child so that no zombie stays behind; the limit keeps the destructor
        // from hanging on a process that is slow to die.
        waitForExit (5000);
    }

    if (pidFd >= 0)
        ::close (pidFd);
    if (wakeFd >= 0)
        ::close (wakeFd);

    removeFifos();
}

juce::String WorkerProcess::fifoPath (bool inSide) const
{
    // The sides are named from here: inSide is the FIFO this process reads, the other the one it
    // writes.
    return "/tmp/" + name + (inSide ? "_in" : "_out");
}

void WorkerProcess::removeFifos()
{
    // The flag is set only once both FIFOs were made here, so files of another owner are not
    // unlinked, and a second call does nothing.
    if (! fifosCreated)
        return;
    ::unlink (fifoPath (true).toRawUTF8());
    ::unlink (fifoPath (false).toRawUTF8());
    fifosCreated = false;
}

bool WorkerProcess::launch (const LaunchOptions& options)
{
    error.clear();

    // childPid is not reset when the worker ends, so one object launches at most one worker.
    if (childPid > 0)
    {
        error = "already launched";
        return false;
    }

    // The pair JUCE's named pipe expects: we create it, read <name>_in and
    // write <name>_out. Owner-only permissions: the worker runs as this user,
    // and nobody else should read or inject frames.
    for (int attempt = 0; attempt < 16 && ! fifosCreated; ++attempt)
    {
        name = randomPipeName();
        if (::mkfifo (fifoPath (true).toRawUTF8(), 0600) != 0)
        {
            // The name is taken: the next round draws a new one, up to 16 times.
            if (errno == EEXIST)
                continue;
            error = errnoText ("mkfifo");
            return false;
        }
        if (::mkfifo (fifoPath (false).toRawUTF8(), 0600) != 0)
        {
            // unlink may overwrite errno, so it is saved first. The first FIFO is removed because
            // a usable name needs both halves to be new.
            const auto saved = errno;
            ::unlink (fifoPath (true).toRawUTF8());
            if (saved == EEXIST)
                continue;
            errno = saved;
            error = errnoText ("mkfifo");
            return false;
        }
        fifosCreated = true;
    }

    if (! fifosCreated)
    {
        error = "no free pipe name";
        return false;
    }

    // Both ends read-write: opening never waits for the worker, and writes
    // never raise SIGPIPE here. Close-on-exec so that no child (this worker
    // or any other) holds our ends: the worker must see its writes fail once
    // we close them.
    readFd = ::open (fifoPath (true).toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    writeFd = ::open (fifoPath (false).toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Nothing reads this eventfd back, so once closePipe has written to it, it stays readable and
    // later polls return at once too.
    wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);

    if (readFd < 0 || writeFd < 0 || wakeFd < 0)
    {
        error = errnoText ("open pipe");
        closePipe();
        removeFifos();
        return false;
    }

    // Room for a few large blocks in each direction (the kernel caps it).
    for (const int fd : { readFd, writeFd })
        ::fcntl (fd, F_SETPIPE_SZ, 1 << 20);
    // Read back rather than assumed, because the kernel may have refused or changed the size asked
    // for. sendPartsBy skips its room check when this is not positive.
    writePipeSize = ::fcntl (writeFd, F_GETPIPE_SZ);

    if (options.beforeSpawn)
        options.beforeSpawn (fifoPath (true), fifoPath (false));

    if (options.arguments.has_value())
    {
        args = *options.arguments;
        for (auto& a : args)
            a = a.replace (kPipeNamePlaceholder, name);
    }
    else
    {
        // Without explicit arguments the worker gets the pipe name in the single argument that it
        // recognises as a handshake.
        args = juce::StringArray { "--" + juce::String (kHandshakeId) + ":" + name };
    }

    SpawnRequest request;
    request.argv.push_back (options.executable.getFullPathName().toStdString());
    for (const auto& a : args)
        request.argv.push_back (a.toStdString());
    request.environment = buildEnvironment (options);
    if (options.stdoutFile != juce::File())
        request.stdoutPath = options.stdoutFile.getFullPathName().toStdString();
    if (options.stderrFile != juce::File())
        request.stderrPath = options.stderrFile.getFullPathName().toStdString();
    if (options.workingDirectory != juce::File())
        request.workingDirectory = options.workingDirectory.getFullPathName().toStdString();

    std::string spawnError;
    // Both FIFOs exist and our ends are open by now, so the worker can join as soon as it runs.
    const pid_t pid = spawnChild (request, spawnError);
    if (pid < 0)
    {
        error = juce::String (spawnError);
        closePipe();
        removeFifos();
        return false;
    }

    childPid = pid;
    // The child has not been reaped here yet, so the pid still names it and the descriptor cannot
    // refer to a later process with the same number.
    pidFd = openPidFd (pid);
    return true;
}

// ---------------------------------------------------------------------------
// Sending

bool WorkerProcess::writeAll (const void* const* parts, const std::size_t* sizes, int count, int timeoutMs)
{
    // The deadline is computed after the lock is held, so time spent waiting for another sender
    // does not count against timeoutMs. sendPartsBy is the variant that bounds that wait as well.
    const std::lock_guard<std::mutex> lock (sendMutex);
    return writeAllLocked (parts, sizes, count, deadlineFor (timeoutMs));
}

bool WorkerProcess::writeAllLocked (const void* const* parts, const std::size_t* sizes, int count, std::int64_t deadline)
{
    // One more than kMostParts, because gather puts the frame header in front of the caller's
    // parts.
    if (writeFd < 0 || closing.load() || count > kMostParts + 1)
        return false;
    iovec iov[kMostParts + 1];
    int first = 0;
    // Once a byte is in the pipe the frame cannot be withdrawn: the reader would take the next
    // frame's bytes for the rest of this one. Giving up before that leaves the stream intact.
    bool started = false;
    const auto brokenIfBegun = [this] (bool begun)
    {
        if (begun)
            streamBroken = true;
        return false;
    };
    for (int i = 0; i < count; ++i)
        iov[i] = { const_cast<void*> (parts[i]), sizes[i] };

    while (first < count)
    {
        const auto n = ::writev (writeFd, iov + first, count - first);

        if (n > 0)
        {
            started = true;
            bytesSent += (std::uint64_t) n;
            auto left = (std::size_t) n;
            // A write may stop anywhere. With parts of 8 and 100 bytes and 50 written, part 0 is
            // used up, 42 bytes are left over, and part 1 goes on at offset 42 with 58 bytes to
            // go.
            while (first < count && left >= iov[first].iov_len)
            {
                left -= iov[first].iov_len;
                ++first;
            }
            if (first < count)
            {
                iov[first].iov_base = static_cast<char*> (iov[first].iov_base) + left;
                iov[first].iov_len -= left;
            }
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return brokenIfBegun (started);

        // Pipe full: wait until the worker reads, and meanwhile take in what it
        // writes when no other thread is reading, or both sides could block.
        if (expired (deadline))
            return brokenIfBegun (started);

        std::unique_lock<std::recursive_mutex> rx (rxMutex, std::defer_lock);
        // try_lock rather than lock: if another thread is reading, it drains the pipe already, and
        // waiting for it here could outlast the deadline. The mutex is recursive, so a caller that
        // already holds it succeeds.
        if (! externalReader)
            rx.try_lock();
        pollfd fds[4];
        int nfds = 0;
        fds[nfds++] = { writeFd, POLLOUT, 0 };
        fds[nfds++] = { wakeFd, POLLIN, 0 };
        // The positions of the optional entries vary, so they are remembered; -1 means not polled.
        const int pidIndex = pidFd >= 0 ? nfds : -1;
        if (pidFd >= 0)
            fds[nfds++] = { pidFd, POLLIN, 0 };
        const int readIndex = rx.owns_lock() && readFd >= 0 ? nfds : -1;
        if (readIndex >= 0)
            fds[nfds++] = { readFd, POLLIN, 0 };

        // Without a pidfd, look at the worker now and then.
        const int slice = pidFd >= 0 ? pollTimeout (deadline) : std::min (pollTimeout (deadline) < 0 ? 50 : pollTimeout (deadline), 50);
        const int r = ::poll (fds, (nfds_t) nfds, slice);
        if (r < 0 && errno != EINTR)
            return false;
        // Tested after each poll, since a wake through wakeFd means that closePipe is waiting for
        // the locks held here.
        if (closing.load())
            return false;
        // Only moves bytes into the decoder; the next receive call decodes them. This is why a
        // send can invalidate a MessageView.
        if (readIndex >= 0 && (fds[readIndex].revents & POLLIN) != 0)
            readAvailable();
        if ((fds[0].revents & POLLOUT) == 0)
        {
            // Our own descriptor keeps a reading end of this FIFO open, so writing to a dead
            // worker brings no EPIPE. Its process is what shows that nobody will empty the pipe.
            const bool gone = pidIndex >= 0 ? (fds[pidIndex].revents & POLLIN) != 0 : workerExitedNoReap();
            if (gone)
                return false;
        }
    }
    return true;
}

bool WorkerProcess::sendBody (const void* body, std::size_t size, int timeoutMs)
{
    if (size > kMaxFrameBody)
        return false;
    std::uint8_t header[kFrameHeaderSize];
    writeFrameHeader (header, (std::uint32_t) size);
    const void* parts[] = { header, body };
    const std::size_t sizes[] = { kFrameHeaderSize, size };
    // An empty body goes out as a header alone, without a zero-length second part.
    return writeAll (parts, sizes, size > 0 ? 2 : 1, timeoutMs);
}

bool WorkerProcess::gather (const void* const* parts, const std::size_t* sizes, int count, std::uint8_t* header,
                            const void** all, std::size_t* allSizes, int& n)
{
    // header, all and allSizes belong to the caller and must last until the write is done, because
    // only pointers are stored. The two arrays need room for kMostParts + 1 entries.
    if (count < 0 || count > kMostParts)
        return false;
    std::size_t size = 0;
    for (int i = 0; i < count; ++i)
        size += sizes[i];
    if (size > kMaxFrameBody)
        return false;

    writeFrameHeader (header, (std::uint32_t) size);
    all[0] = header;
    allSizes[0] = kFrameHeaderSize;
    n = 1;
    // Empty parts are left out. Sizes 16, 0 and 512 give a body of 528 bytes and n = 3: the header
    // and two parts.
    for (int i = 0; i < count; ++i)
        if (sizes[i] > 0)
        {
            all[n] = parts[i];
            allSizes[n++] = sizes[i];
        }
    return true;
}

bool WorkerProcess::sendParts (const void* const* parts, const std::size_t* sizes, int count, int timeoutMs)
{
    std::uint8_t header[kFrameHeaderSize];
    const void* all[kMostParts + 1];
    std::size_t allSizes[kMostParts + 1];
    int n = 0;
    if (! gather (parts, sizes, count, header, all, allSizes, n))
        return false;
    return writeAll (all, allSizes, n, timeoutMs);
}

bool WorkerProcess::sendPartsBy (const void* const* parts, const std::size_t* sizes, int count,
                                 std::chrono::steady_clock::time_point deadline)
{
    std::uint8_t header[kFrameHeaderSize];
    const void* all[kMostParts + 1];
    std::size_t allSizes[kMostParts + 1];
    int n = 0;
    if (! gather (parts, sizes, count, header, all, allSizes, n))
        return false;

    // Another thread's frame holds the pipe for as long as it takes to write:
    // wait for it without sleeping past the deadline.
    std::unique_lock<std::mutex> lock (sendMutex, std::try_to_lock);
    while (! lock.owns_lock())
    {
        // Yielding instead of blocking lets the deadline be checked on each round. Nothing has
        // been written at this point, so giving up leaves the stream whole.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
        lock.try_lock();
    }

    // A frame the pipe cannot take whole now is not begun: giving up half-way
    // at the deadline would ruin the stream.
    std::size_t total = 0;
    for (int i = 0; i < n; ++i)
        total += allSizes[i];
    // The pipe's free room is looked up only when what was written since the
    // last look could have used up the room found then.
    const auto sentSince = bytesSent.load() - sentAtRoomCheck;
    if (writeFd >= 0 && writePipeSize > 0 && total <= (std::size_t) writePipeSize
        && (sentSince > roomAtCheck || roomAtCheck - sentSince < total))
    {
        int queued = 0;
        // If the query fails the pipe is taken as empty, and the write below finds out how much
        // really fits.
        if (::ioctl (writeFd, FIONREAD, &queued) != 0)
            queued = 0;
        roomAtCheck = (std::uint64_t) std::max (0, writePipeSize - queued);
        sentAtRoomCheck = bytesSent.load();
        if (total > roomAtCheck)
            return false;
    }
    using namespace std::chrono;
    const auto left = duration_cast<microseconds> (deadline - steady_clock::now()).count();
    // Microseconds are rounded up to the millisecond clock used for writing: 1500 left become 2
    // ms. A deadline already past becomes 0, which still allows one attempt to write.
    return writeAllLocked (all, allSizes, n, nowMs() + std::max<std::int64_t> (0, (left + 999) / 1000));
}

bool WorkerProcess::send (const juce::MemoryBlock& body, int timeoutMs)
{
    return sendBody (body.getData(), body.getSize(), timeoutMs);
}

bool WorkerProcess::sendRawBytes (const void* bytes, std::size_t size, int timeoutMs)
{
    const void* parts[] = { bytes };
    const std::size_t sizes[] = { size };
    // No header is added and the size is not checked against kMaxFrameBody, so the caller's bytes
    // reach the worker exactly as given.
    return writeAll (parts, sizes, 1, timeoutMs);
}

bool WorkerProcess::sendKill()
{
    return sendBody (kJuceKillBody, kJuceControlSize, 2000);
}

bool WorkerProcess::sendJucePing()
{
    return sendBody (kJucePingBody, kJuceControlSize, 2000);
}

bool WorkerProcess::sendStart (int timeoutMs)
{
    {
        // The lock ends with this block, before sendBody takes sendMutex. Keeping it would reverse
        // the lock order and could deadlock with closePipe, which holds sendMutex while it waits
        // for rxMutex.
        const std::lock_guard<std::recursive_mutex> rx (rxMutex);
        const auto deadline = deadlineFor (timeoutMs);

        while (! firstPingSeen)
        {
            if (auto m = readNext (deadline, true))
            {
                // Real messages that arrive before the ping are kept for later receive calls.
                backlog.push_back (std::move (*m));
                continue;
            }
            // An empty result is also how readNext reports that the ping came in, so the flag is
            // checked before this counts as a failure.
            if (firstPingSeen)
                break;

            if (workerGone || workerExitedNoReap())
            {
                // Reaps the worker so that its exit status can go into the error text.
                auto st = waitForExit (1000);
                error = "the worker ended before it joined the pipe" + (st ? " (" + st->describe() + ")" : juce::String());
            }
            else if (readFd < 0)
                error = "pipe closed";
            else
                error = "the worker did not join the pipe within " + juce::String (timeoutMs) + " ms";
            return false;
        }
    }

    // The send gets timeoutMs afresh; the time spent waiting for the ping is not taken off.
    if (! sendBody (kJuceStartBody, kJuceControlSize, timeoutMs))
    {
        error = "could not send the start message";
        return false;
    }
    return true;
}

std::optional<Hello> WorkerProcess::handshake (int timeoutMs)
{
    const auto deadline = deadlineFor (timeoutMs);
    if (! sendStart (timeoutMs))
        return std::nullopt;

    // Passes on what is left of the time, or -1 when there is no limit. If sendStart used it all
    // up, this is 0 and input already there is still looked at.
    auto m = waitFor (MsgType::Hello, pollTimeout (deadline));
    if (! m)
    {
        error = "no Hello within " + juce::String (timeoutMs) + " ms";
        return std::nullopt;
    }
    return decodeHello (m->data);
}

// ---------------------------------------------------------------------------
// Receiving

bool WorkerProcess::readAvailable()
{
    if (readFd < 0)
        return false;

    for (;;)
    {
        // The read goes straight into the decoder's buffer: appendSpace provides the room and
        // commit keeps only the bytes that arrived.
        const auto n = ::read (readFd, decoder.appendSpace (kReadChunk), kReadChunk);
        if (n > 0)
        {
            decoder.commit ((std::size_t) n);
            counters.bytesReceived += (std::uint64_t) n;
            // A short read means the pipe was emptied, which saves another read that would only
            // return EAGAIN.
            if ((std::size_t) n < kReadChunk)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // An empty pipe is the normal end and counts as still usable; other errors or an end of
        // file return false.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

std::optional<MessageView> WorkerProcess::nextDecodedView()
{
    MessageView m;
    while (decoder.nextView (m.data, m.size))
    {
        switch (juceControlOf (m.data, m.size))
        {
            case JuceControl::ping:
                ++counters.pingsReceived;
                firstPingSeen = true;
                // Continues the while loop, not the switch, so control frames are swallowed and
                // the next frame is looked at.
                continue;
            case JuceControl::start:
            case JuceControl::kill:
                ++counters.otherControlFrames;
                continue;
            case JuceControl::none:
                break;
        }

        ++counters.framesReceived;
        if (m.is (MsgType::Log))
        {
            juce::MemoryBlock copy (m.data, m.size);
            const auto line = decodeLog (copy)->line;
            // A lock of its own lets logs() and logCount() answer while another thread sits in a
            // long receive holding rxMutex. The line is stored here and the message is still
            // returned to the caller.
            const std::lock_guard<std::mutex> lock (logMutex);
            logLines.push_back (line);
        }
        return m;
    }
    return std::nullopt;
}

std::optional<Message> WorkerProcess::nextDecoded()
{
    auto v = nextDecodedView();
    if (! v)
        return std::nullopt;
    // Copied out of the decoder's buffer, so the message stays valid through further reads and can
    // sit in the backlog.
    Message m;
    m.data.replaceAll (v->data, v->size);
    return m;
}

bool WorkerProcess::workerExitedNoReap() const
{
    if (exitState.has_value())
        return true;
    if (childPid <= 0)
        return true;
    if (pidFd >= 0)
    {
        pollfd p { pidFd, POLLIN, 0 };
        return ::poll (&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    }
    // WNOWAIT leaves the exit status in place for waitForExit. The struct starts zeroed because
    // WNOHANG reports "still running" as success with si_pid 0. A failing waitid counts as gone.
    siginfo_t info {};
    if (::waitid (P_PID, (id_t) childPid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true;
    return info.si_pid != 0;
}

// One wait for input: more to look at, one last look, or nothing more can
// come (deadline, pipe closed, worker gone and drained).
WorkerProcess::Wait WorkerProcess::waitForInput (std::int64_t deadline, bool untilFirstPing)
{
    if (untilFirstPing && firstPingSeen)
        return Wait::none;

    if (readFd < 0 || closing.load() || workerGone)
        return Wait::none;

    for (;;)
    {
        pollfd fds[3];
        int nfds = 0;
        fds[nfds++] = { readFd, POLLIN, 0 };
        fds[nfds++] = { wakeFd, POLLIN, 0 };
        if (pidFd >= 0)
            fds[nfds++] = { pidFd, POLLIN, 0 };

        int timeout = pollTimeout (deadline);
        // Without a pidfd the worker's end wakes nobody, so the wait is cut into slices of at most
        // 50 ms, with a look at the process after each.
        if (pidFd < 0)
            timeout = timeout < 0 ? 50 : std::min (timeout, 50);

        const int r = ::poll (fds, (nfds_t) nfds, timeout);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            return Wait::none;
        }

        if ((fds[0].revents & POLLIN) != 0)
            readAvailable();

        // With a pidfd its entry is the third one added above, hence index 2.
        const bool gone = pidFd >= 0 ? (fds[2].revents & POLLIN) != 0 : workerExitedNoReap();
        if (gone)
        {
            // Everything the worker wrote before it ended is in the pipe.
            readAvailable();
            // Set after the final read, so later calls stop waiting. Messages still in the decoder
            // are not lost, since readWith decodes before it waits.
            workerGone = true;
            return Wait::lastLook;
        }

        // Bytes may have completed a message just before time ran out, so the caller decodes once
        // more instead of giving up at once.
        if (r == 0 && expired (deadline))
            return Wait::lastLook;

        return Wait::more;
    }
}

// The loop shared by readNext and readNextView: decode first, wait only when no whole message is
// buffered. A timeout of 0 therefore still delivers what has already arrived. After a last look
// the result of next() is final, even when empty.
template <typename Next>
auto WorkerProcess::readWith (std::int64_t deadline, bool untilFirstPing, Next&& next) -> decltype (next())
{
    for (;;)
    {
        if (auto m = next())
            return m;

        const auto wait = waitForInput (deadline, untilFirstPing);
        if (wait == Wait::none)
            return std::nullopt;
        if (wait == Wait::lastLook)
            return next();
    }
}

std::optional<Message> WorkerProcess::readNext (std::int64_t deadline, bool untilFirstPing)
{
    return readWith (deadline, untilFirstPing, [this] { return nextDecoded(); });
}

std::optional<MessageView> WorkerProcess::readNextView (std::int64_t deadline, bool untilFirstPing)
{
    return readWith (deadline, untilFirstPing, [this] { return nextDecodedView(); });
}

std::optional<Message> WorkerProcess::receive (int timeoutMs)
{
    const std::lock_guard<std::recursive_mutex> rx (rxMutex);
    if (! backlog.empty())
    {
        auto m = std::move (backlog.front());
        backlog.pop_front();
        return m;
    }
    return readNext (deadlineFor (timeoutMs));
}

std::optional<MessageView> WorkerProcess::receiveView (int timeoutMs)
{
    const std::lock_guard<std::recursive_mutex> rx (rxMutex);
    if (! backlog.empty())
    {
        // The view points into this member, so the message stays alive after leaving the backlog,
        // until a later receiveView call takes another one from there.
        heldForView = std::move (backlog.front());
        backlog.pop_front();
        return MessageView { static_cast<const std::uint8_t*> (heldForView.data.getData()), heldForView.data.getSize() };
    }
    return readNextView (deadlineFor (timeoutMs));
}

std::optional<Message> WorkerProcess::waitFor (MsgType type, int timeoutMs)
{
    return waitFor (type, timeoutMs, [] (const Message&) { return true; });
}

std::optional<Message> WorkerProcess::waitFor (MsgType type, int timeoutMs, const std::function<bool (const Message&)>& accept)
{
    // accept runs under this lock and while the backlog is being walked, so it must not call
    // members that add to or clear the backlog.
    const std::lock_guard<std::recursive_mutex> rx (rxMutex);

    for (auto it = backlog.begin(); it != backlog.end(); ++it)
        if (it->is (type) && accept (*it))
        {
            auto m = std::move (*it);
            backlog.erase (it);
            return m;
        }

    // The search of the backlog comes first, which keeps matches in the order they arrived; only
    // then does the clock start and the pipe get read.
    const auto deadline = deadlineFor (timeoutMs);
    while (auto m = readNext (deadline))
    {
        if (m->is (type) && accept (*m))
            return m;
        if (! m->is (MsgType::Log))
            backlog.push_back (std::move (*m));
    }
    return std::nullopt;
}

std::vector<juce::String> WorkerProcess::logs() const
{
    const std::lock_guard<std::mutex> lock (logMutex);
    return logLines;
}

std::size_t WorkerProcess::logCount() const
{
    const std::lock_guard<std::mutex> lock (logMutex);
    return logLines.size();
}

std::optional<juce::String> WorkerProcess::waitForLog (const juce::String& substring, int timeoutMs, std::size_t fromIndex)
{
    const std::lock_guard<std::recursive_mutex> rx (rxMutex);
    const auto deadline = deadlineFor (timeoutMs);
    // The cursor moves on past lines already checked, so each is searched once. A caller can take
    // logCount() before an action and pass it here to ignore older lines.
    auto cursor = fromIndex;

    for (;;)
    {
        {
            // Released before readNext, which takes logMutex itself when a Log message comes in;
            // the mutex is not recursive, so holding it would deadlock.
            const std::lock_guard<std::mutex> lock (logMutex);
            for (; cursor < logLines.size(); ++cursor)
                if (logLines[cursor].contains (substring))
                    return logLines[cursor];
        }

        auto m = readNext (deadline);
        if (! m)
            return std::nullopt;
        if (! m->is (MsgType::Log))
            backlog.push_back (std::move (*m));
    }
}

std::size_t WorkerProcess::backlogSize() const
{
    const std::lock_guard<std::recursive_mutex> rx (rxMutex);
    return backlog.size();
}

void WorkerProcess::clearBacklog()
{
    const std::lock_guard<std::recursive_mutex> rx (rxMutex);
    backlog.clear();
}

StreamStats WorkerProcess::stats() const
{
    const std::lock_guard<std::recursive_mutex> rx (rxMutex);
    // Counters kept by the receiving side are covered by rxMutex. bytesSent is advanced under
    // sendMutex instead, which is why it is an atomic and filled in separately.
    auto s = counters;
    s.desyncs = decoder.desyncCount();
    s.zeroSizeFrames = decoder.zeroSizeFrames();
    s.bytesSent = bytesSent.load();
    return s;
}

// ---------------------------------------------------------------------------
// Process

bool WorkerProcess::isRunning()
{
    if (childPid <= 0 || exitState.has_value())
        return false;
    // Asking has a side effect: a worker found to have ended is reaped here and its status kept in
    // exitState.
    return ! waitForExit (0).has_value();
}

std::optional<ExitStatus> WorkerProcess::waitForExit (int timeoutMs)
{
    // The kernel hands out an exit status once, so it is cached and later calls return the stored
    // value. Before a launch this is empty.
    if (exitState.has_value() || childPid <= 0)
        return exitState;

    const auto deadline = deadlineFor (timeoutMs);

    for (;;)
    {
        int status = 0;
        const auto r = ::waitpid (childPid, &status, WNOHANG);
        if (r == childPid)
        {
            exitState = fromWaitStatus (status);
            return exitState;
        }
        if (r < 0 && errno != EINTR)
        {
            error = errnoText ("waitpid");
            return std::nullopt;
        }
        // Tested after waitpid, so a timeout of 0 still makes one check.
        if (expired (deadline))
            return std::nullopt;

        if (pidFd >= 0)
        {
            // The pidfd becomes readable when the process ends, so this sleeps until then or until
            // the deadline. Without one, the loop looks again every 2 ms.
            pollfd p { pidFd, POLLIN, 0 };
            ::poll (&p, 1, pollTimeout (deadline));
        }
        else
        {
            ::usleep (2000);
        }
    }
}

bool WorkerProcess::kill (int signal)
{
    // After reaping, the pid may be given to an unrelated process, so no signal is sent once
    // exitState is set.
    if (childPid <= 0 || exitState.has_value())
        return false;
#ifdef SYS_pidfd_send_signal
    if (pidFd >= 0)
        return syscall (SYS_pidfd_send_signal, pidFd, signal, nullptr, 0) == 0;
#endif
    return ::kill (childPid, signal) == 0;
}

void WorkerProcess::closePipe()
{
    // The flag and the wake-up come before the locks: a thread blocked in poll holds one of them,
    // and lets go only after it wakes and sees closing set.
    closing = true;
    if (wakeFd >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto done = ::write (wakeFd, &one, sizeof one);
    }

    // Holding both locks means that no thread is using the descriptors when they are closed. The
    // numbers are then set to -1, so a reused descriptor is not touched and a second call closes
    // nothing.
    const std::lock_guard<std::mutex> tx (sendMutex);
    const std::lock_guard<std::recursive_mutex> rx (rxMutex);
    if (readFd >= 0)
        ::close (readFd);
    if (writeFd >= 0)
        ::close (writeFd);
    readFd = writeFd = -1;
}

bool WorkerProcess::isPipeOpen() const
{
    const std::lock_guard<std::recursive_mutex> rx (rxMutex);
    return readFd >= 0;
}
} // namespace tes::coord
