#include "worker/PluginWorker.h"

#include "editor/DisplayLoss.h"
#include "protocol/ToCoordinator.h"

void PluginWorker::displayLostStep()
{
    wlog ("[Display] the X display connection was lost (the X server went away): the editor's windows are "
          "forgotten without a word to X; blocks and messages go on being answered");

    // A reopen still waiting would open a window on no display.
    ++editorReopenTicket;
    if (editorWindow == nullptr)
        return;

    uninstallEditorKeyHook();
    deleteEditorCompanions();
    send (tes::sbx::encodeEditorState (false, loadedWithEditor));

    // The window leaves the desktop (the window system destroys nothing on
    // the dead server), so the editor inside stops showing and a VST2
    // editor's idle calls stop. The plugin's editor is never closed: its own
    // X connection is dead too, and its close would draw on it. Kept
    // reachable, never destroyed (not even at exit: its editor would close).
    static auto* forgotten = new std::vector<WorkerEditorWindow*>();
    editorWindow->removeFromDesktop();
    forgotten->push_back (editorWindow.release());
}
