// Crashes through the real worker: SimulateCrash faults on its connection
// thread, and plugins crash in their audio (a null write, and a stack
// overflow, which can only be reported from an alternate signal stack of the
// connection thread). The coordinator sees the process end while the log
// folder holds the report (and, with the minidump writer, its .dmp).

#include "e2e/crash/CrashTestSupport.h"

#include "coordinator/Protocol.h"
#include "coordinator/WorkerProcess.h"
#include "support/PrivateHome.h"
#include "support/WorkerHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace tes::e2e
{
using namespace tes::coord;
using namespace tes::crashtest;

namespace
{
#ifdef TES_MINIDUMP_STACKWALK
constexpr bool kHaveMinidumps = true;
#else
constexpr bool kHaveMinidumps = false;
#endif

// What is left to check once the worker is gone. status stays empty when the worker did not start,
// the message was not sent or the process did not end in time, so tests assert it first.
struct Crashed
{
    std::optional<ExitStatus> status;
    pid_t pid = -1;
    bool sawLogLine = false;
};

// Starts a worker, asks it to crash and waits for its end. The log line is awaited before the
// exit, and its absence is only recorded, so the exit status is still collected.
Crashed crashWorker (const PrivateHome& home, bool noMinidump)
{
    auto options = workerLaunchOptions (home);
    // Removes what the test run itself may have set: the first variable counts even when empty and
    // would suppress the dump, the second would change the report's name. The first is then set
    // again only on request.
    options.unsetEnvironment.addArray ({ "TES_NO_MINIDUMP", "TES_HARNESS_RUN" });
    if (noMinidump)
        options.environment["TES_NO_MINIDUMP"] = "1";

    Crashed c;
    auto w = startWorker (options);
    if (w == nullptr)
        return c;
    // Taken while the worker is alive, to be compared later with the id of the thread that
    // crashed.
    c.pid = w->pid();
    if (! w->send (encodeSimulateCrash()))
    {
        ADD_FAILURE() << "SimulateCrash not sent: " << w->lastError();
        return c;
    }
    // The worker logs the request (and sends the line home) before it faults.
    c.sawLogLine = w->waitForLog ("DEBUG: simulated crash requested - terminating", 10000).has_value();
    c.status = w->waitForExit (30000);
    return c;
}
} // namespace

TEST (WorkerCrash, SimulateCrashEndsTheWorkerBySignalWithReportAndMinidump)
{
    PrivateHome home ("simcrash");
    const Crashed c = crashWorker (home, false);
    ASSERT_TRUE (c.status) << "the worker still runs 30 s after SimulateCrash";
    if (kHaveMinidumps)
    {
        EXPECT_TRUE (c.status->signalled) << c.status->describe();
        EXPECT_EQ (c.status->value, SIGSEGV) << c.status->describe();
    }
    else
    {
        // 128 + 11, so exit status 139.
        EXPECT_TRUE (c.status->exitedWith (128 + SIGSEGV)) << c.status->describe();
    }
    EXPECT_TRUE (c.sawLogLine);
    // The line is checked on both ways out: sawLogLine shows that it reached the coordinator, this
    // that it was in the log file before the process died.
    EXPECT_NE (readFile (onlyWorkerLog (home)).find ("DEBUG: simulated crash requested - terminating"), std::string::npos);

    const auto reports = home.logFiles ("crash_worker_", ".txt");
    ASSERT_EQ (reports.size(), 1u);
    const std::string text = readFile (reports[0]);
    const auto lines = splitLines (text);
    // Six head lines, as there is no context line, then a blank line, the heading and at least one
    // frame make nine. The fixed positions read below all lie within that.
    ASSERT_GE (lines.size(), 9u) << text;
    EXPECT_EQ (lines[0], "Tessivar crash report (crash_worker)");

    const auto appLogs = home.logFiles ("Tessivar_", ".log");
    ASSERT_EQ (appLogs.size(), 1u);
    EXPECT_EQ (lines[1], "log=" + appLogs[0].filename().string()); // no plugin loaded: no context line

    // The fault happens on JUCE's connection thread, not the main thread.
    ASSERT_EQ (lines[2].rfind ("thread=", 0), 0u) << lines[2];
    // "thread=" has 7 characters; the rest is the thread id.
    const long thread = std::stol (lines[2].substr (7));
    // On Linux the main thread's id equals the process id, so a different number means another
    // thread.
    EXPECT_NE (thread, (long) c.pid);

    EXPECT_TRUE (std::regex_match (lines[3], std::regex (R"(signal=SIGSEGV \(11\) code=1 \(address not mapped\) address=0x[0-9a-f]+ fault=\(nil\))")))
        << lines[3];
    // Only the start is compared, because the offset after "+0x" changes with each build.
    EXPECT_EQ (lines[4].rfind ("faulting module=" + workerPath() + " (+0x", 0), 0u) << lines[4];
    // Frame 0 is in the worker's dispatch code, which the dispatcher's frame calls.
    const auto heading = std::find (lines.begin(), lines.end(), "stack (faulting thread):");
    // Both assertions must come before heading + 1 is read: the first makes sure the heading was
    // found, the second that a line follows it.
    ASSERT_NE (heading, lines.end());
    ASSERT_NE (heading + 1, lines.end());
    EXPECT_EQ ((heading + 1)->rfind ("  #00 0x", 0), 0u) << *(heading + 1);
    EXPECT_NE ((heading + 1)->find (" " + workerPath() + "!"), std::string::npos) << *(heading + 1);
    // The names are mangled, with the length in front: dispatchMessage has 15 letters,
    // handleMessageFromCoordinator 28. Either one is enough, since an optimised build may inline
    // one into the other.
    EXPECT_TRUE (std::any_of (heading, lines.end(), [] (const std::string& l) {
        return l.find ("PluginWorker15dispatchMessage") != std::string::npos
               || l.find ("PluginWorker28handleMessageFromCoordinator") != std::string::npos;
    })) << text;

    const std::string stderrText = readFile (home.path() / "worker-stderr.txt");
    EXPECT_NE (stderrText.find ("Tessivar crashed (hard crash) - report: " + reports[0].string()), std::string::npos)
        << stderrText;

    if (! kHaveMinidumps)
        return;
#ifdef TES_MINIDUMP_STACKWALK
    // This part needs the #ifdef besides the return above, because the tool paths are used here
    // directly as macros that do not exist in the other build.
    const auto dumps = home.logFiles ("", ".dmp");
    ASSERT_EQ (dumps.size(), 1u);
    EXPECT_EQ (dumps[0], fs::path (reports[0]).replace_extension (".dmp"));

    const Stackwalk walk = stackwalk (TES_MINIDUMP_STACKWALK, dumps[0]);
    EXPECT_EQ (walk.run.exitCode(), 0) << walk.run.err;
    EXPECT_EQ (walk.crashReason, "SIGSEGV /SEGV_MAPERR");
    EXPECT_EQ (walk.crashAddress, "0x0");
    ASSERT_TRUE (walk.frames.count (walk.crashThread));
    EXPECT_EQ (walk.frames.at (walk.crashThread).front()[2], "TessivarPluginHost");

    const DumpListing listing = dumpListing (TES_MINIDUMP_DUMP, dumps[0]);
    EXPECT_EQ (listing.exceptionThreadId, thread);
    EXPECT_GE (listing.threadCount, 3) << "main, connection and watchdog threads at least";

    // Set inside the loop and checked after it, so the test also fails when the executable is
    // missing from the module list and the loop body never runs.
    bool mainModule = false;
    for (const auto& m : walk.modules)
        if (m.size() >= 8 && m[1] == "TessivarPluginHost")
        {
            mainModule = m[7] == "1";
            EXPECT_EQ (m[4], breakpadModuleId (elfBuildId (workerPath())));
        }
    EXPECT_TRUE (mainModule);
#endif
}

TEST (WorkerCrash, SimulateCrashWithoutMinidumpExitsWith139)
{
    PrivateHome home ("simcrash");
    const Crashed c = crashWorker (home, true);
    ASSERT_TRUE (c.status) << "the worker still runs 30 s after SimulateCrash";
    EXPECT_TRUE (c.status->exitedWith (128 + SIGSEGV)) << c.status->describe();
    EXPECT_EQ (home.logFiles ("crash_worker_", ".txt").size(), 1u);
    EXPECT_TRUE (home.logFiles ("", ".dmp").empty());
}

namespace
{
// One plugin crash. The defaults describe the VST fixture; the LV2 row overrides the last three
// because its fixture is a folder and the faulting module lies inside it.
struct AudioCrashCase
{
    const char* name;
    const char* crashSwitch;  // TPF_CRASH
    int signal;
    const char* signalLine;   // regex
    const char* fixture = "TesTestPlugin.so"; // in the fixtures folder
    const char* format = "VST";               // in the crash context
    const char* binary = "";                  // the faulting module, under the fixture's path
};

class PluginAudioCrash : public ::testing::TestWithParam<AudioCrashCase>
{
};

// Goes through the coordinator's normal sequence of load, prepare and process. Load and prepare
// must succeed first, so that the crash is known to come from the audio block.
TEST_P (PluginAudioCrash, LeavesAReportAndAMinidump)
{
    const auto& c = GetParam();
    PrivateHome home ("plugincrash");
    auto options = workerLaunchOptions (home);
    // Without XDG_CONFIG_HOME, configuration falls back to a folder under HOME, which is the
    // private one here.
    options.unsetEnvironment.addArray ({ "TES_NO_MINIDUMP", "TES_HARNESS_RUN", "XDG_CONFIG_HOME" });
    // Set before the launch, since the plugin runs inside the worker and sees that process's
    // environment.
    options.environment["TPF_CRASH"] = c.crashSwitch;
    auto w = startWorker (options);
    ASSERT_TRUE (w);

    // The returned path is used twice: to load the plugin and, further down, as the module the
    // report must blame.
    const auto plugin = home.linkPlugin (std::string (TES_FIXTURES_DIR) + "/" + c.fixture);
    ASSERT_TRUE (w->send (encodeLoadPlugin (plugin)));
    auto loaded = w->waitFor (MsgType::LoadResult, 20000);
    ASSERT_TRUE (loaded && decodeLoadResult (loaded->data)->ok);
    // Block size 64 and 2 channels match the buffer sent below.
    ASSERT_TRUE (w->send (encodePrepare (48000.0, 64, 2)));
    ASSERT_TRUE (w->waitFor (MsgType::PrepareResult, 20000));
    juce::AudioBuffer<float> audio (2, 64);
    // A new AudioBuffer holds undefined samples until it is cleared.
    audio.clear();
    // No answer is awaited: the worker dies while processing this block, so the next thing to wait
    // for is its exit.
    ASSERT_TRUE (w->send (encodeProcessBlock (1, audio)));

    auto status = w->waitForExit (30000);
    ASSERT_TRUE (status) << "the worker still runs 30 s after the crash";
    if (kHaveMinidumps)
    {
        EXPECT_TRUE (status->signalled) << status->describe();
        EXPECT_EQ (status->value, c.signal) << status->describe();
    }
    else
    {
        EXPECT_TRUE (status->exitedWith (128 + c.signal)) << status->describe();
    }

    const auto reports = home.logFiles ("crash_worker_", ".txt");
    ASSERT_EQ (reports.size(), 1u) << "no report: the crash handler never ran";
    const std::string text = readFile (reports[0]);
    const auto lines = splitLines (text);
    // The context shows that the report names the plugin that was loaded, and in which format, and
    // not just the worker.
    EXPECT_NE (std::find (lines.begin(), lines.end(), std::string ("context=TesTestPlugin | Fixture Works | ") + c.format), lines.end())
        << text;
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [&] (const std::string& l) {
        return std::regex_match (l, std::regex (c.signalLine));
    })) << text;
    EXPECT_NE (std::find (lines.begin(), lines.end(), "stack (faulting thread):"), lines.end()) << text;
    // For the LV2 row the expected module is the bundle path plus "/TesTestPlugin.so"; a plain
    // plugin file is itself the module.
    EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [&] (const std::string& l) {
        return l.rfind ("faulting module=" + plugin + c.binary + " (+0x", 0) == 0;
    })) << text;

#ifdef TES_MINIDUMP_STACKWALK
    const auto dumps = home.logFiles ("", ".dmp");
    ASSERT_EQ (dumps.size(), 1u);
    EXPECT_EQ (dumps[0], fs::path (reports[0]).replace_extension (".dmp"));
    const Stackwalk walk = stackwalk (TES_MINIDUMP_STACKWALK, dumps[0]);
    EXPECT_EQ (walk.run.exitCode(), 0) << walk.run.err;
    // The code after the signal is left open, because a stack overflow may hit an unmapped page or
    // one without access.
    EXPECT_EQ (walk.crashReason.rfind ("SIGSEGV", 0), 0u) << walk.crashReason;
#endif
}

// The function at the end turns the name field into the test's suffix, as in
// LeavesAReportAndAMinidump/NullWrite. GoogleTest requires these names to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Crash, PluginAudioCrash, ::testing::Values (
    AudioCrashCase { "NullWrite", "process:segv", SIGSEGV,
                     R"(signal=SIGSEGV \(11\) code=1 \(address not mapped\) address=0x[0-9a-f]+ fault=\(nil\))" },
    AudioCrashCase { "StackOverflow", "process:overflow", SIGSEGV,
                     R"(signal=SIGSEGV \(11\) code=[12] \(.+\) address=0x[0-9a-f]+ fault=0x[0-9a-f]+)" },
    // The LV2 build, loaded by its bundle folder.
    AudioCrashCase { "Lv2NullWrite", "process:segv", SIGSEGV,
                     R"(signal=SIGSEGV \(11\) code=1 \(address not mapped\) address=0x[0-9a-f]+ fault=\(nil\))",
                     "TesTestPlugin.lv2", "LV2", "/TesTestPlugin.so" }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e
