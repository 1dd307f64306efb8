// Co-editing messages. On this platform they keep their switches and log what
// they would do; the capture, the remote cursor and the replay of input are
// not performed.

#include "worker/PluginWorker.h"

#include "protocol/InputBatch.h"

// The window must exist before this is called: both steps below and openEditor check or create it
// first. The new capture starts its timer at once.
void PluginWorker::createEditorCapture()
{
    editorCapture = std::make_unique<EditorCapture> (*this);
    // EditorCapture starts with pictureOff false, so a capture made for the fingerprint alone has
    // to be told here: editorPictureOn false gives pictureOff true.
    editorCapture->pictureOff = ! editorPictureOn;
}

// Picture and fingerprint share one capture object, which lives while either switch is on. Without
// a window only the switch is stored, and openEditor creates the capture from it later.
void PluginWorker::editorPictureStep (bool on)
{
    editorPictureOn = on;
    if (on)
    {
        if (editorWindow != nullptr && editorCapture == nullptr)
        {
            wlog ("editor picture: on (a collaborator is watching)");
            createEditorCapture();
        }
        if (editorCapture != nullptr)
        {
            // A capture that the fingerprint kept alive has its picture switched off, so it is
            // switched back on instead of being replaced.
            editorCapture->pictureOff = false;
            editorCapture->pictureRequested = true;
        }
        return;
    }

    if (editorCapture == nullptr)
        return;
    // Destroying the capture here would also end the fingerprint, so it goes only when both
    // switches are off.
    if (editorFingerprintOn)
    {
        editorCapture->pictureOff = true;
        wlog ("editor picture: off (the fingerprint stays on)");
    }
    else
    {
        wlog ("editor picture: off");
        editorCapture.reset();
    }
}

// The counterpart of editorPictureStep: switching off destroys the capture only if the picture
// does not use it.
void PluginWorker::editorFingerprintStep (bool on)
{
    editorFingerprintOn = on;
    if (on)
    {
        if (editorWindow != nullptr && editorCapture == nullptr)
            createEditorCapture();

        juce::String line ("[Replay/state] fingerprint on");
        if (editorCapture == nullptr)
            line << " - starts when the editor opens";
        else if (editorPictureOn)
            line << " (with the picture)";
        else
            line << " (picture off: one grab a second)";
        wlog (line);
        return;
    }

    if (editorCapture == nullptr || editorPictureOn)
    {
        wlog ("[Replay/state] fingerprint off");
        return;
    }
    editorCapture.reset();
    wlog ("[Replay/state] fingerprint off - capture stopped");
}

void PluginWorker::remoteHandStep (bool down, const juce::String& holder, int value)
{
    remoteHandDown = down;
    remoteHandHolder = holder;
    remoteHandValue = value;
    wlog ("[Replay/hand] "
          + (down ? holder + "'s hand is on this window - the local mouse is shielded, their cursor shows"
                  : juce::String ("the remote hand lifted - the local mouse is live again")));
}

// Input passes two gates: the message must be accepted, and its content must have parsed. The seal
// comes first, so a message cut short is logged as refused and not as a parse failure.
void PluginWorker::injectInputInline (const tes::sbx::msg::InjectInput& input)
{
    if (! input.accepted())
    {
        wlog ("[Replay/playout] InjectInput REFUSED - no matching seal (cut short mid-write, or out of step)");
        return;
    }

    if (! input.parsed.has_value())
    {
        wlog ("[Replay/playout] InjectInput did not parse - dropped");
        return;
    }
    // The posted work may run after input is gone, so it owns a copy of the batch.
    auto batch = std::make_shared<collab::InputBatch> (*input.parsed);

    // Nothing plays it here; it is let go where playing would happen.
    postToMessageThread ([batch = std::move (batch)]() mutable { batch.reset(); });
}
