/*
 * Builds the launch settings that confine a worker to a private HOME, then launches it and
 * completes the handshake. The overload taking a home only fills in those settings and forwards to
 * the other, so a test can adjust them first and call that one directly.
 */
#include "support/WorkerHarness.h"

#include <gtest/gtest.h>

namespace tes::e2e
{
std::string workerPath()
{
    return TES_WORKER_PATH;
}

std::string helperPath (const std::string& name)
{
    return std::string (TES_BUILD_DIR) + "/bin/" + name;
}

coord::LaunchOptions workerLaunchOptions (const PrivateHome& home)
{
    coord::LaunchOptions o;
    o.executable = juce::File (workerPath());
    o.home = home.path().string();
    // Nothing may point the worker's settings outside the private HOME.
    o.unsetEnvironment.add ("XDG_CONFIG_HOME");
    o.workingDirectory = juce::File (home.path().string());
    o.stdoutFile = juce::File ((home.path() / "worker-stdout.txt").string());
    o.stderrFile = juce::File ((home.path() / "worker-stderr.txt").string());
    return o;
}

std::unique_ptr<coord::WorkerProcess> startWorker (const coord::LaunchOptions& options, coord::Hello* hello)
{
    auto w = std::make_unique<coord::WorkerProcess>();
    if (! w->launch (options))
    {
        // ADD_FAILURE records the failure but does not leave the function, so callers must still
        // check for a null result before using the worker.
        ADD_FAILURE() << "launch failed: " << w->lastError();
        return nullptr;
    }
    auto h = w->handshake (15000);
    if (! h)
    {
        ADD_FAILURE() << "handshake failed: " << w->lastError();
        return nullptr;
    }
    // Written only after a successful handshake; on failure the caller's object keeps its old
    // contents.
    if (hello != nullptr)
        *hello = *h;
    return w;
}

std::unique_ptr<coord::WorkerProcess> startWorker (const PrivateHome& home, coord::Hello* hello)
{
    return startWorker (workerLaunchOptions (home), hello);
}

fs::path onlyWorkerLog (const PrivateHome& home)
{
    const auto logs = home.workerLogs();
    EXPECT_EQ (logs.size(), 1u) << "worker logs in " << home.logDir();
    // EXPECT_EQ lets the test go on, so no log gives an empty path and several give the first by
    // name.
    return logs.empty() ? fs::path() : logs.front();
}
} // namespace tes::e2e
