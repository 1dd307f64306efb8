#include "worker/PluginWorker.h"

#include "diagnostics/TessivarLogger.h"
#include "protocol/MsgType.h"
#include "protocol/Seal.h"
#include "worker/ParentWatch.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using tes::sbx::MsgType;
using tes::sbx::toByte;

namespace
{
juce::File newWorkerLogFile()
{
    auto dir = tsLogDirectory();
    dir.createDirectory();
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S");
    const auto number = 10000 + juce::Random::getSystemRandom().nextInt (90000);
    return dir.getChildFile ("PluginHost_" + stamp + "_" + juce::String (number) + ".log");
}
} // namespace

PluginWorker::PluginWorker()
{
    addPluginFormats();

    pendingMidi.ensureSize (4096);

    logFile = newWorkerLogFile();
    logFile.replaceWithText ("=== PluginHost worker started ===\r\n");

    armParentWatchdog();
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
            if (n > 0)
                [[maybe_unused]] auto w = ::write (fd, line, (size_t) std::min (n, (int) sizeof line - 1));
            ::close (fd);
        }
        _exit (7);
    });

    wlog ("parent watchdog armed on pid " + juce::String ((juce::int64) ppid) + " (polled every 250 ms)");
}

void PluginWorker::wlog (const juce::String& text)
{
    if (logFile != juce::File())
    {
        auto line = juce::Time::getCurrentTime().formatted ("%H:%M:%S ") + text + "\n";
        line = line.replace ("\n", "\r\n");

        const std::lock_guard<std::mutex> lock (logFileLock);
        juce::FileOutputStream out (logFile, 16384);
        if (out.openedOk())
            out.writeText (line, false, false, nullptr);
    }

    if (linked.load())
    {
        juce::MemoryOutputStream m ((size_t) text.getNumBytesAsUTF8() + 2);
        m.writeByte ((char) toByte (MsgType::Log));
        m.writeString (text);
        send (m.getMemoryBlock());
    }
}

bool PluginWorker::send (const juce::MemoryBlock& message)
{
    if (! linked.load())
        return false;
    return sendMessageToCoordinator (message);
}

void PluginWorker::handleConnectionMade()
{
    linked = true;
    wlog ("connected to coordinator");

    const juce::String prefix = juce::String ("--") + "tes-plugin-sbx-v1" + ":";
    auto pipeName = commandLine.fromFirstOccurrenceOf (prefix, false, false)
                               .upToFirstOccurrenceOf (" ", false, false)
                               .unquoted();

    juce::MemoryOutputStream hello;
    hello.writeByte ((char) toByte (MsgType::Hello));
    hello.writeInt ((int) getpid());
    hello.writeString (pipeName);
    tes::sbx::appendShortSeal (hello, tes::sbx::kSealVersion);

    sendMessageToCoordinator (hello.getMemoryBlock());
}

void PluginWorker::handleConnectionLost()
{
    if (connectionLost.load())
        return;

    wlog ("coordinator connection lost -> quitting");

    if (connectionLost.exchange (true))
        return;

    triggerAsyncUpdate();
    armWorkerZombieGuard();
}

void PluginWorker::handleAsyncUpdate()
{
    if (connectionLost.load() && ! goodbyeReceived.load() && parentPid.load() != 0)
    {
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
    editorVeilWindow.reset();
    handCursorWindow.reset();
    clickLabelsWindow.reset();
    typingChip.reset();
    keysChip.reset();
    bypassKey.reset();
    presetPills.reset();
    resetKey.reset();
    editorCapture.reset();
    editorWindow.reset();
}

PluginWorker::~PluginWorker()
{
    cancelPendingUpdate();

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
    juce::MessageManager::callAsync (std::move (step));
}
