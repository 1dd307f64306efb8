#pragma once

// Starting the real worker binary for an end-to-end test.

#include "coordinator/WorkerProcess.h"
#include "support/PrivateHome.h"

#include <memory>
#include <string>

namespace tes::e2e
{
// The worker binary of this build.
std::string workerPath();
// A helper program of this build's bin folder.
std::string helperPath (const std::string& name);

// The worker with the given HOME as its home and working folder; its stdout
// and stderr go to files in that folder (kept for a failed run's inspection).
coord::LaunchOptions workerLaunchOptions (const PrivateHome& home);

// Launches and completes the handshake. On failure the test gets a failure
// naming the step, and the result is empty.
std::unique_ptr<coord::WorkerProcess> startWorker (const PrivateHome& home, coord::Hello* hello = nullptr);
std::unique_ptr<coord::WorkerProcess> startWorker (const coord::LaunchOptions& options, coord::Hello* hello = nullptr);

// The single worker log in that HOME (fails the test when there is not exactly one).
fs::path onlyWorkerLog (const PrivateHome& home);
} // namespace tes::e2e
