/*
 * Ends the process from detached threads, so that a stuck main thread cannot prevent it. One kind
 * of thread polls the parent's pid and runs a callback when it changes; the start-up callback
 * exits unless endStartUpWatch has cleared a shared flag. The other waits on a semaphore until
 * armed, then exits three seconds later.
 */
#include "worker/ParentWatch.h"

#include "diagnostics/CrashHandler.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <semaphore.h>
#include <thread>
#include <unistd.h>

namespace
{
// nanosleep resumed after signals, for the whole interval.
void sleepFully (long ms)
{
    timespec left { ms / 1000, (ms % 1000) * 1000000L };
    while (nanosleep (&left, &left) != 0 && errno == EINTR) {}
}
} // namespace

namespace tes::parentwatch
{
void watch (pid_t watchedPid, int intervalMs, std::function<void()> onGone)
{
    const long interval = intervalMs > 0 ? intervalMs : 250;

    std::thread ([watchedPid, interval, onGone = std::move (onGone)]
    {
        CrashHandler::guaranteeOnThisThread();
        for (;;)
        {
            sleepFully (interval);
            // An orphaned process is given a new parent, so a changed pid means the watched one
            // has exited.
            if (getppid() != watchedPid)
                break;
        }
        onGone();
    }).detach();
}

namespace
{
std::atomic<bool> startUpWatchOn { false };
} // namespace

void watchDuringStartUp()
{
    const auto ppid = getppid();
    if (ppid < 2)
        return; // already orphaned: the worker's own check says so in its log
    // Stored before the thread starts, so its callback cannot read the initial false.
    startUpWatchOn.store (true);
    watch (ppid, 250, []
    {
        if (startUpWatchOn.load())
            _exit (7);
    });
}

void endStartUpWatch()
{
    startUpWatchOn.store (false);
}
} // namespace tes::parentwatch

namespace
{
sem_t zombieGuardArmed;
std::once_flag zombieGuardStarted;
} // namespace

void startWorkerZombieGuard()
{
    std::call_once (zombieGuardStarted, []
    {
        sem_init (&zombieGuardArmed, 0, 0);
        std::thread ([]
        {
            CrashHandler::guaranteeOnThisThread();
            while (sem_wait (&zombieGuardArmed) != 0 && errno == EINTR) {}
            sleepFully (3000);
            _exit (0);
        }).detach();
    });
}

void armWorkerZombieGuard()
{
    // Initialises the semaphore if nobody has yet; posting to it before that would be undefined.
    startWorkerZombieGuard();
    sem_post (&zombieGuardArmed);
}
