// Installs crash handling the way the worker's start-up does (application log
// first, then the handler) and then dies in the way argv[1] names. Before it
// dies it prints "pid=<id>", "tid=<kernel thread id>" for every thread it
// started and "crasher=<id>" for the thread that is about to fault, so that
// tests can match the report and the minidump against them.
//
// TES_PROBE_CONTEXT is handed to CrashHandler::setContext as the plugin-loading
// step would; TES_PROBE_SHOW_BOX clears the headless flag (dialogs allowed).

#include "diagnostics/CrashHandler.h"
#include "diagnostics/TessivarLogger.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
std::atomic<bool> go { false };
std::atomic<int> ready { 0 };

long threadId() { return (long) syscall (SYS_gettid); }

void say (const char* key, long value)
{
    std::printf ("%s=%ld\n", key, value);
    std::fflush (stdout);
}

[[noreturn]] void idleForever()
{
    for (;;)
        std::this_thread::sleep_for (std::chrono::seconds (1));
}

void startIdleThreads (int count)
{
    for (int i = 0; i < count; ++i)
    {
        std::thread ([] {
            say ("tid", threadId());
            ready.fetch_add (1);
            idleForever();
        }).detach();
    }
    while (ready.load() < count)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// True once a crash report in `folder` ends with its minidump line.
bool reportIsComplete (const std::string& folder)
{
    DIR* dir = opendir (folder.c_str());
    if (dir == nullptr)
        return false;
    bool complete = false;
    while (const dirent* e = readdir (dir))
    {
        if (std::strncmp (e->d_name, "crash_", 6) != 0)
            continue;
        char text[8192] = {};
        const int fd = open ((folder + "/" + e->d_name).c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        const ssize_t n = read (fd, text, sizeof (text) - 1);
        close (fd);
        complete = n > 0 && std::strstr (text, "\nminidump: ") != nullptr;
    }
    closedir (dir);
    return complete;
}

struct NotStd
{
    int code = 3;
};
} // namespace

// Exported and never inlined, so the report's frame 0 and the dump's crashing
// frame can be told by name. The undefined-behaviour checker would stop these
// before the fault they exist to make.
extern "C" __attribute__ ((noinline, no_sanitize ("undefined"))) void tes_probe_null_write()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 42;
}

// A fault with the stack pointer on an unmapped page: whoever walks this
// thread's stack from the fault reads unmapped memory at once.
extern "C" __attribute__ ((noinline, no_sanitize ("undefined"))) void tes_probe_unwalkable_stack()
{
#if defined(__x86_64__)
    asm volatile ("mov $0x1000, %%rsp\n\tmovq $0, 0\n\t" ::: "memory");
#else
    tes_probe_null_write();
#endif
}

extern "C" __attribute__ ((noinline, no_sanitize ("undefined"))) void tes_probe_null_call()
{
    void (*volatile fn)() = nullptr;
    fn();
}

extern "C" __attribute__ ((noinline, no_sanitize ("undefined"))) int tes_probe_divide (int by)
{
    volatile int top = 7;
    return top / by;
}

extern "C" __attribute__ ((noinline, no_sanitize ("undefined"))) int tes_probe_recurse (int depth)
{
    volatile char pad[4096];
    pad[0] = (char) depth;
    if (depth < 0) // never: keeps the compiler from calling this an endless loop
        return 0;
    return tes_probe_recurse (depth + 1) + pad[0];
}

__attribute__ ((noinline)) void throwRuntimeError()
{
    throw std::runtime_error ("probe what-text");
}

__attribute__ ((noinline)) void throwNotStd()
{
    throw NotStd {};
}

__attribute__ ((noinline)) void escapesNoexcept (void (*thrower)()) noexcept
{
    thrower();
}

int main (int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";

    if (std::strcmp (mode, "malloc-busy") == 0)
        mallopt (M_ARENA_MAX, 1); // every thread on the one arena whose lock the busy thread holds

    TessivarLogger::getInstance().log ("[Probe] " + juce::String (mode));
    CrashHandler::install();
    // A process other than the worker may leave the flag clear and get the dialog.
    if (std::getenv ("TES_PROBE_SHOW_BOX") != nullptr)
        CrashHandler::headlessFlag = false;
    if (const char* context = std::getenv ("TES_PROBE_CONTEXT"))
        CrashHandler::setContext (context);

    say ("pid", (long) getpid());

    if (std::strcmp (mode, "null-write") == 0)
    {
        startIdleThreads (3);
        say ("crasher", threadId());
        tes_probe_null_write();
    }
    else if (std::strcmp (mode, "unwalkable-stack") == 0)
    {
        say ("crasher", threadId());
        tes_probe_unwalkable_stack();
    }
    else if (std::strcmp (mode, "null-call") == 0)
    {
        say ("crasher", threadId());
        tes_probe_null_call();
    }
    else if (std::strcmp (mode, "abort") == 0)
    {
        say ("crasher", threadId());
        std::abort();
    }
    else if (std::strcmp (mode, "divide") == 0)
    {
        say ("crasher", threadId());
        std::printf ("%d\n", tes_probe_divide (argc - 2));
    }
    else if (std::strcmp (mode, "trap") == 0)
    {
        say ("crasher", threadId());
        __builtin_trap();
    }
    else if (std::strcmp (mode, "throw-noexcept") == 0)
    {
        say ("crasher", threadId());
        escapesNoexcept (&throwRuntimeError);
    }
    else if (std::strcmp (mode, "throw-not-std") == 0)
    {
        say ("crasher", threadId());
        escapesNoexcept (&throwNotStd);
    }
    else if (std::strcmp (mode, "stack-overflow") == 0)
    {
        // Under an unlimited stack limit the recursion would eat memory first.
        rlimit stack {};
        if (getrlimit (RLIMIT_STACK, &stack) == 0 && (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur > (8u << 20)))
        {
            stack.rlim_cur = 8u << 20;
            setrlimit (RLIMIT_STACK, &stack);
        }
        say ("crasher", threadId());
        std::printf ("%d\n", tes_probe_recurse (0));
    }
    else if (std::strcmp (mode, "two-threads") == 0)
    {
        std::vector<std::thread> crashers;
        for (int i = 0; i < 2; ++i)
            crashers.emplace_back ([] {
                say ("tid", threadId());
                ready.fetch_add (1);
                while (! go.load())
                {
                }
                tes_probe_null_write();
            });
        while (ready.load() < 2)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        go.store (true);
        for (auto& t : crashers)
            t.join();
    }
    else if (std::strcmp (mode, "fault-during-dump") == 0)
    {
        // The second thread faults once the first one's report is complete,
        // that is while the minidump of the first fault is being written.
        const std::string folder = tsLogDirectory().getFullPathName().toStdString();
        std::thread ([folder] {
            say ("tid", threadId());
            for (;;)
            {
                if (reportIsComplete (folder))
                    tes_probe_null_write();
            }
        }).detach();
        say ("crasher", threadId());
        tes_probe_null_write();
    }
    else if (std::strcmp (mode, "heap-corrupt") == 0)
    {
        // The C library finds the damage inside free() and aborts with the
        // allocator's lock still held by this very thread: a handler that
        // allocated now would wait for ever.
        say ("crasher", threadId());
        void* volatile chunk = std::malloc (4000);
        void* volatile neighbour = std::malloc (4000);
        std::free (chunk);
        std::free (chunk);
        std::free (neighbour);
    }
    else if (std::strcmp (mode, "malloc-busy") == 0)
    {
        std::atomic<long> rounds { 0 };
        std::thread ([&rounds] {
            say ("tid", threadId());
            // Sizes past the per-thread cache, so every round takes the arena lock.
            for (;;)
            {
                void* a = std::malloc (4000 + (size_t) (rounds.load() % 64) * 16);
                void* b = std::malloc (12000);
                std::free (a);
                std::free (b);
                rounds.fetch_add (1, std::memory_order_relaxed);
            }
        }).detach();
        while (rounds.load() < 100000)
            std::this_thread::yield();
        say ("crasher", threadId());
        tes_probe_null_write();
    }
    else
    {
        std::fprintf (stderr, "unknown mode '%s'\n", mode);
        return 2;
    }
    return 1; // not reached when the crash happened
}
