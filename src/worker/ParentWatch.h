#pragma once

#include <functional>
#include <sys/types.h>

namespace tes::parentwatch
{
// Starts a detached thread that calls onGone once this process's parent is no
// longer watchedPid. The callback runs on that thread.
void watch (pid_t watchedPid, int intervalMs, std::function<void()> onGone);

// Start-up's own watch, armed first thing: ends the process with status 7
// once the parent goes, until endStartUpWatch (the worker's watchdog, which
// logs, takes over then).
void watchDuringStartUp();
void endStartUpWatch();
} // namespace tes::parentwatch

// Ends the process with status 0 three seconds from now, whatever the other
// threads are doing: a quit that got stuck must not leave a zombie worker.
// Arming only wakes a thread started beforehand: a thread cannot always be
// created at that moment (a load blocked inside dlopen holds the loader's
// locks).
void armWorkerZombieGuard();
void startWorkerZombieGuard();
