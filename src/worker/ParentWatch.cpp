#include "worker/ParentWatch.h"

#include <cerrno>
#include <ctime>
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
        for (;;)
        {
            sleepFully (interval);
            if (getppid() != watchedPid)
                break;
        }
        onGone();
    }).detach();
}
} // namespace tes::parentwatch

void armWorkerZombieGuard()
{
    std::thread ([]
    {
        sleepFully (3000);
        _exit (0);
    }).detach();
}
