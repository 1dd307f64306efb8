// In-process pieces of crash handling that do not need a dying process: the
// signal-safe date stamp, the report buffer, the minidump renaming, the crash
// context and the per-thread alternate signal stack. (Installing the handler
// itself is left to the crash probes, so this test process keeps its own.)

#include "diagnostics/CrashHandler.h"

#if TES_HAVE_BREAKPAD
 #include "client/linux/handler/minidump_descriptor.h"
#endif

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace
{
// The reference for the stamps: the C library's own calendar in UTC, so the time zone of the test
// machine has no influence.
std::string viaLibc (long long seconds)
{
    const std::time_t t = (std::time_t) seconds;
    std::tm utc {};
    gmtime_r (&t, &utc);
    char text[64];
    std::strftime (text, sizeof (text), "%Y-%m-%d_%H-%M-%S", &utc);
    return text;
}

std::string stampOf (long long seconds)
{
    char text[64];
    CrashHandler::posix::formatStamp (seconds, text, sizeof (text));
    return text;
}

std::string readAll (const fs::path& p)
{
    std::ifstream in (p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempDir
{
    fs::path path;
    TempDir()
    {
        char pattern[] = "/tmp/tes-crash-unit-XXXXXX";
        // mkdtemp writes the chosen name into its argument, which is why pattern is a local array
        // and not a literal.
        path = mkdtemp (pattern);
    }
    ~TempDir() { fs::remove_all (path); }
};
} // namespace

TEST (CrashStamp, MatchesTheCalendarAtTheEdges)
{
    const long long cases[] = {
        0,             // 1970-01-01_00-00-00
        -1,            // 1969-12-31_23-59-59
        951782400,     // 2000-02-29, a leap day of a century year
        951868799,     // 2000-02-29_23-59-59
        4107456000,    // 2100-02-28: 2100 is not a leap year
        4107542400,    // 2100-03-01
        1740787387,    // an ordinary time of day
        253402300799,  // 9999-12-31_23-59-59
        -2208988800,   // 1900-01-01
    };
    // The negative values need days and seconds rounded down, not towards zero: -1 is the last
    // second of 1969-12-31, not a moment in 1970.
    for (long long s : cases)
        EXPECT_EQ (stampOf (s), viaLibc (s)) << "seconds " << s;
}

TEST (CrashStamp, MatchesTheCalendarOnEveryDayOfFourCenturies)
{
    // Every day from 1900 to 2300, at a time of day that moves with the day.
    for (long long day = -25567; day < 120000; ++day)
    {
        // The time of day moves on by 7919 s, or 02:11:59, with each day. The remainder takes the
        // sign of day, so before 1970 it is zero or negative and the moment can fall on the day
        // before; both sides get the same s, so the comparison holds.
        const long long s = day * 86400 + (day * 7919) % 86400;
        // ASSERT ends the test at the first wrong day; a broken calendar could otherwise report
        // over a hundred thousand failures.
        ASSERT_EQ (stampOf (s), viaLibc (s)) << "day " << day;
    }
}

TEST (CrashStamp, NowFollowsTheOffsetTakenAtInstallation)
{
    // The offset is a global of the crash handler, so it is saved here and put back before the
    // result is judged.
    const long saved = CrashHandler::posix::utcOffset;
    CrashHandler::posix::utcOffset = 3600;
    char text[64];
    // The clock is read on both sides of stamp(), because a second may begin between the calls;
    // either reading plus the offset is accepted.
    const std::time_t before = std::time (nullptr);
    CrashHandler::posix::stamp (text, sizeof (text));
    const std::time_t after = std::time (nullptr);
    CrashHandler::posix::utcOffset = saved;

    EXPECT_TRUE (text == viaLibc (before + 3600) || text == viaLibc (after + 3600)) << text;
}

TEST (CrashReportBuffer, WritesLongReportsInPiecesAndCutsAnOverlongLine)
{
    using CrashHandler::posix::Out;
    TempDir dir;
    const auto file = dir.path / "report.txt";

    // Closed: nothing is buffered.
    Out::put ("lost %d\n", 1);
    // put() without an open file drops its text. Were it kept, it would turn up at the head of the
    // next report.
    EXPECT_EQ (Out::len, 0u);

    ASSERT_TRUE (Out::open (file.c_str()));
    std::string expected;
    for (int i = 0; i < 1000; ++i) // about 30 KB: more than one buffer's worth
    {
        char line[64];
        std::snprintf (line, sizeof (line), "line %04d of the crash report\n", i);
        Out::put ("line %04d of the crash report\n", i);
        expected += line;
        // Checked after each put(): the buffer has to empty itself along the way, as 1000 lines of
        // 30 bytes do not fit at once.
        ASSERT_LT (Out::len, Out::kSize);
    }
    Out::close();
    EXPECT_EQ (readAll (file), expected);
    // -1 is the closed state, in which put() drops its text again.
    EXPECT_EQ (Out::fd, -1);

    // A single line larger than the whole buffer is cut, never overflows.
    const std::string huge (40000, 'x');
    // Opening the same file again must discard the first report, as the comparison at the end
    // expects the new text alone.
    ASSERT_TRUE (Out::open (file.c_str()));
    Out::put ("%s", "head\n");
    Out::put ("%s", huge.c_str());
    // "head\n" takes 5 bytes and the long line fills the rest up to kSize - 1, so kSize - 6 of its
    // 40000 bytes survive.
    EXPECT_EQ (Out::len, Out::kSize - 1);
    Out::put ("%s", "tail\n"); // the full buffer goes out first
    Out::close();
    EXPECT_EQ (readAll (file), "head\n" + huge.substr (0, Out::kSize - 1 - 5) + "tail\n");
}

TEST (CrashContext, IsCutTo255Bytes)
{
    const std::string longName (300, 'n');
    CrashHandler::setContext (longName.c_str());
    // 255 characters and the terminating zero. The cut must leave a proper C string, since
    // std::string reads up to that zero.
    EXPECT_EQ (std::string (CrashHandler::contextA), longName.substr (0, 255));

    // A short text after a long one: nothing of the old name may show behind it.
    CrashHandler::setContext ("Kars | DPF | VST");
    EXPECT_STREQ (CrashHandler::contextA, "Kars | DPF | VST");

    // Null is a valid argument and clears the context.
    CrashHandler::setContext (nullptr);
    EXPECT_STREQ (CrashHandler::contextA, "");
}

#if TES_HAVE_BREAKPAD
TEST (CrashMinidumpName, TakesTheReportNameOnlyForASuccessfulDumpOfATxtReport)
{
    struct Case
    {
        const char* reportName; // relative to the folder; "" leaves the path empty
        bool succeeded;
        const char* expectName; // the dump's name afterwards; null: not moved
    };
    // A rename needs three things: a dump that succeeded, a report path, and a path ending in
    // .txt. The last three rows each lack one of them, and the dump must then stay where it was.
    const Case cases[] = {
        { "crash_worker_2025-03-01_14-03-07.txt", true, "crash_worker_2025-03-01_14-03-07.dmp" },
        { "crash_worker_terminate_2025-03-01_14-03-07.txt", true, "crash_worker_terminate_2025-03-01_14-03-07.dmp" },
        { "crash_worker_2025-03-01_14-03-07.txt", false, nullptr },
        { "crash_worker_2025-03-01_14-03-07.log", true, nullptr },
        { "", true, nullptr },
    };

    for (const auto& c : cases)
    {
        TempDir dir;
        google_breakpad::MinidumpDescriptor descriptor (dir.path.string());
        // The descriptor knows just its folder until UpdatePath picks a file name, so this has to
        // come before path().
        descriptor.UpdatePath();
        const fs::path dump = descriptor.path();
        // Four recognisable bytes, so that the check below can tell that the file was moved and
        // not created anew.
        std::ofstream (dump) << "MDMP";

        const std::string report = c.reportName[0] != '\0' ? (dir.path / c.reportName).string() : std::string();
        // dumpWritten takes the report's path from this global buffer, not from an argument, so it
        // is set before the call.
        std::snprintf (CrashHandler::minidump::reportPathA, sizeof (CrashHandler::minidump::reportPathA), "%s", report.c_str());

        // The result repeats the success flag, whether or not the dump was renamed.
        EXPECT_EQ (CrashHandler::minidump::dumpWritten (descriptor, nullptr, c.succeeded), c.succeeded);
        if (c.expectName != nullptr)
        {
            EXPECT_FALSE (fs::exists (dump)) << c.reportName;
            EXPECT_EQ (readAll (dir.path / c.expectName), "MDMP") << c.reportName;
        }
        else
        {
            EXPECT_TRUE (fs::exists (dump)) << c.reportName;
        }
    }
    // The buffer outlives the test; emptied, it leaves no path into a deleted folder behind.
    CrashHandler::minidump::reportPathA[0] = '\0';
}
#endif

namespace
{
struct MapsEntry
{
    bool found = false;
    std::string perms;
};

// Finds the mapping that holds an address by reading the kernel's list for this process. An
// address outside the listed ranges gives found = false and empty permissions.
MapsEntry mappingAt (const void* start)
{
    std::ifstream maps ("/proc/self/maps");
    std::string line;
    const auto want = (unsigned long) start;
    while (std::getline (maps, line))
    {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {};
        // The end of a range is exclusive, hence want < hi. %7s leaves room for the zero in the
        // 8-byte array.
        if (std::sscanf (line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && lo <= want && want < hi)
            return { true, perms };
    }
    return {};
}
} // namespace

TEST (CrashAltStack, EachThreadGetsAGuardedStackThatGoesWithIt)
{
    const long page = sysconf (_SC_PAGESIZE);
    // Filled inside the thread and checked after the join, because an ASSERT in the lambda leaves
    // only the lambda.
    void* altBase = nullptr;
    std::size_t altSize = 0;
    MapsEntry guard, body;
    stack_t again {};

    std::thread ([&] {
        CrashHandler::guaranteeOnThisThread();
        stack_t st {};
        ASSERT_EQ (sigaltstack (nullptr, &st), 0);
        ASSERT_EQ (st.ss_flags & SS_DISABLE, 0);
        altBase = st.ss_sp;
        altSize = st.ss_size;
        // Stacks grow downwards here, so the page just below ss_sp is the one an overflow reaches
        // first.
        guard = mappingAt ((char*) st.ss_sp - page);
        body = mappingAt (st.ss_sp);

        CrashHandler::guaranteeOnThisThread(); // a second call keeps the first stack
        sigaltstack (nullptr, &again);
    }).join();

    // Also catches the case where an ASSERT in the thread returned before the stack was recorded.
    ASSERT_NE (altBase, nullptr);
    EXPECT_GE (altSize, 65536u);
    EXPECT_GE ((long) altSize, sysconf (_SC_SIGSTKSZ));
    EXPECT_TRUE (guard.found);
    // No read, write or execute permission: touching the guard faults instead of overwriting
    // whatever lies below.
    EXPECT_EQ (guard.perms.substr (0, 3), "---");
    EXPECT_EQ (body.perms.substr (0, 2), "rw");
    EXPECT_EQ (again.ss_sp, altBase);
    // The thread is gone and so is its stack.
    const MapsEntry guardAfter = mappingAt ((char*) altBase - page);
    // The address may have been mapped again for something else by now, so a mapping with other
    // permissions passes too.
    EXPECT_FALSE (guardAfter.found && guardAfter.perms == guard.perms);
}

TEST (CrashAltStack, LeavesAStackThatAThreadAlreadyHas)
{
    std::thread ([] {
        // Static, so the memory stays valid independently of the thread's own stack.
        static char own[65536];
        stack_t mine {};
        mine.ss_sp = own;
        mine.ss_size = sizeof (own);
        ASSERT_EQ (sigaltstack (&mine, nullptr), 0);

        // Must come after the thread has set its own stack, as the point is that an existing one
        // is left in place.
        CrashHandler::guaranteeOnThisThread();

        stack_t st {};
        ASSERT_EQ (sigaltstack (nullptr, &st), 0);
        EXPECT_EQ (st.ss_sp, (void*) own);

        // Takes the stack out of use again before the thread ends.
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        sigaltstack (&off, nullptr);
    }).join();
}
