// Entry point of the worker process. The coordinator starts one of these per
// hosted plugin; started any other way it logs one line and quits.

#include "app/DevFlags.h"
#include "diagnostics/CrashHandler.h"
#include "diagnostics/TessivarLogger.h"
#include "worker/PluginWorker.h"
#include "worker/ParentWatch.h"
#include "worker/PipeGuard.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

class PluginHostApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "TessivarPluginHost"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        // Before anything is read: a worker whose start-up is stuck must
        // still end with its coordinator.
        tes::parentwatch::watchDuringStartUp();

        const auto flagFile = tes::settingsDirectory().getChildFile ("dev-flags.txt");
        juce::StringArray refused;
        const auto words = tes::DevFlags::collectWords (flagFile, std::getenv ("TES_DEV_FLAGS"),
                                                        [&refused] (const juce::String& line) { refused.add (line); });
        // Applied before the worker is built, so code that runs from there on sees the final
        // flags.
        tes::DevFlags::apply (words);

        TessivarLogger::getInstance().log (tes::DevFlags::describe (words, flagFile));
        for (const auto& line : refused)
            TessivarLogger::getInstance().log (line);

        // Installed before the worker object exists, so a crash while it is built already leaves a
        // report.
        CrashHandler::install();

        // The log function below writes through this object, so it has to exist before the pipe
        // check can report anything.
        worker = std::make_unique<PluginWorker>();
        worker->setCommandLine (commandLine);

        const auto log = [this] (const juce::String& line) { worker->wlog (line); };
        // Has to succeed before the worker joins: on false the join below is skipped and the
        // process quits.
        if (! tes::securePipeFiles (commandLine, tes::sbx::kHandshakeId, log))
        {
            worker->wlog ("the coordinator's pipe is not this user's alone - not joined. Quitting.");
            quitUnjoined();
            return;
        }

        // On success the worker object stays alive and the message loop, which starts after this
        // method returns, does the rest.
        if (worker->initialiseFromCommandLine (commandLine, tes::sbx::kHandshakeId, 86400000))
            return;

        worker->wlog ("initialiseFromCommandLine FAILED - not launched as a worker, or the coordinator handshake timed out. Quitting.");
        quitUnjoined();
    }

    void shutdown() override
    {
        // After quitUnjoined() the pointer is already empty and this does nothing.
        worker.reset();
    }

private:
    // Shared by both failure paths of initialise(). The worker goes first, while the message
    // manager still exists; only then is the loop told to stop.
    void quitUnjoined()
    {
        worker.reset();
        juce::MessageManager::getInstance()->stopDispatchLoop();
        armWorkerZombieGuard();
    }

    std::unique_ptr<PluginWorker> worker;
};

juce::JUCEApplicationBase* juce_CreateApplication() { return new PluginHostApplication(); }

int main (int argc, char* argv[])
{
    // JUCE's own main() builds the application through this pointer, so it must be set before the
    // call below.
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
