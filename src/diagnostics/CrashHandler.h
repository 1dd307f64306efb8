#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <sys/types.h>

namespace google_breakpad
{
class ExceptionHandler;
class MinidumpDescriptor;
}

// Turns a fatal fault (a crash signal, or std::terminate) into a plain-text
// report in the log folder, lets Breakpad add a minidump under the report's
// name, and ends the process so that the coordinator sees it.
//
// Everything the signal path touches is a fixed-size static prepared by
// install(): after installation that path allocates nothing and takes no lock
// other than the owner compare-and-swap.
namespace CrashHandler
{
// Start-up calls this once, after the application log exists and before any
// plugin can run. A second call does nothing.
void install();

// "name | maker | format" of the loaded plugin, quoted by every report
// (cut to 255 bytes). Callable from any thread; never allocates.
void setContext (const char* text) noexcept;

// Gives the calling thread its own guarded alternate signal stack (unless it
// already has one), so that a stack overflow on it can still be reported.
void guaranteeOnThisThread();

// std::terminate handler: a self-report naming the exception, then abort().
[[noreturn]] void onTerminate();

// Report of a fatal condition found in ordinary code (kind "terminate").
void writeSelfReportImpl (const char* kind, const char* message) noexcept;

// The stderr line always; a dialog only in a process that is not headless.
void showCrashBox (const char* kind, const char* reportPath) noexcept;

extern char logDirA[1024];
extern char filePrefixA[32];
extern char contextA[256];
extern bool headlessFlag;

namespace minidump
{
extern char reportPathA[1200];
extern google_breakpad::ExceptionHandler* handler;

// Breakpad's completion callback: gives the dump the report's name.
bool dumpWritten (const google_breakpad::MinidumpDescriptor& descriptor, void* context, bool succeeded);
} // namespace minidump

namespace posix
{
// Kernel thread id of the thread that is reporting; 0 while none.
extern std::atomic<pid_t> owner;
// The actions in force before installation (Breakpad's, when it is there).
extern struct sigaction previous[NSIG];
// Local time's offset from UTC in seconds, taken at installation.
extern long utcOffset;

// The report buffer: raw writes to one descriptor in as few pieces as possible.
struct Out
{
    static constexpr std::size_t kSize = 16384;
    static constexpr std::size_t kFlushAt = 11385; // fewer than 5000 bytes free

    static int fd;
    static std::size_t len;
    static char buf[kSize];

    // Truncates an existing file unless `exclusive`, which fails on one.
    static bool open (const char* path, bool exclusive = false) noexcept;
    static void put (const char* format, ...) noexcept __attribute__ ((format (printf, 1, 2)));
    static void flush() noexcept;
    static void close() noexcept;
};

void onSignal (int sig, siginfo_t* info, void* context);

// Ends the process or hands the signal on to the previous handler.
void die (int sig, siginfo_t* info);

// "YYYY-MM-DD_hh-mm-ss" for now, in local time, without library calls.
void stamp (char* buffer, std::size_t size) noexcept;
// The same for a count of seconds since 1970 in local time.
void formatStamp (long long localSeconds, char* buffer, std::size_t size) noexcept;

const char* signalName (int sig) noexcept;
const char* codeText (int sig, int code) noexcept;
} // namespace posix
} // namespace CrashHandler
