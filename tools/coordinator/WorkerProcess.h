#pragma once

// One worker process seen from the DAW: launches it, owns the FIFO pair that
// JUCE's worker side joins, frames and sends messages, and reads replies in
// the calling thread.
//
// Launched by hand rather than through juce::ChildProcessCoordinator, which
// hides the child's pid and pipes its stdout and stderr (a worker blocks for
// good once 64 KiB of them are unread).
//
// Threads: send from any thread; receive, waitFor and waitForLog are
// serialised (one reader at a time); launch, kill and waitForExit belong to
// the thread that owns the object.
//
// Keep-alive: this side sends no JUCE pings. The worker waits 24 hours for one
// before giving up, and it watches its parent process instead; the worker's
// own pings are read and dropped here. Whether the worker lives is known from
// its process (a pidfd), not from pings.

#include "coordinator/Protocol.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tes::coord
{
inline constexpr const char* kPipeNamePlaceholder = "{pipe}";

struct LaunchOptions
{
    juce::File executable;
    // Replaces everything after argv[0]; by default the single handshake
    // argument "--tes-plugin-sbx-v1:<pipe name>". kPipeNamePlaceholder in an
    // argument is replaced by the pipe name.
    std::optional<juce::StringArray> arguments;
    bool inheritEnvironment = true;
    std::map<juce::String, juce::String> environment; // set or override
    juce::StringArray unsetEnvironment;
    juce::String home;                                 // sets HOME when not empty
    juce::File workingDirectory;                       // the child's cwd when set
    juce::File stdoutFile;                             // appended to; /dev/null when unset
    juce::File stderrFile;
    // Called with the paths of the FIFO pair (ours to read, ours to write)
    // once both exist and our ends are open, before the worker starts: for
    // tests that hand the worker a pair it must not trust.
    std::function<void (const juce::String& inPath, const juce::String& outPath)> beforeSpawn;
};

struct ExitStatus
{
    bool signalled = false;
    int value = 0; // exit code, or the signal number when signalled

    int shellCode() const noexcept { return signalled ? 128 + value : value; }
    bool exitedWith (int code) const noexcept { return ! signalled && value == code; }
    juce::String describe() const;
};

struct Message
{
    juce::MemoryBlock data; // the whole body, type byte first

    std::uint8_t typeByte() const noexcept { return data.getSize() > 0 ? static_cast<const std::uint8_t*> (data.getData())[0] : 0; }
    MsgType type() const noexcept { return (MsgType) typeByte(); }
    bool is (MsgType t) const noexcept { return data.getSize() > 0 && typeByte() == tes::sbx::toByte (t); }
    // Reader positioned after the type byte.
    tes::sbx::MessageReader payload() const noexcept;
};

// A message where it lies in the receive buffer: valid until the next call
// that receives or sends on the same WorkerProcess.
struct MessageView
{
    const std::uint8_t* data = nullptr; // the whole body, type byte first
    std::size_t size = 0;

    std::uint8_t typeByte() const noexcept { return size > 0 ? data[0] : 0; }
    bool is (MsgType t) const noexcept { return size > 0 && typeByte() == tes::sbx::toByte (t); }
    // Reader positioned after the type byte.
    tes::sbx::MessageReader payload() const noexcept;
};

struct StreamStats
{
    std::size_t framesReceived = 0;    // protocol messages, JUCE control frames not included
    std::size_t pingsReceived = 0;     // JUCE keep-alive pings from the worker
    std::size_t otherControlFrames = 0;
    std::size_t zeroSizeFrames = 0;
    std::size_t desyncs = 0;           // headers without the magic: the stream broke
    std::uint64_t bytesReceived = 0;
    std::uint64_t bytesSent = 0;
};

class WorkerProcess
{
public:
    static constexpr int kDefaultSendTimeoutMs = 30000;

    WorkerProcess() = default;
    // Kills a worker that still runs, closes the pipe and removes the FIFOs.
    ~WorkerProcess();

    WorkerProcess (const WorkerProcess&) = delete;
    WorkerProcess& operator= (const WorkerProcess&) = delete;

    // Creates the FIFO pair, opens our ends and spawns the worker. Nothing is
    // sent yet. False (with lastError) when any step fails.
    bool launch (const LaunchOptions& options);

    pid_t pid() const noexcept { return childPid; }
    const juce::String& pipeName() const noexcept { return name; }
    juce::String fifoPath (bool inSide) const;
    const juce::String& lastError() const noexcept { return error; }
    // The command line the worker was given, without argv[0].
    const juce::StringArray& arguments() const noexcept { return args; }

    // Waits for the worker's first keep-alive ping (its connection is then
    // fully set up) and sends JUCE's start message, which makes the worker
    // send Hello. Sending the start message any earlier can reach the worker
    // before JUCE has stored its connection, and the Hello would be lost.
    bool sendStart (int timeoutMs = 10000);
    // sendStart, then the Hello.
    std::optional<Hello> handshake (int timeoutMs = 10000);

    // Sends one frame whole (thread-safe; frames never interleave). While the
    // pipe is full, incoming bytes are drained into the receive buffer when no
    // other thread is reading, so that a single-threaded caller cannot
    // deadlock against a worker that is writing a large reply.
    bool send (const juce::MemoryBlock& body, int timeoutMs = kDefaultSendTimeoutMs);
    bool sendBody (const void* body, std::size_t size, int timeoutMs = kDefaultSendTimeoutMs);
    // One message gathered from up to kMostParts parts where they lie (a
    // block's header and its channels), header and parts in one writev.
    static constexpr int kMostParts = 64;
    bool sendParts (const void* const* parts, const std::size_t* sizes, int count, int timeoutMs = kDefaultSendTimeoutMs);
    // The same, giving up at `deadline`, also while another thread's frame
    // holds the pipe: for an audio thread, whose wait must stay bounded.
    bool sendPartsBy (const void* const* parts, const std::size_t* sizes, int count,
                      std::chrono::steady_clock::time_point deadline);
    // Arbitrary bytes, for tests of framing faults. Thread-safe like send.
    bool sendRawBytes (const void* bytes, std::size_t size, int timeoutMs = kDefaultSendTimeoutMs);
    bool sendKill();      // JUCE's "__ipc_k_": the worker reports the connection lost
    bool sendJucePing();  // JUCE's "__ipc_p_"

    // The next protocol message (backlog first), or nothing on timeout, after
    // the pipe was closed, or once the worker has exited and everything it
    // wrote has been read. timeoutMs < 0 waits without limit.
    std::optional<Message> receive (int timeoutMs);
    // The same without a copy of the message: for a caller that reads each
    // reply at once (the render loop of a block stream).
    std::optional<MessageView> receiveView (int timeoutMs);
    // The first message of that type. Messages of other types are kept in the
    // backlog for later receive calls, except Log messages, which logs()
    // already holds.
    std::optional<Message> waitFor (MsgType type, int timeoutMs);
    // The first message of that type that accept() takes; the ones it passes
    // over stay in the backlog. Replies and streamed messages can share a type
    // (GetParameter's answer and the plugin's own ParameterValue).
    std::optional<Message> waitFor (MsgType type, int timeoutMs, const std::function<bool (const Message&)>& accept);
    // Every Log line received so far, in order.
    std::vector<juce::String> logs() const;
    std::size_t logCount() const;
    // The first Log line at index fromIndex or later that contains substring,
    // reading further messages (into the backlog) until it comes.
    std::optional<juce::String> waitForLog (const juce::String& substring, int timeoutMs, std::size_t fromIndex = 0);
    std::size_t backlogSize() const;
    void clearBacklog();
    StreamStats stats() const;

    bool isRunning();
    // The exit status once the worker has ended (it is reaped here), or
    // nothing when it still runs after timeoutMs (< 0: no limit).
    std::optional<ExitStatus> waitForExit (int timeoutMs);
    std::optional<ExitStatus> exitStatus() const noexcept { return exitState; }
    bool kill (int signal = SIGKILL);

    // Closes our ends of the pipe. The worker gets no end-of-file (it opens its
    // read side read-write); it notices when its next keep-alive ping fails,
    // about a second later, or at once after sendKill.
    void closePipe();
    bool isPipeOpen() const;

    // For a caller that reads the pipe itself (the host library's reader):
    // sends never drain incoming bytes, and the descriptors are lent out.
    // The receive members must not be used then.
    void leaveReadingToCaller() noexcept { externalReader = true; }
    int readDescriptor() const noexcept { return readFd; }
    int pidDescriptor() const noexcept { return pidFd; }
    // A send gave up with part of its frame written: the stream is ruined.
    bool sendStreamBroken() const noexcept { return streamBroken.load(); }

private:
    static constexpr std::size_t kReadChunk = 256 * 1024;

    bool writeAll (const void* const* parts, const std::size_t* sizes, int count, int timeoutMs);
    bool writeAllLocked (const void* const* parts, const std::size_t* sizes, int count, std::int64_t deadlineMs);
    bool gather (const void* const* parts, const std::size_t* sizes, int count, std::uint8_t* header,
                 const void** all, std::size_t* allSizes, int& n);
    // Reads whatever is available into the decoder (rx lock held).
    // Returns false once nothing more can come (pipe closed).
    bool readAvailable();
    // Next decoded protocol message from the decoder (rx lock held), where it
    // lies in the decoder's buffer.
    std::optional<MessageView> nextDecodedView();
    std::optional<Message> nextDecoded();
    // Next message from the stream, the backlog left alone (rx lock held).
    // With untilFirstPing it also returns (empty) once the first JUCE ping is in.
    std::optional<Message> readNext (std::int64_t deadlineMs, bool untilFirstPing = false);
    std::optional<MessageView> readNextView (std::int64_t deadlineMs, bool untilFirstPing = false);
    enum class Wait
    {
        more,
        lastLook,
        none
    };
    Wait waitForInput (std::int64_t deadlineMs, bool untilFirstPing);
    template <typename Next>
    auto readWith (std::int64_t deadlineMs, bool untilFirstPing, Next&& next) -> decltype (next());
    bool workerExitedNoReap() const;
    void removeFifos();

    juce::String name, error;
    juce::StringArray args;
    pid_t childPid = -1;
    int pidFd = -1;
    int readFd = -1, writeFd = -1;
    int wakeFd = -1; // eventfd: lets closePipe interrupt a blocked receive or send
    std::atomic<bool> closing { false };
    bool externalReader = false;
    int writePipeSize = 0;
    std::uint64_t roomAtCheck = 0, sentAtRoomCheck = 0; // under sendMutex
    std::atomic<bool> streamBroken { false };
    bool fifosCreated = false;
    std::optional<ExitStatus> exitState;

    mutable std::mutex sendMutex;
    mutable std::recursive_mutex rxMutex;
    FrameDecoder decoder;
    std::deque<Message> backlog;
    Message heldForView; // a backlogged message handed out as a view
    bool firstPingSeen = false;
    bool workerGone = false;
    StreamStats counters;
    std::atomic<std::uint64_t> bytesSent { 0 };

    mutable std::mutex logMutex;
    std::vector<juce::String> logLines;
};
} // namespace tes::coord
