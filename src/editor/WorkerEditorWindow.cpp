#include "editor/WorkerEditorWindow.h"

WorkerEditorWindow::WorkerEditorWindow (const juce::String& title, bool resizable)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, false)
{
    // Off the desktop each of these only sets a flag; on it, each would
    // make the native window anew.
    setUsingNativeTitleBar (true);
    if (resizable)
        setResizable (true, false);
    addToDesktop();
}

WorkerEditorWindow::~WorkerEditorWindow()
{
    stopTimer();
}

void WorkerEditorWindow::resized()
{
    juce::DocumentWindow::resized();
    if (onBoundsChanged)
        onBoundsChanged();
    if (applyingFit)
        return;
    if (onGeometry)
        onGeometry (false);

    // A user who drags the window larger than the screen gets it fitted back.
    const auto area = PluginWindowFit::desktopAreas() (getBounds());
    if (getWidth() > area.getWidth() || getHeight() > area.getHeight())
        applyFit (PluginWindowFit::fit (getWidth(), getHeight(), false, {}, {}));
    else
        startTimer (settleDelayMs);
}

void WorkerEditorWindow::moved()
{
    juce::ResizableWindow::moved();
    if (onBoundsChanged)
        onBoundsChanged();
    if (! applyingFit)
        startTimer (settleDelayMs);
}

void WorkerEditorWindow::childBoundsChanged (juce::Component* child)
{
    juce::ResizableWindow::childBoundsChanged (child);
}

void WorkerEditorWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}

void WorkerEditorWindow::timerCallback()
{
    stopTimer();
    auto* peer = getPeer();
    if (! isVisible() || peer == nullptr || peer->isMinimised())
        return;
    PluginWindowFit::remember (fitKey, getBounds());
    if (onGeometry)
        onGeometry (true);
}

void WorkerEditorWindow::applyFit (const PluginWindowFit::Fit& fit)
{
    applyingFit = true;
    setBounds (fit.bounds);
    applyingFit = false;

    const auto b = fit.bounds;
    log ("  -> editor window fit: " + juce::String (b.getWidth()) + "x" + juce::String (b.getHeight()) + " at "
         + juce::String (b.getX()) + "," + juce::String (b.getY())
         + (fit.remembered ? " (remembered)" : fit.scaled ? " (scaled to fit the screen)" : ""));
}

void WorkerEditorWindow::whenFramed (std::function<void()> fn, int tries)
{
    // Bounds set before the manager frames the window place the frame, not
    // the client, where they say: the window would land a title bar lower
    // than asked, and the size memory would creep by that on every open.
    auto* peer = getPeer();
    const auto frame = peer != nullptr ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize {};
    const bool framed = frame && (frame->getTopAndBottom() > 0 || frame->getLeftAndRight() > 0);
    if (framed || tries <= 0 || peer == nullptr || ! isUsingNativeTitleBar())
    {
        fn();
        return;
    }
    juce::Component::SafePointer<WorkerEditorWindow> self (this);
    juce::Timer::callAfterDelay (10, [self, fn = std::move (fn), tries]() mutable
    {
        if (self != nullptr)
            self->whenFramed (std::move (fn), tries - 1);
    });
}
