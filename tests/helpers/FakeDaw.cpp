// Stands in for the DAW in tests that need the worker's parent to die: it
// launches a worker through the coordinator library, completes the handshake,
// writes what the test needs to know into a file, and then keeps reading the
// pipe until it is killed.
//
//   tes_fake_daw WORKER_PATH REPORT_FILE
//
// The report file appears atomically once the handshake is done and holds one
// line: "daw=<pid> worker=<pid> pipe=<name>". The worker inherits HOME.

#include "coordinator/WorkerProcess.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s WORKER_PATH REPORT_FILE\n", argv[0]);
        return 2;
    }

    tes::coord::LaunchOptions options;
    options.executable = juce::File (juce::String (argv[1]));
    if (const char* home = std::getenv ("HOME"))
        options.workingDirectory = juce::File (juce::String (home));

    tes::coord::WorkerProcess worker;
    if (! worker.launch (options))
    {
        std::fprintf (stderr, "launch failed: %s\n", worker.lastError().toRawUTF8());
        return 3;
    }
    if (! worker.handshake (15000))
    {
        std::fprintf (stderr, "handshake failed: %s\n", worker.lastError().toRawUTF8());
        return 4;
    }

    const juce::File report { juce::String (argv[2]) };
    const auto temp = report.getSiblingFile (report.getFileName() + ".tmp");
    temp.replaceWithText ("daw=" + juce::String ((int) ::getpid()) + " worker=" + juce::String ((int) worker.pid())
                          + " pipe=" + worker.pipeName() + "\n", false, false, "\n");
    if (! temp.moveFileTo (report))
        return 5;

    // Keep the worker's writes flowing until the end.
    while (worker.isRunning())
        worker.receive (1000);
    return 0;
}
