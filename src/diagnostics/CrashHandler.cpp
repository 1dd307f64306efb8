/*
 * Writes a text report when the process crashes or std::terminate() runs, and has Breakpad, where
 * built in, add a minidump of the same name. install() prepares what a handler should not do for
 * the first time and puts onSignal() in front of the handlers it finds; onSignal() writes the
 * report, and die() hands over to the saved handler where a minidump is wanted and ends the
 * process. onTerminate() reports through writeSelfReportImpl() and then aborts, which passes
 * through onSignal() to die(). Both paths share static buffers and the Out writer, so posix::owner
 * lets one thread report while others park.
 */
#include "diagnostics/CrashHandler.h"

#include "diagnostics/CrashLogName.h"
#include "diagnostics/TessivarLogger.h"

#if TES_HAVE_BREAKPAD
 #include "client/linux/handler/exception_handler.h"
 #include "client/linux/handler/minidump_descriptor.h"
#endif

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <typeinfo>

extern char** environ;

namespace CrashHandler
{
char logDirA[1024] = {};
char filePrefixA[32] = "crash";
char contextA[256] = {};
bool headlessFlag = false;

namespace minidump
{
char reportPathA[1200] = {};
google_breakpad::ExceptionHandler* handler = nullptr;
} // namespace minidump

namespace posix
{
// Kernel thread id of the thread that reports, 0 while there is none. Set once by claimOwner() and
// not released here: the report ends with the process.
std::atomic<pid_t> owner { 0 };
struct sigaction previous[NSIG] = {};
// Seconds to add to UTC for local time, taken once in install() so that stamp() needs no time-zone
// lookup inside a handler.
long utcOffset = 0;

int Out::fd = -1;
std::size_t Out::len = 0;
char Out::buf[Out::kSize] = {};
} // namespace posix

namespace
{
constexpr int kCrashSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT };
constexpr int kMaxFrames = 64;
constexpr int kMaxBacktrace = 96;
constexpr int kMaxModules = 64;

const char* const kSymbolsNote =
    "dladdr (exported names only, mangled - c++filt) - the module + rva are the truth: addr2line -Cfie <module> <rva>";

// Scratch of the crash path. Only the owner of the report touches these.
char reportPath[1200];
void* backtraceBuf[kMaxBacktrace];
void* frames[kMaxFrames];
char dumpTarget[1200];
char boxLine[1400];
char boxMessage[1400];
char boxTextArg[1500];
// Where a handler returns to: the signal trampoline. dladdr names it only
// where the C library exports it, so its address is kept as well.
const void* signalTrampoline = nullptr;

// Plain byte helpers, so the crash path calls nothing that might not be
// async-signal-safe.
std::size_t textLength (const char* s) noexcept
{
    std::size_t n = 0;
    if (s != nullptr)
        while (s[n] != '\0')
            ++n;
    return n;
}

// Cuts src to fit and terminates it; a null src gives an empty text. destSize must be at least 1,
// because the terminator is written in any case.
void copyText (char* dest, std::size_t destSize, const char* src) noexcept
{
    std::size_t n = 0;
    if (src != nullptr)
        for (; n + 1 < destSize && src[n] != '\0'; ++n)
            dest[n] = src[n];
    dest[n] = '\0';
}

bool sameText (const char* a, const char* b) noexcept
{
    if (a == nullptr || b == nullptr)
        return false;
    for (; *a != '\0' && *a == *b; ++a, ++b) {}
    return *a == *b;
}

bool containsText (const char* haystack, const char* needle) noexcept
{
    if (haystack == nullptr)
        return false;
    const std::size_t n = textLength (needle);
    for (; *haystack != '\0'; ++haystack)
    {
        std::size_t i = 0;
        while (i < n && haystack[i] == needle[i])
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

pid_t kernelThreadId() noexcept
{
    return (pid_t) syscall (SYS_gettid);
}

// A write may take only part of the data, so the loop goes on from where the last one stopped. An
// interrupted write is repeated; any other failure gives up and loses the rest.
void writeAll (int fd, const char* data, std::size_t size) noexcept
{
    while (size > 0)
    {
        const ssize_t n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= (std::size_t) n;
    }
}

// Sleeps for good instead of returning, because leaving the handler would let this thread run on
// while another one writes the report.
[[noreturn]] void parkForever() noexcept
{
    for (;;)
    {
        timespec oneSecond { 1, 0 };
        nanosleep (&oneSecond, nullptr);
    }
}

// The instruction the signal interrupted, or null without a context or on another processor type.
// Null can also be the real value, after a call through a null function pointer.
void* programCounter (void* context) noexcept
{
    if (context == nullptr)
        return nullptr;
    auto* uc = static_cast<ucontext_t*> (context);
#if defined(__x86_64__)
    return (void*) uc->uc_mcontext.gregs[REG_RIP];
#elif defined(__i386__)
    return (void*) uc->uc_mcontext.gregs[REG_EIP];
#elif defined(__aarch64__)
    return (void*) uc->uc_mcontext.pc;
#else
    (void) uc;
    return nullptr;
#endif
}

// The stack walk reads the faulting thread's stack, which may be anything.
// A fault while it runs (the crash signals are otherwise blocked in the
// handler, and a blocked fault ends the process on the spot, leaving the
// report unwritten) comes back here instead.
sigjmp_buf walkEscape;
// Tells a nested onSignal() that the fault came from the stack walk, so walkEscape may be jumped
// to. Outside the walk that buffer must not be used.
volatile sig_atomic_t walkingStack = 0;

struct Resolved
{
    const char* module = nullptr;
    const void* base = nullptr;
    const char* symbol = nullptr;
    const void* symbolAddress = nullptr;
};

// dladdr at `lookup`; frames other than the faulting instruction are return
// addresses, so callers pass the address minus 1 to land inside the call.
Resolved resolve (const void* lookup) noexcept
{
    Resolved r;
    Dl_info info {};
    if (dladdr (lookup, &info) != 0)
    {
        if (info.dli_fname != nullptr && info.dli_fname[0] != '\0')
        {
            r.module = info.dli_fname;
            r.base = info.dli_fbase;
        }
        if (info.dli_sname != nullptr)
        {
            r.symbol = info.dli_sname;
            r.symbolAddress = info.dli_saddr;
        }
    }
    return r;
}

// A call that ends a function leaves a return address that already belongs to what follows: for a
// 5-byte call at 0x1000 it is 0x1005, and looking up 0x1004 finds the caller. The faulting
// instruction is looked up as it is.
const void* lookupAddress (const void* frame, bool exact) noexcept
{
    return exact ? frame : (const void*) ((const char*) frame - 1);
}

void putStack (void* const* list, int count, bool firstIsExact) noexcept
{
    using posix::Out;
    for (int i = 0; i < count; ++i)
    {
        const void* addr = list[i];
        const Resolved r = resolve (lookupAddress (addr, firstIsExact && i == 0));
        const auto a = (std::uintptr_t) addr;
        // Offsets count from the printed address, not from the lookup address: with the module at
        // 0x7000, the symbol at 0x7100 and a frame at 0x7125, the line shows +0x25 and rva=0x125.
        const unsigned long long symOffset = r.symbol != nullptr ? (unsigned long long) (a - (std::uintptr_t) r.symbolAddress) : 0ull;
        const unsigned long long rva = r.module != nullptr ? (unsigned long long) (a - (std::uintptr_t) r.base) : 0ull;
        Out::put ("  #%02d %p %s!%s+0x%llX rva=0x%llX\n", i, addr,
                  r.module != nullptr ? r.module : "<unknown>",
                  r.symbol != nullptr ? r.symbol : "<nosym>",
                  symOffset, rva);
        // Each frame on disk before the next is looked up.
        Out::flush();
    }
}

void putModules (void* const* list, int count, bool firstIsExact) noexcept
{
    using posix::Out;
    // Static: the alternate stack is small and this runs on it.
    static const void* bases[kMaxModules];
    int known = 0;
    Out::put ("\nmodules:\n");
    for (int i = 0; i < count; ++i)
    {
        const Resolved r = resolve (lookupAddress (list[i], firstIsExact && i == 0));
        if (r.module == nullptr)
            continue;
        bool seen = false;
        // Modules are told apart by base address. Only the first known entries are compared, so
        // leftovers in the static array do not count; after 64 different modules the rest are left
        // out.
        for (int k = 0; k < known && ! seen; ++k)
            seen = bases[k] == r.base;
        if (seen || known >= kMaxModules)
            continue;
        bases[known++] = r.base;
        Out::put ("  %p %s\n", r.base, r.module);
    }
}

void putCommonHead (pid_t tid) noexcept
{
    using posix::Out;
    if (contextA[0] != '\0')
        Out::put ("context=%s\n", contextA);
    const char* logName = tes::crashlog::currentName();
    if (logName != nullptr && logName[0] != '\0')
        Out::put ("log=%s\n", logName);
    Out::put ("thread=%llu\n", (unsigned long long) tid);
}

void putMinidumpLine() noexcept
{
    if (minidump::handler != nullptr)
        posix::Out::put ("\nminidump: this report's name with .dmp (Breakpad - every thread, the module list with build ids)\n");
}

// Only the first caller swaps 0 for its id. On failure compare_exchange_strong() puts the current
// owner into expected, so holder tells the caller whether that is itself (a fault inside its own
// report) or another thread.
bool claimOwner (pid_t tid, pid_t& holder) noexcept
{
    pid_t expected = 0;
    if (posix::owner.compare_exchange_strong (expected, tid))
    {
        holder = tid;
        return true;
    }
    holder = expected;
    return false;
}

// Days since 1970-01-01 to a proleptic Gregorian date (integer arithmetic only).
void civilFromDays (long long z, long long& y, unsigned& m, unsigned& d) noexcept
{
    // Years are counted from March, which puts the leap day at the end of the year; mp is the
    // month from March, and January and February move to the next year in the last line. For z = 0
    // this gives era 4, doe 135080, yoe 369, doy 306 and mp 10, so 1970-01-01.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned) (z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = (long long) yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// Opens the report `base` + ".txt" in `path`. Workers share the log folder,
// so another one may have crashed in the same second: its report is kept and
// this one gets the process id added to its name.
bool openReport (char* path, std::size_t size, const char* base) noexcept
{
    snprintf (path, size, "%s.txt", base);
    if (posix::Out::open (path, true))
        return true;
    // Relies on Out::open() making no call after ::open() that could change errno.
    if (errno != EEXIST)
        return false;
    snprintf (path, size, "%s_%d.txt", base, (int) getpid());
    return posix::Out::open (path);
}

struct AltStack
{
    void* mapping;
    std::size_t mappingLength;
    std::size_t guardLength;
};

// Trivially destructible on purpose: a thread_local with a destructor is
// registered through the dynamic loader's lock on first use, and a thread set
// up while the message thread sits in dlopen() (a plugin blocked loading)
// would wait for it forever. The mapping is released by a thread-exit key.
thread_local AltStack altStack {};
pthread_key_t altStackKey;
pthread_once_t altStackKeyOnce = PTHREAD_ONCE_INIT;

void releaseAltStack (void* p)
{
    auto* s = static_cast<AltStack*> (p);
    if (s == nullptr || s->mapping == nullptr)
        return;
    // Another alternate stack may have replaced this one since. Only if ours is still set is it
    // switched off, and that before the unmapping, or the next signal would be delivered onto
    // memory that is gone.
    stack_t current {};
    if (sigaltstack (nullptr, &current) == 0
        && (current.ss_flags & SS_DISABLE) == 0
        && current.ss_sp == (char*) s->mapping + s->guardLength)
    {
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        sigaltstack (&off, nullptr);
    }
    munmap (s->mapping, s->mappingLength);
    s->mapping = nullptr;
}

void createAltStackKey()
{
    pthread_key_create (&altStackKey, &releaseAltStack);
}
} // namespace

//==============================================================================
namespace posix
{
// With exclusive set, an existing file makes this fail with EEXIST; otherwise its old content is
// emptied. After a failure fd is -1, and put() and flush() write nothing.
bool Out::open (const char* path, bool exclusive) noexcept
{
    len = 0;
    fd = ::open (path, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC) | O_CLOEXEC, 0644);
    return fd >= 0;
}

void Out::put (const char* format, ...) noexcept
{
    if (fd < 0)
        return;
    if (len >= kFlushAt)
        flush();

    va_list args;
    va_start (args, format);
    const int n = vsnprintf (buf + len, kSize - len, format, args);
    va_end (args);

    if (n > 0)
    {
        // vsnprintf() returns the length the whole line would have had, so len can pass the end of
        // buf until the next line caps it.
        len += (std::size_t) n;
        if (len > kSize - 1)
            len = kSize - 1; // the line was cut to the free space
    }
}

void Out::flush() noexcept
{
    if (fd >= 0 && len > 0)
        writeAll (fd, buf, len);
    len = 0;
}

void Out::close() noexcept
{
    flush();
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

const char* signalName (int sig) noexcept
{
    switch (sig)
    {
        case SIGILL:  return "SIGILL";
        case SIGTRAP: return "SIGTRAP";
        case SIGABRT: return "SIGABRT";
        case SIGBUS:  return "SIGBUS";
        case SIGFPE:  return "SIGFPE";
        case SIGSEGV: return "SIGSEGV";
        default:      return "signal";
    }
}

const char* codeText (int sig, int code) noexcept
{
    // On Linux positive codes come from the kernel for a real fault, zero and negative ones from a
    // process or thread that sent the signal.
    if (code <= 0)
        return sig == SIGABRT ? "abort()" : "sent by kill / raise";

    switch (sig)
    {
        case SIGILL:  return code == 1 ? "illegal opcode (a trap instruction?)" : "illegal instruction";
        case SIGTRAP: return "trap instruction";
        case SIGBUS:  return code == 1 ? "misaligned address" : code == 2 ? "no such address" : "?";
        case SIGFPE:  return code == 1 ? "integer divide by zero" : code == 2 ? "integer overflow" : "floating point";
        case SIGSEGV: return code == 1 ? "address not mapped" : code == 2 ? "no access to that address" : "?";
        default:      return "?";
    }
}

void formatStamp (long long localSeconds, char* buffer, std::size_t size) noexcept
{
    long long days = localSeconds / 86400;
    long long secs = localSeconds % 86400;
    // Division rounds towards zero, so a time before 1970 needs a step back: -1 gives days 0 and
    // secs -1, which become -1 and 86399, or 1969-12-31_23-59-59.
    if (secs < 0)
    {
        secs += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0, day = 0;
    civilFromDays (days, year, month, day);
    snprintf (buffer, size, "%04lld-%02u-%02u_%02d-%02d-%02d", year, month, day,
              (int) (secs / 3600), (int) (secs / 60 % 60), (int) (secs % 60));
}

void stamp (char* buffer, std::size_t size) noexcept
{
    timespec now {};
    clock_gettime (CLOCK_REALTIME, &now);
    formatStamp ((long long) now.tv_sec + utcOffset, buffer, size);
}

void die (int sig, siginfo_t* info, void* context)
{
    // With no minidump to write, the process ends here with the shell's code for a signal: 139 for
    // SIGSEGV (11). _exit() runs no exit handlers or static destructors, which could hang in a
    // damaged process.
    if (headlessFlag && minidump::handler == nullptr)
        _exit (128 + sig);

    const struct sigaction& prev = previous[sig];
    const bool hasHandler = (prev.sa_flags & SA_SIGINFO) != 0
                              ? prev.sa_sigaction != nullptr
                              : (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN);
    // The previous handler (the minidump writer) is called from inside this
    // one, never put back in its place: a second thread that faults now must
    // still park here, not enter the writer beside the dump in progress and
    // start a second one while the process dies.
    static std::atomic<bool> chained { false };
    if (hasHandler && ! chained.exchange (true))
    {
        if ((prev.sa_flags & SA_SIGINFO) != 0)
            prev.sa_sigaction (sig, info, context);
        else
            prev.sa_handler (sig);
        // A fault raised by the processor comes back by itself when the
        // instruction runs again (and finds the default action or this
        // handler, which then ends the process); everything else is sent again.
        if (info != nullptr && sig != SIGTRAP && info->si_code > 0)
            return;
    }

    // The signal is blocked while its handler runs, so raise() leaves it pending; it ends the
    // process with the default action as soon as onSignal() returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset (&dfl.sa_mask);
    sigaction (sig, &dfl, nullptr);
    raise (sig);
}

void onSignal (int sig, siginfo_t* info, void* context)
{
    const pid_t tid = kernelThreadId();
    pid_t holder = 0;
    // A thread that is already the owner faulted inside its own report. If it was walking the
    // stack, it jumps back and finishes the report without the walk; anywhere else the report is
    // left as it is and die() ends the process. The abort() at the end of onTerminate() also
    // arrives here, after its own report.
    if (! claimOwner (tid, holder))
    {
        if (holder != tid)
            parkForever(); // the owner ends the process
        if (walkingStack != 0)
        {
            walkingStack = 0;
            siglongjmp (walkEscape, 1);
        }
        die (sig, info, context);
        return;
    }

    void* const pc = programCounter (context);

    static char when[40];
    static char base[1200];
    stamp (when, sizeof (when));
    if (sig == SIGABRT)
        snprintf (base, sizeof (base), "%s/%s_abort_%s", logDirA, filePrefixA, when);
    else
        snprintf (base, sizeof (base), "%s/%s_%s", logDirA, filePrefixA, when);

    if (openReport (reportPath, sizeof (reportPath), base))
    {
        const int code = info != nullptr ? info->si_code : 0;
        void* const faultAddress = info != nullptr ? info->si_addr : nullptr;

        Out::put ("Tessivar crash report (%s)\n", filePrefixA);
        putCommonHead (tid);
        Out::put ("signal=%s (%d) code=%d (%s) address=%p fault=%p\n",
                  signalName (sig), sig, code, codeText (sig, code), pc, faultAddress);

        const Resolved at = pc != nullptr ? resolve (pc) : Resolved {};
        if (at.module != nullptr)
            Out::put ("faulting module=%s (+0x%llX)\n", at.module,
                      (unsigned long long) ((std::uintptr_t) pc - (std::uintptr_t) at.base));
        else
            Out::put ("faulting module=<none>%s\n",
                      pc != nullptr ? "" : " (pc 0: a call through a null function pointer?)");
        Out::put ("symbols: %s\n", kSymbolsNote);
        // What is known so far goes to disk before the stack is walked: a
        // fault while walking it ends the process at once (the crash signals
        // are blocked in here), and the report must not be left empty.
        Out::flush();

        int count = 0;
        if (pc != nullptr)
            frames[count++] = pc;
        volatile int got = 0;
        volatile bool walked = true;
        // Returns 0 at first and 1 when the nested onSignal() jumps back. The second argument
        // saves the signal mask, so the jump also blocks SIGSEGV and SIGBUS again.
        if (sigsetjmp (walkEscape, 1) == 0)
        {
            sigset_t faults;
            sigemptyset (&faults);
            sigaddset (&faults, SIGSEGV);
            sigaddset (&faults, SIGBUS);
            // The order matters: the flag is up before the signals are let through and goes down
            // only after they are blocked again, so a fault in backtrace() finds it set.
            walkingStack = 1;
            pthread_sigmask (SIG_UNBLOCK, &faults, nullptr);
            got = backtrace (backtraceBuf, kMaxBacktrace);
            pthread_sigmask (SIG_BLOCK, &faults, nullptr);
            walkingStack = 0;
        }
        else
        {
            got = 0;
            walked = false;
        }

        // Skip this handler's own frames: start after the interrupted
        // instruction, or else after the signal trampoline.
        int start = -1;
        // If the walk gives onSignal, trampoline, pc, caller, the match is at index 2 and start
        // becomes 3; pc is already in frames[0], so the list reads pc, caller.
        if (pc != nullptr)
            for (int i = 0; i < got && start < 0; ++i)
                if (backtraceBuf[i] == pc)
                    start = i + 1;
        // Fallback when pc is null or was not met in the walk. Only the first 8 entries are
        // searched, because the handler's own frames come first.
        if (start < 0)
            for (int i = 0; i < got && i < 8 && start < 0; ++i)
                if ((signalTrampoline != nullptr && backtraceBuf[i] == signalTrampoline)
                    || sameText (resolve (backtraceBuf[i]).symbol, "__restore_rt"))
                    start = i + 1;
        if (start < 0)
            start = 0;
        for (int i = start; i < got && count < kMaxFrames; ++i)
            frames[count++] = backtraceBuf[i];

        Out::put ("\nstack (faulting thread):\n");
        putStack (frames, count, pc != nullptr);
        if (! walked)
            Out::put ("  (not walked further: reading the stack from the fault faulted)\n");
        putModules (frames, count, pc != nullptr);
        putMinidumpLine();
        Out::close();
    }

    // Must come before die(), whose minidump callback reads this name. It is copied even if the
    // report could not be opened, so the dump still gets the intended name.
    copyText (minidump::reportPathA, sizeof (minidump::reportPathA), reportPath);
    showCrashBox (sig == SIGABRT ? "abort" : "hard crash", reportPath);
    die (sig, info, context);
}
} // namespace posix

//==============================================================================
namespace minidump
{
bool dumpWritten (const google_breakpad::MinidumpDescriptor& descriptor, void*, bool succeeded)
{
#if TES_HAVE_BREAKPAD
    const std::size_t n = textLength (reportPathA);
    // The path must end in ".txt", because overwriting the last three letters turns a.txt into
    // a.dmp, and it must fit dumpTarget with its terminator. Otherwise the dump keeps the name
    // Breakpad gave it.
    if (succeeded && n >= 5 && n <= 1199 && sameText (reportPathA + n - 4, ".txt"))
    {
        copyText (dumpTarget, sizeof (dumpTarget), reportPathA);
        dumpTarget[n - 3] = 'd';
        dumpTarget[n - 2] = 'm';
        dumpTarget[n - 1] = 'p';
        ::rename (descriptor.path(), dumpTarget);
    }
#else
    (void) descriptor;
#endif
    return succeeded;
}
} // namespace minidump

//==============================================================================
void showCrashBox (const char* kind, const char* reportPath) noexcept
{
    const int n = snprintf (boxLine, sizeof (boxLine), "Tessivar crashed (%s) - report: %s\n", kind, reportPath);
    // snprintf() returns the uncut length: for 1500, only the 1399 bytes that fit in boxLine are
    // written.
    if (n > 0)
        writeAll (STDERR_FILENO, boxLine, (std::size_t) n < sizeof (boxLine) ? (std::size_t) n : sizeof (boxLine) - 1);

    if (headlessFlag)
        return;
    if (getenv ("DISPLAY") == nullptr && getenv ("WAYLAND_DISPLAY") == nullptr)
        return;

    snprintf (boxMessage, sizeof (boxMessage),
              "Tessivar hit a fatal error (%s) and must close.\n\nA full report was saved to:\n%s\n\nClick OK to exit.",
              kind, reportPath);
    snprintf (boxTextArg, sizeof (boxTextArg), "--text=%s", boxMessage);

    static char* const zenityArgs[] = { (char*) "zenity", (char*) "--error", (char*) "--no-markup",
                                        (char*) "--title=Tessivar crashed", boxTextArg, nullptr };
    static char* const kdialogArgs[] = { (char*) "kdialog", (char*) "--title", (char*) "Tessivar crashed",
                                         (char*) "--error", boxMessage, nullptr };
    static char* const xmessageArgs[] = { (char*) "xmessage", (char*) "-center", (char*) "-title",
                                          (char*) "Tessivar crashed", boxMessage, nullptr };

    struct Program { const char* path; char* const* args; };
    Program order[4];
    int count = 0;
    const bool kde = containsText (getenv ("XDG_CURRENT_DESKTOP"), "KDE");
    if (kde)
        order[count++] = { "/usr/bin/kdialog", kdialogArgs };
    order[count++] = { "/usr/bin/zenity", zenityArgs };
    if (! kde)
        order[count++] = { "/usr/bin/kdialog", kdialogArgs };
    order[count++] = { "/usr/bin/xmessage", xmessageArgs };

    // When posix_spawn() reports a failure the next program is tried. The first one that starts is
    // the last: its exit is waited for, so the process stays until the message is closed.
    for (int i = 0; i < count; ++i)
    {
        pid_t child = 0;
        if (posix_spawn (&child, order[i].path, nullptr, nullptr, order[i].args, environ) != 0)
            continue;
        int status = 0;
        while (waitpid (child, &status, 0) < 0 && errno == EINTR) {}
        return;
    }
}

void writeSelfReportImpl (const char* kind, const char* message) noexcept
{
    using posix::Out;
    const pid_t tid = kernelThreadId();
    pid_t holder = 0;
    // Another thread already reporting a crash shares the report buffers and
    // ends the process itself: this one only waits.
    if (! claimOwner (tid, holder) && holder != tid)
        parkForever();

    const std::time_t now = std::time (nullptr);
    std::tm local {};
    char when[40] = "0000-00-00_00-00-00";
    if (localtime_r (&now, &local) != nullptr)
        snprintf (when, sizeof (when), "%04d-%02d-%02d_%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    char base[1200], path[1200];
    snprintf (base, sizeof (base), "%s/%s_%s_%s", logDirA, filePrefixA, kind, when);
    if (! openReport (path, sizeof (path), base))
        return;

    Out::put ("Tessivar self-report (%s / %s)\n", filePrefixA, kind);
    putCommonHead (tid);
    Out::put ("message=%s\n", message);
    Out::put ("symbols: %s\n", kSymbolsNote);

    const int count = backtrace (frames, kMaxFrames);
    Out::put ("\nstack (reporting thread):\n");
    putStack (frames, count, false);
    putModules (frames, count, true);
    putMinidumpLine();

    // When onTerminate() aborts afterwards, the minidump written then takes its name from here.
    if (minidump::handler != nullptr)
        copyText (minidump::reportPathA, sizeof (minidump::reportPathA), path);

    Out::close();
    showCrashBox (kind, path);
}

void onTerminate()
{
    char typeName[512] = {};
    char what[600] = {};
    char message[900] = {};

    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type != nullptr)
    {
        const char* raw = type->name();
        if (raw[0] == '*')
            ++raw;
        int status = -1;
        char* demangled = abi::__cxa_demangle (raw, nullptr, nullptr, &status);
        copyText (typeName, sizeof (typeName), status == 0 && demangled != nullptr ? demangled : raw);
        std::free (demangled);

        try
        {
            // Throwing the exception again gives a typed reference and so its what(); one not
            // derived from std::exception is reported by its type name alone.
            std::rethrow_exception (std::current_exception());
        }
        catch (const std::exception& e)
        {
            copyText (what, sizeof (what), e.what());
        }
        catch (...)
        {
        }
    }

    snprintf (message, sizeof (message), "std::terminate (unhandled exception / noexcept violation)%s%s%s%s",
              type != nullptr ? ": " : "", typeName,
              what[0] != '\0' ? " - what=" : "", what);

    writeSelfReportImpl ("terminate", message);
    // A terminate handler must not return. The SIGABRT finds this thread as owner, so onSignal()
    // writes no second report and goes straight to die().
    std::abort();
}

//==============================================================================
void guaranteeOnThisThread()
{
    if (altStack.mapping != nullptr)
        return;

    stack_t current {};
    if (sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_sp != nullptr)
        return;

    const long page = sysconf (_SC_PAGESIZE) > 0 ? sysconf (_SC_PAGESIZE) : 4096;
    const long system = sysconf (_SC_SIGSTKSZ);
    // At least 64 KiB, also when sysconf() returns -1. With 4096-byte pages the mapping is 69632
    // bytes.
    const std::size_t size = system > 65536 ? (std::size_t) system : 65536u;
    const std::size_t length = (std::size_t) page + size;

    void* mapping = mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    // Stacks grow downwards here, so the lowest page is made inaccessible: an overflow of this
    // stack faults instead of overwriting a neighbouring mapping.
    mprotect (mapping, (std::size_t) page, PROT_NONE);

    stack_t alt {};
    alt.ss_sp = (char*) mapping + page;
    alt.ss_size = size;
    alt.ss_flags = 0;
    if (sigaltstack (&alt, nullptr) != 0)
    {
        munmap (mapping, length);
        return;
    }
    altStack.mapping = mapping;
    altStack.mappingLength = length;
    altStack.guardLength = (std::size_t) page;
    pthread_once (&altStackKeyOnce, &createAltStackKey);
    // A non-null value under the key is what makes releaseAltStack() run when this thread ends.
    pthread_setspecific (altStackKey, &altStack);
}

void setContext (const char* text) noexcept
{
    copyText (contextA, sizeof (contextA), text);
}

void install()
{
    static bool installed = false;
    // A second pass would save onSignal() itself as the previous handler, and die() would then
    // call back into it.
    if (installed)
        return;
    installed = true;

    const juce::File folder = tsLogDirectory();
    folder.createDirectory();
    copyText (logDirA, sizeof (logDirA), folder.getFullPathName().toRawUTF8());

    const char* harness = getenv ("TES_HARNESS_RUN");
    copyText (filePrefixA, sizeof (filePrefixA),
              harness != nullptr && sameText (harness, "1") ? "crash_worker_harness" : "crash_worker");

    // The first backtrace loads the unwinder and the first dladdr may take the
    // loader's lock: neither may happen for the first time inside a handler.
    void* warm[4];
    backtrace (warm, 4);
    Dl_info info {};
    dladdr ((void*) &posix::stamp, &info);

    const std::time_t now = std::time (nullptr);
    std::tm local {};
    if (localtime_r (&now, &local) != nullptr)
        posix::utcOffset = local.tm_gmtoff;

    guaranteeOnThisThread();

#if TES_HAVE_BREAKPAD
    // Breakpad installs its handlers here, before ours, so they end up in posix::previous and
    // die() can reach them. TES_NO_MINIDUMP switches this off with any value, even an empty one.
    if (minidump::handler == nullptr && getenv ("TES_NO_MINIDUMP") == nullptr)
    {
        const google_breakpad::MinidumpDescriptor descriptor { std::string (logDirA) };
        minidump::handler = new google_breakpad::ExceptionHandler (descriptor, nullptr, &minidump::dumpWritten,
                                                                   nullptr, true, -1);
    }
#endif

    struct sigaction action {};
    action.sa_sigaction = &posix::onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Blocks the crash signals while onSignal() runs, so a fault in the handler does not re-enter
    // it, except during the stack walk, where two of them are let through.
    sigemptyset (&action.sa_mask);
    for (int s : kCrashSignals)
        sigaddset (&action.sa_mask, s);
    for (int s : kCrashSignals)
        sigaction (s, &action, &posix::previous[s]);

    struct sigaction current {};
    if (sigaction (SIGSEGV, nullptr, &current) == 0 && current.sa_restorer != nullptr)
        signalTrampoline = (const void*) current.sa_restorer;

    std::set_terminate (&onTerminate);
    // From here on showCrashBox() stops after its line on standard error, and die() exits at once
    // when there is no minidump handler.
    headlessFlag = true;
}
} // namespace CrashHandler
