/*
 * Carries the worker's side of the link to the coordinator: start-up, logging, sending and the way
 * out. The constructor creates the log file before arming the parent watchdog and the display-loss
 * callbacks, because both write to it. Messages sent through the send helpers are dropped until
 * handleConnectionMade sets the linked flag. A lost connection passes from its callback through an
 * async update to the application's quit, with the zombie guard as a time limit. The destructor
 * then takes things down in a fixed order, users of the plugin before the plugin itself.
 */
#include "worker/PluginWorker.h"

#include "diagnostics/LogText.h"
#include "diagnostics/TessivarLogger.h"
#include "editor/DisplayLoss.h"
#include "protocol/ProcessResultWriter.h"
#include "protocol/ToCoordinator.h"
#include "protocol/WireConstants.h"
#include "worker/ParentWatch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
juce::File newWorkerLogFile()
{
    auto dir = tsLogDirectory();
    dir.createDirectory();
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S");
    // Gives 10000 to 99999, so that workers started in the same second are unlikely to share a
    // file name.
    const auto number = 10000 + juce::Random::getSystemRandom().nextInt (90000);
    return dir.getChildFile ("PluginHost_" + stamp + "_" + juce::String (number) + ".log");
}
} // namespace

PluginWorker::PluginWorker()
{
    addPluginFormats();

    // Reserves room up front, so that adding MIDI need not allocate until the buffer holds more
    // than 4096 bytes.
    pendingMidi.ensureSize (4096);

    logFile = newWorkerLogFile();
    logFilePath = logFile.getFullPathName().toStdString();
    logFile.replaceWithText ("=== PluginHost worker started ===\r\n");

    armParentWatchdog();
    startWorkerZombieGuard();

    tes::displayloss::install ([this] (const juce::String& line) { wlog (line); }, [this] { displayLostStep(); });
}

void PluginWorker::armParentWatchdog()
{
    const auto ppid = getppid();

    if (ppid < 2)
    {
        wlog ("parent watchdog: the DAW is already gone (this worker was reparented) - exiting");
        _exit (6);
    }

    parentPid = ppid;

    // The callback holds its own copy of the path and does not touch this object, which may be
    // half destroyed when it runs.
    tes::parentwatch::watch (ppid, 250, [ppid, path = logFile.getFullPathName().toStdString()]
    {
        // Runs while other threads may be stuck inside the plugin: no
        // allocation, no lock.
        char line[200];
        const int n = std::snprintf (line, sizeof line,
                                     "parent watchdog: the DAW (pid %d) is gone - exiting now (no plugin keeps this process)\n",
                                     (int) ppid);
        const int fd = ::open (path.c_str(), O_WRONLY | O_APPEND);
        if (fd >= 0)
        {
            // snprintf returns the length it wanted, which may exceed the buffer; the clamp limits
            // the write to 199 bytes, without the terminator.
            if (n > 0)
                [[maybe_unused]] auto w = ::write (fd, line, (size_t) std::min (n, (int) sizeof line - 1));
            ::close (fd);
        }
        _exit (7);
    });
    // Disarmed only once the new watch is running, so that the parent is watched without a gap.
    tes::parentwatch::endStartUpWatch();

    wlog ("parent watchdog armed on pid " + juce::String ((juce::int64) ppid) + " (polled every 250 ms)");
}

void PluginWorker::wlog (const juce::String& text)
{
    // One entry is one line, whatever outside text it carries, here and in
    // the coordinator's log.
    const auto safe = tes::escapeForLog (text);

    if (logFile != juce::File())
    {
        const auto line = juce::Time::getCurrentTime().formatted ("%H:%M:%S ") + safe + "\r\n";

        // Appended in one write: the parent watchdog appends its last line
        // from another thread without this lock, and a stream that seeks to
        // the end first would write over it.
        const std::lock_guard<std::mutex> lock (logFileLock);
        const int fd = ::open (logFilePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            const char* utf8 = line.toRawUTF8();
            [[maybe_unused]] const auto written = ::write (fd, utf8, std::strlen (utf8));
            ::close (fd);
        }
    }

    // The file lock is already released here, so a slow send does not hold up other threads that
    // log.
    if (linked.load())
        send (tes::sbx::encodeLog (safe));
}

bool PluginWorker::send (const juce::MemoryBlock& message)
{
    return sendBody (message.getData(), message.getSize());
}

bool PluginWorker::sendBody (const void* data, std::size_t size)
{
    if (! linked.load())
        return false;
    return sendMessageToCoordinator (data, size);
}

bool PluginWorker::sendParts (const void* const* parts, const std::size_t* sizes, int numParts)
{
    if (! linked.load())
        return false;
    return sendMessageToCoordinator (parts, sizes, numParts);
}

std::size_t PluginWorker::getAlignedOffsetInCoordinatorMessages() const
{
    // Where a block's samples begin, so that the connection can place them aligned and they can be
    // processed where they arrived.
    return tes::sbx::kProcessBlockSamplesOffset;
}

void PluginWorker::sendProcessResult (const float* const* channels, int numChannels, int numSamples, std::uint32_t seq,
                                      int processMicros, const juce::MidiBuffer& midi)
{
    // The samples go out from where they lie, gathered with the bytes around
    // them; a very wide block is copied into one reply instead.
    constexpr int kMostParts = 64;
    // A negative sample count gives 0 bytes, and the loop below then adds no channel parts.
    const auto channelBytes = (std::size_t) juce::jmax (0, numSamples) * sizeof (float);

    // Two of the 64 parts are kept for the head and the MIDI, so 62 channels still go out gathered
    // and 63 take the copy.
    if (numChannels > kMostParts - 2)
    {
        const auto size = tes::sbx::writeProcessResult (replyBuffer, channels, numChannels, numSamples, seq, processMicros, midi);
        sendBody (replyBuffer.data(), size);
        return;
    }

    char head[tes::sbx::kProcessResultHeadSize];
    tes::sbx::writeProcessResultHead (head, seq, processMicros, numChannels, numSamples);
    const auto midiSize = tes::sbx::writeProcessResultMidi (replyMidi, midi);

    const void* parts[kMostParts];
    std::size_t sizes[kMostParts];
    int count = 0;
    parts[count] = head;
    sizes[count++] = sizeof head;

    for (int ch = 0; ch < numChannels && channelBytes > 0; ++ch)
    {
        // Channels that follow each other in memory (a block processed where
        // it arrived) go out as one part.
        if (count > 1 && static_cast<const char*> (parts[count - 1]) + sizes[count - 1] == reinterpret_cast<const char*> (channels[ch]))
        {
            // The test count > 1 keeps channels from being merged into the head. With 512 samples
            // a channel takes 2048 bytes: a second one starting 2048 bytes after the first makes
            // one part of 4096.
            sizes[count - 1] += channelBytes;
            continue;
        }
        parts[count] = channels[ch];
        sizes[count++] = channelBytes;
    }

    parts[count] = replyMidi.data();
    sizes[count++] = midiSize;
    sendParts (parts, sizes, count);
}

void PluginWorker::wlogFromBlockPath (const char* text, std::size_t length)
{
    constexpr std::size_t kLongest = 240;
    // The cut is what keeps the stack buffers large enough: 9 bytes of time, 240 of text and 2 of
    // line end make 251 of the 256 in line.
    length = std::min (length, kLongest);

    if (! logFilePath.empty())
    {
        char line[16 + kLongest];
        const auto now = std::time (nullptr);
        std::tm local {};
        localtime_r (&now, &local);
        auto used = std::strftime (line, sizeof line, "%H:%M:%S ", &local);
        std::memcpy (line + used, text, length);
        used += length;
        line[used++] = '\r';
        line[used++] = '\n';

        const std::lock_guard<std::mutex> lock (logFileLock);
        const int fd = ::open (logFilePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            [[maybe_unused]] const auto written = ::write (fd, line, used);
            ::close (fd);
        }
    }

    if (linked.load())
    {
        char message[2 + kLongest];
        sendBody (message, tes::sbx::writeLog (message, text, length));
    }
}

void PluginWorker::handleConnectionMade()
{
    // Set before the log line, so that wlog sends it home too; that Log message therefore goes out
    // ahead of the hello.
    linked = true;
    wlog ("connected to coordinator");

    const juce::String prefix = juce::String ("--") + tes::sbx::kHandshakeId + ":";
    auto pipeName = commandLine.fromFirstOccurrenceOf (prefix, false, false)
                               .upToFirstOccurrenceOf (" ", false, false)
                               .unquoted();

    sendMessageToCoordinator (tes::sbx::encodeHello ((int) getpid(), pipeName));
}

void PluginWorker::handleConnectionLost()
{
    if (connectionLost.load())
        return;

    wlog ("coordinator connection lost -> quitting");

    // The load above only spares a repeated log line. Two threads may both get past it, and the
    // exchange lets just one of them start the shutdown.
    if (connectionLost.exchange (true))
        return;

    triggerAsyncUpdate();
    // The three seconds start here and cover the wait in handleAsyncUpdate, the quit and the
    // teardown. If the message thread is stuck and never gets to the quit, the process still ends.
    armWorkerZombieGuard();
}

void PluginWorker::handleStreamDamaged (const juce::String& whatWasWrong)
{
    // JUCE reports the loss itself right after this.
    if (! connectionLost.load())
        wlog ("coordinator stream damaged: " + whatWasWrong + " - treating it as a lost connection");
}

juce::uint32 PluginWorker::getLargestMessageFromCoordinator() const
{
    return tes::sbx::kLargestMessage;
}

void PluginWorker::handleAsyncUpdate()
{
    if (connectionLost.load() && ! goodbyeReceived.load() && parentPid.load() != 0)
    {
        // 400 ms is longer than the watchdog's 250 ms poll, so if the DAW has died the watchdog
        // normally ends the process during this wait, before any teardown of the plugin begins.
        // The loop resumes the sleep after a signal.
        timespec left { 0, 400 * 1000000L };
        while (nanosleep (&left, &left) != 0 && errno == EINTR) {}

        if ((std::int64_t) getppid() == parentPid.load())
            wlog ("connection lost without the Goodbye; the DAW (pid " + juce::String ((juce::int64) parentPid.load())
                  + ") is alive - an ordinary teardown");
    }

    juce::JUCEApplicationBase::quit();
}

void PluginWorker::destroyEditorAndCompanions()
{
    // A reopen still waiting belongs to the editor going now; it must not
    // open the next plugin's.
    ++editorReopenTicket;
    uninstallEditorKeyHook();
    editorVeilWindow.reset();
    handCursorWindow.reset();
    clickLabelsWindow.reset();
    typingChip.reset();
    keysChip.reset();
    bypassKey.reset();
    presetPills.reset();
    resetKey.reset();
    editorCapture.reset();
    // The window goes last, so that the companions above are destroyed while it still exists.
    editorWindow.reset();
}

PluginWorker::~PluginWorker()
{
    // An update still queued would otherwise call into an object that is being destroyed.
    cancelPendingUpdate();
    // The installed callbacks capture this object, so they are removed before the members they
    // use.
    tes::displayloss::uninstall();

    // Everything that refers to the plugin or listens to it goes first.
    shmemThread.reset();
    destroyEditorAndCompanions();
    statePoll.reset();
    paramStream.reset();

    unloadPluginAtTeardown();

    windowWatch.stopTimer();
}

void PluginWorker::postToMessageThread (std::function<void()> step)
{
    // Another step now follows the last editor command, so that command must not count as
    // overtaken by a later one. The pointer has no lock, which is why posting is confined to one
    // thread.
    lastPostedEditorCommand.reset();
    juce::MessageManager::callAsync (std::move (step));
}
