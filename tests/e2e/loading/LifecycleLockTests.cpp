// The cross-process plugin lifecycle lock around load, scan and the unload at
// teardown, held here by this test process exactly as another worker of the
// DAW would hold it; and the per-user "nolock" overrides.

#include "e2e/loading/LoadingSupport.h"

#include <chrono>
#include <thread>

namespace tes::e2e::loading
{
namespace
{
constexpr auto kHold = std::chrono::milliseconds (1000);

struct LockedStepCase
{
    const char* name;
    bool scanStep;
    const char* label;
    const char* firstLine; // the step's first log line, before the lock is taken
};

class LockedStep : public ::testing::TestWithParam<LockedStepCase>
{
};

TEST_P (LockedStep, WaitsForAnotherProcessHoldingTheLock)
{
    const auto& c = GetParam();
    PrivateHome home;
    const auto path = privateLink (home, vst2Plugin(), "TesTestPlugin.so");
    auto w = startLoadingWorker (home);
    ASSERT_TRUE (w);

    HeldLifecycleLock other (home, path);
    ASSERT_TRUE (other.isHeld());
    const auto logsBefore = w->logCount();
    ASSERT_TRUE (w->send (c.scanStep ? encodeScanPlugin (path) : encodeLoadPlugin (path)));
    // The step has begun and is now inside the lock's wait.
    ASSERT_TRUE (w->waitForLog (c.firstLine + path, kReplyTimeoutMs, logsBefore));
    std::this_thread::sleep_for (kHold);
    other.release();

    auto m = w->waitFor (c.scanStep ? MsgType::ScanResult : MsgType::LoadResult, kReplyTimeoutMs);
    ASSERT_TRUE (m);
    if (c.scanStep)
        EXPECT_EQ (decodeScanResult (m->data)->descriptionXmls.size(), 1u);
    else
        EXPECT_TRUE (decodeLoadResult (m->data)->ok);

    const auto all = w->logs();
    const std::vector<juce::String> logs (all.begin() + (std::ptrdiff_t) logsBefore, all.end());
    ASSERT_GE (logs.size(), 2u);
    EXPECT_EQ (logs[0], c.firstLine + path);
    // The report comes at once after the step's first line.
    const double waited = waitedMs (logs[1], c.label);
    EXPECT_GE (waited, 900.0) << logs[1];
    EXPECT_LT (waited, 30000.0) << logs[1];

    if (! c.scanStep)
    {
        // The creation time includes the wait for the lock.
        double took = -1.0;
        for (const auto& l : logs)
            if (creationMs (l) >= 0.0)
                took = creationMs (l);
        EXPECT_GE (took, waited);
    }
}

INSTANTIATE_TEST_SUITE_P (Loading, LockedStep, ::testing::Values (
    LockedStepCase { "Load", false, "load", "loadPlugin: " },
    LockedStepCase { "Scan", true, "scan", "scan: " }),
    [] (const auto& info) { return std::string (info.param.name); });

// Uncontended steps have nothing to report.
TEST (LifecycleLock, FreeLockGivesNoReportLine)
{
    PrivateHome home;
    const auto path = privateLink (home, vst2Plugin(), "TesTestPlugin.so");
    auto w = startLoadingWorker (home);
    ASSERT_TRUE (w);

    const auto scanned = scan (*w, path);
    const auto loaded = load (*w, path);
    EXPECT_TRUE (loadResultOf (loaded).ok);
    for (const auto* reply : { &scanned, &loaded })
        for (const auto& l : reply->logs)
        {
            EXPECT_FALSE (l.startsWith ("load: ")) << l;
            EXPECT_FALSE (l.startsWith ("scan: ") && l.contains ("lifecycle lock")) << l;
        }
}

// A lock whose file cannot be made is not acquired; the step goes on without
// it and says so, at once rather than after the 60 s wait.
TEST (LifecycleLock, LockFileThatCannotBeMadeIsNotAcquired)
{
    PrivateHome home;
    const auto path = privateLink (home, vst2Plugin(), "TesTestPlugin.so");
    const auto folder = tes::sbx::lifecycleLockFolder (std::getenv ("XDG_RUNTIME_DIR"), juce::File (home.settingsDir().string()));
    ASSERT_NE (folder, juce::File());
    const auto lockFile = folder.getChildFile ("TS-plugin-lifecycle-" + juce::String::toHexString ((juce::int64) path.hashCode64()));
    ASSERT_TRUE (lockFile.createDirectory()); // a folder where the lock file belongs
    struct Cleanup
    {
        juce::File f;
        ~Cleanup() { f.deleteRecursively(); }
    } cleanup { lockFile };

    auto w = startLoadingWorker (home);
    ASSERT_TRUE (w);
    const auto scanned = scan (*w, path);
    EXPECT_EQ (scanTextsOf (scanned).size(), 1u);
    EXPECT_TRUE (scanned.logged ("scan: plugin lifecycle lock NOT acquired after timeout - proceeding anyway"));

    const auto loaded = load (*w, path);
    EXPECT_TRUE (loadResultOf (loaded).ok);
    ASSERT_GE (loaded.logs.size(), 2u);
    EXPECT_EQ (loaded.logs[1], "load: plugin lifecycle lock NOT acquired after timeout - proceeding anyway");
    EXPECT_LT (creationMs (loaded.logs[3]), 30000.0);
}

// Teardown destroys the plugin only once it holds the "unload" lock, taken
// under the key of the plugin it holds: a later load that failed (here of a
// file no format takes) leaves the loaded plugin, and its key, in place.
TEST (LifecycleLock, UnloadAtTeardownWaitsForTheLock)
{
    for (const bool failedLoadFirst : { false, true })
    {
        SCOPED_TRACE (failedLoadFirst ? "after a failed load of another file" : "the loaded plugin only");
        PrivateHome home;
        const auto events = home.path() / "events.txt";
        const auto path = privateLink (home, vst2Plugin(), "TesTestPlugin.so");
        auto w = startLoadingWorker (home, { { "TPF_LOG", events.string() } });
        ASSERT_TRUE (w);
        ASSERT_TRUE (loadResultOf (load (*w, path)).ok);
        if (failedLoadFirst)
        {
            const auto junk = home.path() / "NotAPlugin.so";
            writeTextFile (junk, "no plugin in here\n");
            ASSERT_FALSE (loadResultOf (load (*w, juce::String (junk.string()))).ok);
        }
        const auto log = onlyWorkerLog (home);
        const int dtorsLoaded = countEvents (events, " dtor ");

        HeldLifecycleLock other (home, path);
        ASSERT_TRUE (other.isHeld());
        ASSERT_TRUE (w->send (encodeGoodbye()));
        ASSERT_TRUE (w->waitForLog ("coordinator said goodbye", kReplyTimeoutMs));
        ASSERT_TRUE (w->sendKill());
        bool lost = false;
        waitForFileContaining (log, "coordinator connection lost -> quitting", kReplyTimeoutMs, &lost);
        ASSERT_TRUE (lost);

        // Well inside the 3 s of the zombie guard.
        std::this_thread::sleep_for (kHold);
        EXPECT_TRUE (w->isRunning());
        EXPECT_EQ (countEvents (events, " dtor "), dtorsLoaded) << "the plugin died before its unload lock was free";
        other.release();

        auto status = w->waitForExit (kReplyTimeoutMs);
        ASSERT_TRUE (status);
        EXPECT_TRUE (status->exitedWith (0)) << status->describe();
        EXPECT_EQ (countEvents (events, " dtor "), dtorsLoaded + 1);

        double waited = -1.0;
        for (const auto& line : splitLogLines (readFileBytes (log)))
            if (line.text.find ("unload: waited ") != std::string::npos)
                waited = waitedMs (juce::String (line.text).substring (9), "unload");
        EXPECT_GE (waited, 900.0) << readFileBytes (log);
    }
}

// Keys as the coordinator may send them, listed or not in the user's
// overrides file. An opted-out key never touches the lock, so the step runs
// while this process holds it; any other key waits for it.
struct OptOutCase
{
    const char* name;
    juce::String key;
    bool optedOut;
};

TEST (LifecycleLock, OverridesFileOptsPluginsOut)
{
    PrivateHome home;
    const auto bundle = privateLink (home, vst3Bundle(), "TesTestPlugin.vst3");
    const auto shell = privateLink (home, shellPlugin(), "TesShell.so");
    const auto plain = privateLink (home, vst2Plugin(), "TesTestPlugin.so");
    const auto other = home.path().string() + "/plugins/Other.so";
    const auto unlisted = privateLink (home, vst2Plugin(), "Unlisted.so");

    // Plugin parts in any letter case, blanks around both parts, a line
    // without a tab, a comment-like line and a CR LF file.
    writeTextFile (home.settingsDir() / "plugin-sandbox-overrides.txt",
                   "# overrides\r\n"
                   + bundle.toLowerCase().toStdString() + "\tnolock\r\n"
                   + "  " + shell.toUpperCase().toStdString() + " \t nolock  \r\n"
                   + other + "\tNoLock\r\n"
                   + plain.toStdString() + "\tnolock\r\n"
                   + unlisted.toStdString() + " nolock\r\n"
                   + "\tnolock\r\n");
    auto w = startLoadingWorker (home);
    ASSERT_TRUE (w);

    const OptOutCase cases[] = {
        { "vst3 key, bundle path listed in lower case", "vst3:" + bundle + "/Contents/x86_64-linux/TesTestPlugin.so", true },
        { "vst3 key, upper-case Contents folder", "vst3:" + bundle + "/CONTENTS/x86_64-linux/TesTestPlugin.so", true },
        { "vst2 key with a shell id", "vst2:" + shell + "|1416839532", true },
        { "vst2 key without an id", "vst2:" + shell, true },
        { "vst2 key whose option is NoLock", "vst2:" + juce::String (other) + "|1", false },
        { "plain path listed", plain, true },
        { "plain path listed only without a tab", unlisted, false },
        { "prefix in capitals is no vst2 key", "VST2:" + shell, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HeldLifecycleLock held (home, c.key);
        ASSERT_TRUE (held.isHeld());
        const auto logsBefore = w->logCount();
        ASSERT_TRUE (w->send (encodeLoadPlugin (c.key)));

        if (c.optedOut)
        {
            // Answered while the lock is still ours.
            ASSERT_TRUE (w->waitFor (MsgType::LoadResult, kReplyTimeoutMs));
            held.release();
        }
        else
        {
            ASSERT_TRUE (w->waitForLog ("loadPlugin: " + c.key, kReplyTimeoutMs, logsBefore));
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            held.release();
            ASSERT_TRUE (w->waitFor (MsgType::LoadResult, kReplyTimeoutMs));
        }

        const auto all = w->logs();
        juce::String report;
        for (auto i = logsBefore; i < all.size(); ++i)
            if (all[i].startsWith ("load: "))
                report = all[i];
        if (c.optedOut)
            EXPECT_EQ (report, "");
        else
            EXPECT_GE (waitedMs (report, "load"), 250.0) << report.toStdString();
    }
}
} // namespace
} // namespace tes::e2e::loading

namespace tes::e2e::loading
{
// The worker keeps its lock files in a folder closed to other users, never
// follows a link planted at a lock's name, and leaves no files behind: a
// released lock's file is removed, stale ones are swept.
TEST (LifecycleLock, LockFilesStayInAPrivateFolderAndDoNotPileUp)
{
    PrivateHome home, runtime ("run");
    fs::permissions (runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    const auto locks = runtime.path() / "Tessivar" / "plugin-locks";
    fs::create_directories (locks);
    for (int i = 0; i < 100; ++i)
        writeTextFile (locks / ("TS-plugin-lifecycle-" + std::to_string (i)), "");

    std::vector<juce::String> paths;
    for (int i = 0; i < 12; ++i)
        paths.push_back (privateLink (home, vst2Plugin(), "TesTestPlugin" + std::to_string (i) + ".so"));
    const auto planted = home.path() / "planted";
    fs::create_symlink (planted, locks / tes::sbx::PluginLoadLock::lockNameFor (paths[0]).toStdString());

    auto w = startLoadingWorker (home, { { "XDG_RUNTIME_DIR", juce::String (runtime.path().string()) } });
    ASSERT_TRUE (w);
    for (const auto& path : paths)
    {
        const auto scanned = scan (*w, path);
        EXPECT_EQ (scanTextsOf (scanned).size(), 1u) << path;
        EXPECT_FALSE (scanned.logged ("scan: plugin lifecycle lock NOT acquired after timeout - proceeding anyway")) << path;
    }
    ASSERT_TRUE (loadResultOf (load (*w, paths[0])).ok);

    EXPECT_FALSE (fs::exists (fs::symlink_status (planted))) << "the lock followed the planted link";
    EXPECT_EQ (fs::status (locks).permissions() & fs::perms::all, fs::perms::owner_all);
    // LoadResult goes home while the load still holds its lock: give the
    // step a moment to release it before the folder is read.
    std::vector<std::string> left;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        left.clear();
        for (const auto& e : fs::directory_iterator (locks))
            left.push_back (e.path().filename().string());
        if (left.empty())
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    EXPECT_EQ (left, std::vector<std::string>()) << "lock files piled up";
    EXPECT_FALSE (fs::exists (home.settingsDir() / "plugin-locks")) << "the runtime folder was usable";
}
} // namespace tes::e2e::loading
