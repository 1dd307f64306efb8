/*
 * Ties a repeating timer and a shared liveness flag to the capture's lifetime.
 */
#include "editor/EditorCapture.h"

EditorCapture::EditorCapture (PluginWorker& owner) : worker (owner)
{
    startTimer (periodMs);
}

EditorCapture::~EditorCapture()
{
    // Cleared first, before anything of the capture goes.
    alive->store (false);
    stopTimer();
}

void EditorCapture::timerCallback() {}
