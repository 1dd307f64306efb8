// Crash handling in a process that really dies: the probe installs the handler
// as the worker does, in a private HOME, and crashes in the way it is told.
// The tests read the report line by line and check the minidump with
// Breakpad's own minidump_stackwalk and minidump_dump.

#include "e2e/crash/CrashTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <set>

using namespace tes::crashtest;

namespace
{
// The tests compare this text verbatim with the module path in the report, so the definition must
// have the form in which the loader names the executable.
const std::string kProbe = TES_CRASH_PROBE_PATH;
// The context runProbe passes when a test sets none. It comes back in the report as "context="
// plus exactly this text.
const std::string kContext = "Probe Synth | Probe Maker | VST3";
const std::string kSymbolsLine =
    "symbols: dladdr (exported names only, mangled - c++filt) - the module + rva are the truth: addr2line -Cfie <module> <rva>";
const std::string kMinidumpLine =
    "minidump: this report's name with .dmp (Breakpad - every thread, the module list with build ids)";

#ifdef TES_MINIDUMP_STACKWALK
// A constant rather than an #ifdef in each test: the minidump checks are compiled in both builds,
// and a plain if skips them at run time.
constexpr bool kHaveMinidumps = true;
const std::string kStackwalk = TES_MINIDUMP_STACKWALK;
const std::string kMinidumpDump = TES_MINIDUMP_DUMP;
#else
constexpr bool kHaveMinidumps = false;
// Defined here too because the tests name both tool paths in code that is compiled either way.
// Each use comes after a kHaveMinidumps check that has already left the test or the loop row.
const std::string kStackwalk;
const std::string kMinidumpDump;
#endif

// Starts the probe in one crash mode and waits for its result. HOME is overwritten whatever the
// caller passed, so the logs land in the private home. The context is filled in only when its key
// is missing: a caller that passes the key with an empty value keeps it.
RunResult runProbe (const PrivateHome& home, const std::string& mode, std::map<std::string, std::string> env = {})
{
    env["HOME"] = home.path().string();
    if (env.find ("TES_PROBE_CONTEXT") == env.end())
        env["TES_PROBE_CONTEXT"] = kContext;
    return runProcess ({ kProbe, mode }, env);
}

std::string upperHex (std::string s)
{
    for (auto& c : s)
        c = (char) std::toupper ((unsigned char) c);
    return s;
}

// The report prints offsets in upper case and minidump_stackwalk in lower case, so one side is
// converted before comparing. The cast to unsigned char matters because tolower is undefined for
// negative values other than EOF.
std::string lowerHex (std::string s)
{
    for (auto& c : s)
        c = (char) std::tolower ((unsigned char) c);
    return s;
}

// One parsed stack line. The numbers stay text, so a test compares exactly what was printed.
// address keeps its 0x, while symbolOffset and rva hold only the digits after it.
struct Frame
{
    int index = -1;
    std::string address, module, symbol, symbolOffset, rva;
};

// The parts of a report, split at its fixed headings.
struct Report
{
    // The blank line that separates these lines from the heading is required by parseReport and
    // then dropped, so the size counts real lines.
    std::vector<std::string> head;    // the lines before the stack heading
    std::vector<Frame> frames;
    std::vector<std::string> modules; // "0x... path"
    // Starts with the blank line that ended the module list. A report with a minidump line
    // therefore has two entries here, the text being the second; one that ends with its last
    // module has none.
    std::vector<std::string> tail;    // what follows the module list
    // Set as the last step of parseReport. While it is false the other members may be filled in
    // part, so tests check it before they read them.
    bool wellFormed = false;

    // Returns what follows "key=" in the first head line that starts with it. A missing key and a
    // key with nothing after the equals sign both give an empty string, so a test that cares about
    // the difference must look at the lines.
    std::string field (const std::string& key) const
    {
        for (const auto& l : head)
            if (l.rfind (key + "=", 0) == 0)
                return l.substr (key.size() + 1);
        return {};
    }
};

// Walks the lines once with a single index: head, stack, modules, tail. Each part starts where the
// one before stopped, and the first line that does not fit returns the report with wellFormed
// still false. The heading is a parameter because crash reports and self-reports word it
// differently.
Report parseReport (const std::string& text, const std::string& stackHeading)
{
    Report r;
    const auto lines = splitLines (text);
    // Example: "  #01 0x55d0 /opt/probe!main+0x1A rva=0x11C9" gives index 01, address 0x55d0,
    // module /opt/probe, symbol main, offset 1A and rva 11C9. The module group is greedy, so a
    // path that itself contains "!" is split at the last one that fits.
    const std::regex frameLine (R"(^  #(\d\d) (0x[0-9a-f]+) (.+)!(.+)\+0x([0-9A-F]+) rva=0x([0-9A-F]+)$)");
    size_t i = 0;
    for (; i < lines.size() && lines[i] != stackHeading; ++i)
        r.head.push_back (lines[i]);
    // The heading must exist and a blank line must stand right before it. Testing for an empty
    // head first keeps back() valid when the heading is the first line.
    if (i == lines.size() || r.head.empty() || r.head.back() != "")
        return r;
    r.head.pop_back();
    // The first ++i steps over the heading. The loop stops at the blank line after the frames, or
    // at the end of the text, which the check for "modules:" then rejects.
    for (++i; i < lines.size() && lines[i] != ""; ++i)
    {
        std::smatch m;
        // The note of a stack that could not be walked closes the frame list.
        if (lines[i] == "  (not walked further: reading the stack from the fault faulted)" && i + 1 < lines.size()
            && lines[i + 1] == "")
            continue;
        // The note about an unwalkable stack is accepted only directly before the blank line.
        // Anywhere else it reaches this match and makes the report malformed, as any other stray
        // line does.
        if (! std::regex_match (lines[i], m, frameLine))
            return r;
        // atoi reads decimal, so "08" becomes 8 and is not taken for an octal number.
        r.frames.push_back ({ std::atoi (m[1].str().c_str()), m[2], m[3], m[4], m[5], m[6] });
    }
    // Here i is at the blank line or past the end. The size test covers both the missing heading
    // and the missing blank line before lines[i + 1] is read.
    if (i + 1 >= lines.size() || lines[i + 1] != "modules:")
        return r;
    // Skips the blank line and the "modules:" heading. Unlike the stack, this list may end with
    // the text itself, which is the normal case without a minidump line.
    for (i += 2; i < lines.size() && lines[i] != ""; ++i)
    {
        if (lines[i].rfind ("  0x", 0) != 0)
            return r;
        // Removes the two spaces of indent, so an entry starts at its address and the first space
        // in it separates address and path.
        r.modules.push_back (lines[i].substr (2));
    }
    // Starts at the blank line itself, not after it.
    for (; i < lines.size(); ++i)
        r.tail.push_back (lines[i]);
    r.wellFormed = true;
    return r;
}

// A plain substring search. Callers that mean a whole path put a space before it, which ties the
// match to the start of the path behind the address.
bool listsModule (const Report& r, const std::string& pathPart)
{
    return std::any_of (r.modules.begin(), r.modules.end(),
                        [&] (const std::string& m) { return m.find (pathPart) != std::string::npos; });
}

// Cuts at the first space, which ends the address, so a path with spaces in it stays whole:
// "0x7f00 /my libs/a.so" gives "/my libs/a.so". Returns an empty string when no entry matches.
std::string pathOfModule (const Report& r, const std::string& pathPart)
{
    for (const auto& m : r.modules)
        if (m.find (pathPart) != std::string::npos)
            return m.substr (m.find (' ') + 1);
    return {};
}

// Finds a module row of the stackwalk output by its name in field 1. Rows with fewer than 8 fields
// are passed over because callers read up to field 7. The pointer leads into s and is valid only
// while s lives; null means not found.
const std::vector<std::string>* moduleLine (const Stackwalk& s, const std::string& name)
{
    for (const auto& m : s.modules)
        if (m.size() >= 8 && m[1] == name)
            return &m;
    return nullptr;
}
} // namespace

//==============================================================================
TEST (CrashReport, NullWriteIsReportedLineByLineAndTheMinidumpAgrees)
{
    PrivateHome home ("crash");
    const RunResult run = runProbe (home, "null-write");
    ASSERT_TRUE (run.started);
    ASSERT_FALSE (run.timedOut) << run.err;

    const auto reports = home.logFiles ("crash_worker", ".txt");
    ASSERT_EQ (reports.size(), 1u) << run.err;
    const fs::path report = reports[0];
    EXPECT_TRUE (std::regex_match (report.filename().string(),
                                   std::regex (R"(crash_worker_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt)")))
        << report;
    // Compared as a whole, so any further output on stderr fails the test, not just a missing
    // announcement.
    EXPECT_EQ (run.err, "Tessivar crashed (hard crash) - report: " + report.string() + "\n");

    // Thread ids as the probe itself gives them: one for the thread that crashes and three for the
    // others. They are the independent source against which both the report and the dump are
    // checked.
    const auto crasher = run.values ("crasher");
    const auto idle = run.values ("tid");
    ASSERT_EQ (crasher.size(), 1u);
    ASSERT_EQ (idle.size(), 3u);

    const Report r = parseReport (readFile (report), "stack (faulting thread):");
    ASSERT_TRUE (r.wellFormed) << readFile (report);

    const auto logs = home.logFiles ("Tessivar_", ".log");
    ASSERT_EQ (logs.size(), 1u);

    // The count is asserted first because the checks below read the lines by fixed position.
    ASSERT_EQ (r.head.size(), 7u) << readFile (report);
    EXPECT_EQ (r.head[0], "Tessivar crash report (crash_worker)");
    EXPECT_EQ (r.head[1], "context=" + kContext);
    EXPECT_EQ (r.head[2], "log=" + logs[0].filename().string());
    EXPECT_EQ (r.head[3], "thread=" + crasher[0]);
    std::smatch sig;
    ASSERT_TRUE (std::regex_match (r.head[4], sig,
                                   std::regex (R"(signal=SIGSEGV \(11\) code=1 \(address not mapped\) address=(0x[0-9a-f]+) fault=\(nil\))")))
        << r.head[4];
    // address= is where the code was executing, fault= is the memory it touched. A write through
    // null therefore shows a real address and a nil fault.
    const std::string pc = sig[1];
    std::smatch where;
    ASSERT_TRUE (std::regex_match (r.head[5], where, std::regex (R"(faulting module=(.+) \(\+0x([0-9A-F]+)\))"))) << r.head[5];
    EXPECT_EQ (where[1].str(), kProbe);
    // The offset inside the module does not change with the load address, so it can be compared
    // with the rva of frame 0 and later with the offset found by minidump_stackwalk.
    const std::string faultOffset = where[2];
    EXPECT_EQ (r.head[6], kSymbolsLine);

    // Frame 0 is the faulting instruction itself, then its caller.
    ASSERT_GE (r.frames.size(), 3u);
    for (size_t i = 0; i < r.frames.size(); ++i)
        EXPECT_EQ (r.frames[i].index, (int) i);
    EXPECT_EQ (r.frames[0].address, pc);
    EXPECT_EQ (r.frames[0].module, kProbe);
    EXPECT_EQ (r.frames[0].symbol, "tes_probe_null_write");
    EXPECT_EQ (r.frames[0].rva, faultOffset);
    EXPECT_EQ (r.frames[1].symbol, "main");

    // The leading space makes the path start right after the address, so a longer path that merely
    // ends in the probe's path does not count.
    EXPECT_TRUE (listsModule (r, " " + kProbe)) << r.modules.size();
    EXPECT_TRUE (listsModule (r, "libc.so.6"));
    // A set drops equal entries, so the two sizes agree only when no address and path pair occurs
    // twice.
    EXPECT_EQ (std::set<std::string> (r.modules.begin(), r.modules.end()).size(), r.modules.size()) << "a module listed twice";

    if (! kHaveMinidumps)
    {
        EXPECT_TRUE (r.tail.empty());
        return;
    }
    // One blank line, then the minidump line.
    ASSERT_EQ (r.tail.size(), 2u);
    EXPECT_EQ (r.tail[1], kMinidumpLine);

    // The process ends through the minidump writer, by the signal itself.
    EXPECT_EQ (run.termSignal(), SIGSEGV) << run.status;

    // The empty prefix puts no condition on the name, so a dump written under another name is
    // counted here and then fails the comparison with the report's name.
    const auto dumps = home.logFiles ("", ".dmp");
    ASSERT_EQ (dumps.size(), 1u);
    EXPECT_EQ (dumps[0], fs::path (report).replace_extension (".dmp"));

    const Stackwalk walk = stackwalk (kStackwalk, dumps[0]);
    ASSERT_EQ (walk.run.exitCode(), 0) << walk.run.err;
    // The dump has to tell the same story as the report: SEGV_MAPERR is the report's "address not
    // mapped", and crash address 0x0 its nil fault.
    EXPECT_EQ (walk.crashReason, "SIGSEGV /SEGV_MAPERR");
    EXPECT_EQ (walk.crashAddress, "0x0");
    ASSERT_TRUE (walk.frames.count (walk.crashThread));
    const auto& top = walk.frames.at (walk.crashThread).front();
    EXPECT_EQ (top[2], "tes_crash_probe");
    // The last field of a stack row is the offset. A report offset of 1A2B must appear here as
    // 0x1a2b.
    EXPECT_EQ (top.back(), "0x" + lowerHex (faultOffset));

    // Every thread is in the dump, and the crashing one is the report's.
    const DumpListing listing = dumpListing (kMinidumpDump, dumps[0]);
    // Two tools read the same dump: the count in its header, the ids listed by minidump_dump and
    // the stacks walked by minidump_stackwalk must agree.
    EXPECT_EQ (listing.threadCount, (int) walk.frames.size());
    EXPECT_EQ (listing.threadCount, (int) listing.threadIds.size());
    EXPECT_EQ (listing.exceptionThreadId, std::stol (crasher[0]));
    // crashThread is a position in the dump's thread list, not a thread id. It is checked against
    // the size before it is used as an index, and the id found there must be the crasher's.
    ASSERT_LT (walk.crashThread, (int) listing.threadIds.size());
    EXPECT_EQ (listing.threadIds[(size_t) walk.crashThread], std::stol (crasher[0]));
    for (const auto& t : idle)
        EXPECT_NE (std::find (listing.threadIds.begin(), listing.threadIds.end(), std::stol (t)), listing.threadIds.end())
            << "thread " << t << " missing from the dump";

    // The module list carries the executable and libc with their build ids.
    const auto* exe = moduleLine (walk, "tes_crash_probe");
    ASSERT_NE (exe, nullptr);
    // Field 4 is the module's id in Breakpad's form. It is computed again from the ELF file's
    // build id, because symbols are looked up by this id and a wrong one would find none.
    EXPECT_EQ ((*exe)[4], breakpadModuleId (elfBuildId (kProbe)));
    // Field 7 marks the main module, which must be the executable.
    EXPECT_EQ ((*exe)[7], "1");
    const auto* libc = moduleLine (walk, "libc.so.6");
    ASSERT_NE (libc, nullptr);
    // Takes the path from the report so that the build id is read from the very libc the crashed
    // process had mapped.
    const std::string libcPath = pathOfModule (r, "libc.so.6");
    ASSERT_FALSE (libcPath.empty());
    EXPECT_EQ ((*libc)[4], breakpadModuleId (elfBuildId (libcPath)));
    EXPECT_NE ((*libc)[4], std::string (33, '0'));
}

//==============================================================================
namespace
{
// One row of the crash table. The process's end, the report's wording and the dump's reason are
// separate columns because they do not follow from each other: an escaped exception ends by
// SIGABRT but leaves a self-report with its own title and stack heading.
struct CrashKind
{
    const char* mode;
    const char* namePattern;   // regex of the report's file name
    int signal;                // the signal the process ends by
    const char* firstLine;
    // Each pattern has to cover a whole line, so stack patterns include the two leading spaces and
    // those that ignore the rest end in ".*". The order of the lines is not checked.
    std::vector<const char*> lines; // regexes, each must match one report line
    const char* stackHeading;
    const char* boxKind;
    const char* dumpReason;    // start of minidump_stackwalk's crash reason
};

const char* const kStamp = R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)";

// Builds the file name pattern from the part between prefix and time stamp: "_abort_" accepts
// crash_worker_abort_, the stamp and .txt. The caller matches the full name, so an added suffix is
// refused.
std::string named (const char* middle)
{
    return std::string ("crash_worker") + middle + kStamp + "\\.txt";
}

std::vector<CrashKind> crashKinds()
{
    // The stack overflow row accepts code 1 or 2, since the page below the stack may be unmapped
    // or mapped without access. It also asks for frame 63, which shows that the walk goes deep
    // into the recursion instead of stopping after a few frames.
    return {
        { "null-call", "_", SIGSEGV, "Tessivar crash report (crash_worker)",
          { R"(signal=SIGSEGV \(11\) code=1 \(address not mapped\) address=\(nil\) fault=\(nil\))",
            R"(faulting module=<none> \(pc 0: a call through a null function pointer\?\))" },
          "stack (faulting thread):", "hard crash", "SIGSEGV" },
        { "abort", "_abort_", SIGABRT, "Tessivar crash report (crash_worker)",
          { R"(signal=SIGABRT \(6\) code=-6 \(abort\(\)\) address=0x[0-9a-f]+ fault=0x[0-9a-f]+)",
            R"(faulting module=.*libc\.so\.6 \(\+0x[0-9A-F]+\))",
            R"(  #\d\d 0x[0-9a-f]+ .*libc\.so\.6!abort\+0x[0-9A-F]+ rva=0x[0-9A-F]+)" },
          "stack (faulting thread):", "abort", "SIGABRT" },
        { "divide", "_", SIGFPE, "Tessivar crash report (crash_worker)",
          { R"(signal=SIGFPE \(8\) code=1 \(integer divide by zero\) address=0x[0-9a-f]+ fault=0x[0-9a-f]+)",
            R"(  #00 0x[0-9a-f]+ .*tes_crash_probe!tes_probe_divide\+0x[0-9A-F]+ rva=0x[0-9A-F]+)" },
          "stack (faulting thread):", "hard crash", "SIGFPE" },
        { "trap", "_", SIGILL, "Tessivar crash report (crash_worker)",
          { R"(signal=SIGILL \(4\) code=2 \(illegal instruction\) address=0x[0-9a-f]+ fault=0x[0-9a-f]+)" },
          "stack (faulting thread):", "hard crash", "SIGILL" },
        // Reported from the main thread's alternate stack.
        { "stack-overflow", "_", SIGSEGV, "Tessivar crash report (crash_worker)",
          { R"(signal=SIGSEGV \(11\) code=[12] \(.+\) address=0x[0-9a-f]+ fault=0x[0-9a-f]+)",
            R"(  #00 0x[0-9a-f]+ .*tes_crash_probe!tes_probe_recurse\+0x[0-9A-F]+ rva=0x[0-9A-F]+)",
            R"(  #63 .*!tes_probe_recurse\+.*)" },
          "stack (faulting thread):", "hard crash", "SIGSEGV" },
        // The stack cannot be walked from the fault: the report keeps what is
        // known instead of being left empty by a fault inside the handler.
        { "unwalkable-stack", "_", SIGSEGV, "Tessivar crash report (crash_worker)",
          { R"(signal=SIGSEGV \(11\) code=1 \(address not mapped\) address=0x[0-9a-f]+ fault=\(nil\))",
            R"(  #00 0x[0-9a-f]+ .*tes_crash_probe!tes_probe_unwalkable_stack\+0x[0-9A-F]+ rva=0x[0-9A-F]+)",
            R"(  \(not walked further: reading the stack from the fault faulted\))" },
          "stack (faulting thread):", "hard crash", "SIGSEGV" },
        // glibc aborts from inside free() with its arena lock held by the very
        // thread that reports: any allocation on the crash path would hang.
        { "heap-corrupt", "_abort_", SIGABRT, "Tessivar crash report (crash_worker)",
          { R"(signal=SIGABRT \(6\) code=-6 \(abort\(\)\) .*)" },
          "stack (faulting thread):", "abort", "SIGABRT" },
        { "malloc-busy", "_", SIGSEGV, "Tessivar crash report (crash_worker)",
          { R"(signal=SIGSEGV \(11\) code=1 \(address not mapped\) .*)",
            R"(  #00 0x[0-9a-f]+ .*!tes_probe_null_write\+.*)" },
          "stack (faulting thread):", "hard crash", "SIGSEGV" },
        { "two-threads", "_", SIGSEGV, "Tessivar crash report (crash_worker)",
          { R"(signal=SIGSEGV \(11\) code=1 \(address not mapped\) .*)" },
          "stack (faulting thread):", "hard crash", "SIGSEGV" },
        // A second fault while the first one's minidump is being written
        // must not start a second dump beside it (nor hang the process).
        { "fault-during-dump", "_", SIGSEGV, "Tessivar crash report (crash_worker)",
          { R"(signal=SIGSEGV \(11\) code=1 \(address not mapped\) .*)" },
          "stack (faulting thread):", "hard crash", "SIGSEGV" },
        // The SIGABRT that follows the self-report writes no second report
        // and the dump takes the self-report's name.
        { "throw-noexcept", "_terminate_", SIGABRT, "Tessivar self-report (crash_worker / terminate)",
          { R"(message=std::terminate \(unhandled exception / noexcept violation\): std::runtime_error - what=probe what-text)",
            R"(  #\d\d 0x[0-9a-f]+ .*tes_crash_probe!_Z15escapesNoexceptPFvvE\+.*)" },
          "stack (reporting thread):", "terminate", "SIGABRT" },
        { "throw-not-std", "_terminate_", SIGABRT, "Tessivar self-report (crash_worker / terminate)",
          { R"(message=std::terminate \(unhandled exception / noexcept violation\): \(anonymous namespace\)::NotStd)" },
          "stack (reporting thread):", "terminate", "SIGABRT" },
    };
}
} // namespace

TEST (CrashReport, EveryCrashKindLeavesOneReportAndItsMinidump)
{
    for (const auto& kind : crashKinds())
    {
        SCOPED_TRACE (kind.mode);
        // Under AddressSanitizer a runaway recursion ends through its own
        // stack checks, a trap leaves the dump under Breakpad's name, and the
        // allocator rows test glibc's allocator, which it replaces; the plain
        // build covers them.
        const std::string mode = kind.mode;
        // Only the presence of the variable counts, not its value.
        if (std::getenv ("TES_SANITIZED") != nullptr
            && (mode == "stack-overflow" || mode == "unwalkable-stack" || mode == "trap" || mode == "heap-corrupt" || mode == "malloc-busy"))
            continue;
        // A fresh home for each row, so the counts of reports and dumps below belong to this crash
        // alone.
        PrivateHome home ("crash");
        const RunResult run = runProbe (home, kind.mode);
        ASSERT_TRUE (run.started);
        // A failed ASSERT leaves the whole test, so the rows after a hanging one are not run.
        ASSERT_FALSE (run.timedOut) << "the crash path hung\n" << run.err;

        // The prefix is kept short on purpose of the count: a second report with another kind in
        // its name is found too. The exact name is checked afterwards.
        const auto reports = home.logFiles ("crash_", ".txt");
        ASSERT_EQ (reports.size(), 1u) << run.err;
        const std::string name = reports[0].filename().string();
        EXPECT_TRUE (std::regex_match (name, std::regex (named (kind.namePattern)))) << name;
        // Searched for instead of compared whole, because other text may share stderr in these
        // modes: glibc prints its own message when it finds a corrupt heap.
        EXPECT_NE (run.err.find ("Tessivar crashed (" + std::string (kind.boxKind) + ") - report: " + reports[0].string() + "\n"),
                   std::string::npos)
            << run.err;
        // Two reports racing for one file name would still leave one file:
        // every report announces itself once on stderr.
        size_t announced = 0;
        for (size_t at = run.err.find ("Tessivar crashed ("); at != std::string::npos; at = run.err.find ("Tessivar crashed (", at + 1))
            ++announced;
        EXPECT_EQ (announced, 1u) << run.err;

        const std::string text = readFile (reports[0]);
        const Report r = parseReport (text, kind.stackHeading);
        ASSERT_TRUE (r.wellFormed) << text;
        // parseReport also accepts a report whose only line before the heading is the blank one.
        // That leaves the head empty, and head[0] must not be read then.
        ASSERT_FALSE (r.head.empty());
        EXPECT_EQ (r.head[0], kind.firstLine);
        EXPECT_EQ (r.field ("context"), kContext);
        // Searched for because its position depends on the kind of report, unlike in the
        // null-write test with its fixed seven lines.
        EXPECT_NE (std::find (r.head.begin(), r.head.end(), kSymbolsLine), r.head.end());
        const auto lines = splitLines (text);
        for (const char* pattern : kind.lines)
        {
            const std::regex re (pattern);
            EXPECT_TRUE (std::any_of (lines.begin(), lines.end(),
                                      [&] (const std::string& l) { return std::regex_match (l, re); }))
                << "no line matches " << pattern << "\n" << text;
        }
        for (const auto& f : r.frames)
            EXPECT_NE (f.address, "(nil)");

        // The reporting thread: the one that crashed (either of two).
        const std::string thread = r.field ("thread");
        const auto candidates = std::string (kind.mode) == "two-threads" ? run.values ("tid") : run.values ("crasher");
        EXPECT_NE (std::find (candidates.begin(), candidates.end(), thread), candidates.end()) << thread;

        // Moves on to the next row rather than ending the test, so the report checks still run for
        // each kind in a build without the tools.
        if (! kHaveMinidumps)
            continue;

        EXPECT_EQ (run.termSignal(), kind.signal) << run.status;
        ASSERT_FALSE (r.tail.empty());
        EXPECT_EQ (r.tail.back(), kMinidumpLine);

        const auto dumps = home.logFiles ("", ".dmp");
        ASSERT_EQ (dumps.size(), 1u);
        EXPECT_EQ (dumps[0], fs::path (reports[0]).replace_extension (".dmp"));

        const Stackwalk walk = stackwalk (kStackwalk, dumps[0]);
        EXPECT_EQ (walk.run.exitCode(), 0) << walk.run.err;
        // Only the start is compared, since the tool adds the signal's code after the name, as in
        // "SIGSEGV /SEGV_MAPERR".
        EXPECT_EQ (walk.crashReason.rfind (kind.dumpReason, 0), 0u) << walk.crashReason;
        const DumpListing listing = dumpListing (kMinidumpDump, dumps[0]);
        // Report and dump are written by separate code, so this shows that both blame the same
        // thread.
        EXPECT_EQ (std::to_string (listing.exceptionThreadId), thread);
        EXPECT_EQ (listing.threadCount, (int) walk.frames.size());
    }
}

//==============================================================================
TEST (CrashReport, WithoutTheMinidumpWriterTheProcessExitsWith128PlusTheSignal)
{
    struct Case
    {
        const char* mode;
        // In "crash_worker_2" the digit is the first of the year. It accepts a name where the time
        // stamp follows at once and refuses one with a kind such as abort in between.
        const char* reportPrefix;
        // The usual shell convention for death by signal: 128 + 11 gives 139 for SIGSEGV, 128 + 6
        // gives 134 for SIGABRT.
        int status;
    };
    const Case cases[] = {
        { "null-write", "crash_worker_2", 128 + SIGSEGV },
        { "abort", "crash_worker_abort_", 128 + SIGABRT },
        { "throw-noexcept", "crash_worker_terminate_", 128 + SIGABRT },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        PrivateHome home ("crash");
        // Set but empty still counts as set.
        const RunResult run = runProbe (home, c.mode, { { "TES_NO_MINIDUMP", "" } });
        ASSERT_FALSE (run.timedOut);
        // A normal exit, in contrast to the runs with a minidump, which end by the signal itself.
        EXPECT_TRUE (run.exited()) << run.status;
        EXPECT_EQ (run.exitCode(), c.status);

        const auto reports = home.logFiles ("crash_", ".txt");
        ASSERT_EQ (reports.size(), 1u);
        EXPECT_EQ (reports[0].filename().string().rfind (c.reportPrefix, 0), 0u) << reports[0];
        const std::string text = readFile (reports[0]);
        // The report must not point to a dump that was never written, so the line and the file are
        // both expected to be absent.
        EXPECT_EQ (text.find ("minidump:"), std::string::npos) << text;
        EXPECT_TRUE (home.logFiles ("", ".dmp").empty());
        EXPECT_TRUE (parseReport (text, text.find ("self-report") != std::string::npos ? "stack (reporting thread):"
                                                                                      : "stack (faulting thread):")
                         .wellFormed)
            << text;
    }
}

TEST (CrashReport, HarnessPrefixOnlyWhenTheVariableIsExactlyOne)
{
    struct Case
    {
        const char* value; // null: unset
        const char* prefix;
    };
    // "true" and "01" are there to fail a looser test of the variable, one that takes any
    // non-empty text or compares the value as a number.
    const Case cases[] = {
        { "1", "crash_worker_harness" },
        { "true", "crash_worker" },
        { "01", "crash_worker" },
        { "", "crash_worker" },
        { nullptr, "crash_worker" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value != nullptr ? c.value : "(unset)");
        PrivateHome home ("crash");
        std::map<std::string, std::string> env { { "TES_NO_MINIDUMP", "1" } };
        // The null row leaves the key out altogether, which differs from the row that sets it to
        // an empty value. A null pointer could not be assigned to the string anyway.
        if (c.value != nullptr)
            env["TES_HARNESS_RUN"] = c.value;
        const RunResult run = runProbe (home, "null-write", env);
        ASSERT_FALSE (run.timedOut);

        const auto reports = home.logFiles ("crash_", ".txt");
        ASSERT_EQ (reports.size(), 1u);
        // The stamp has to follow the prefix directly, so the plain prefix does not accept a
        // harness report: after "crash_worker_" a digit is required.
        EXPECT_TRUE (std::regex_match (reports[0].filename().string(),
                                       std::regex (std::string (c.prefix) + "_" + kStamp + "\\.txt")))
            << reports[0];
        const auto lines = splitLines (readFile (reports[0]));
        ASSERT_FALSE (lines.empty());
        EXPECT_EQ (lines[0], "Tessivar crash report (" + std::string (c.prefix) + ")");
    }
}

TEST (CrashReport, NoContextLineBeforeAPluginIsNamed)
{
    PrivateHome home ("crash");
    // The context key is passed with an empty value so that runProbe does not put its default
    // there.
    const RunResult run = runProbe (home, "null-write", { { "TES_PROBE_CONTEXT", "" }, { "TES_NO_MINIDUMP", "1" } });
    ASSERT_FALSE (run.timedOut);
    const auto reports = home.logFiles ("crash_", ".txt");
    ASSERT_EQ (reports.size(), 1u);
    const Report r = parseReport (readFile (reports[0]), "stack (faulting thread):");
    ASSERT_TRUE (r.wellFormed);
    ASSERT_GE (r.head.size(), 2u);
    // The log line moves up to the place where the context line stands otherwise. This check is
    // needed beside the one on field(), which gives an empty string for an empty context line as
    // well.
    EXPECT_EQ (r.head[1].rfind ("log=Tessivar_", 0), 0u) << r.head[1];
    EXPECT_EQ (r.field ("context"), "");
}

TEST (CrashReport, AnotherWorkersReportOfTheSameSecondIsKept)
{
    PrivateHome home ("crash");
    // Created here because the earlier reports are written before the probe runs, and an ofstream
    // does not create missing folders.
    fs::create_directories (home.logDir());
    // Reports (and dumps) as a worker that crashed in the same second left them.
    std::set<std::string> earlier;
    const std::time_t now = std::time (nullptr);
    // Takes 22 consecutive seconds, from one before now to 20 after, with two files each.
    // Whichever of them the probe crashes in, its normal name is already in use.
    for (std::time_t t = now - 1; t <= now + 20; ++t)
    {
        std::tm local {};
        // Local time in the format of the report names. With another zone or format the names
        // would not collide and the test would check nothing.
        localtime_r (&t, &local);
        char stamp[64];
        std::strftime (stamp, sizeof (stamp), "%Y-%m-%d_%H-%M-%S", &local);
        for (const char* ext : { ".txt", ".dmp" })
        {
            const std::string name = std::string ("crash_worker_") + stamp + ext;
            // The temporary stream is closed at the end of the statement, so the content is on
            // disk before the probe starts. Each file holds its own name, which reveals both an
            // overwritten and an exchanged file.
            std::ofstream (home.logDir() / name) << "earlier " << name;
            earlier.insert (name);
        }
    }

    const RunResult run = runProbe (home, "null-write");
    ASSERT_FALSE (run.timedOut);
    const auto pid = run.values ("pid");
    ASSERT_EQ (pid.size(), 1u);

    for (const auto& name : earlier)
        EXPECT_EQ (readFile (home.logDir() / name), "earlier " + name);

    // What remains after removing the names written above must be the probe's own report.
    std::vector<fs::path> mine;
    for (const auto& p : home.logFiles ("crash_worker_", ".txt"))
        if (earlier.count (p.filename().string()) == 0)
            mine.push_back (p);
    ASSERT_EQ (mine.size(), 1u);
    // When the name is taken, the process id is added after the stamp: for pid 4711 the name ends
    // in _4711.txt.
    EXPECT_TRUE (std::regex_match (mine[0].filename().string(),
                                   std::regex (std::string ("crash_worker_") + kStamp + "_" + pid[0] + "\\.txt")))
        << mine[0];
    EXPECT_EQ (splitLines (readFile (mine[0])).front(), "Tessivar crash report (crash_worker)");
    EXPECT_NE (run.err.find ("report: " + mine[0].string() + "\n"), std::string::npos) << run.err;
    // The dump takes over the report's changed name, suffix included, so the pair still belongs
    // together.
    if (kHaveMinidumps)
        EXPECT_TRUE (fs::exists (fs::path (mine[0]).replace_extension (".dmp")));
}
