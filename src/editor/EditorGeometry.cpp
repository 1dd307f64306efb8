// The editor window's geometry as the coordinator sees it: reports home while
// the user drags or resizes it, and the co-editing commands that size, move,
// freeze, rescale and reopen it. Message thread only.

#include "worker/PluginWorker.h"

#include "editor/PluginWindowFit.h"
#include "editor/ReplayTrace.h"
#include "protocol/ToCoordinator.h"
#include "worker/MillisecondClock.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace
{
// At most ten resizing reports a second; settled ones always go.
constexpr std::uint32_t geometryIntervalMs = 100;
constexpr int reopenDelayMs = 150;
constexpr int reopenSizeBackMs = 600;
// A content size at or below this is a placeholder, not one worth restoring.
constexpr int smallestRestoredSide = 63;

juce::String sizeText (int w, int h) { return juce::String (w) + "x" + juce::String (h); }

// TES_REPLAY_TRACE=1 makes every geometry report log its line, read once.
// A fraction of the free room, kept to 0..1; NaN counts as 0 (it would
// otherwise reach the integer conversion of the position).
double clampedFraction (float v)
{
    if (! (v > 0.0f))
        return 0.0;
    return v >= 1.0f ? 1.0 : (double) v;
}

// The main display's user area in logical pixels, panels and docks taken out.
std::optional<juce::Rectangle<int>> mainUserArea()
{
    const auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (main == nullptr)
        return std::nullopt;
    return PluginWindowFit::userAreaOf (*main);
}

// The window manager's frame around the window (title bar and borders), none
// before the manager has framed it or without a native title bar.
juce::BorderSize<int> frameOf (juce::Component& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return {};
    const auto frame = peer->getFrameSizeIfPresent();
    return frame ? *frame : juce::BorderSize<int>();
}
} // namespace

void PluginWorker::reportEditorGeometry (bool settled)
{
    if (editorWindow == nullptr)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    if (! settled && tes::ms::since (now, lastGeometryMs) < geometryIntervalMs)
        return;
    lastGeometryMs = now;

    tes::sbx::EditorGeometry g;
    g.windowWidth = editorWindow->getWidth();
    g.windowHeight = editorWindow->getHeight();
    if (const auto* content = editorWindow->getContentComponent())
    {
        g.contentWidth = content->getWidth();
        g.contentHeight = content->getHeight();
    }
    if (atHundredPercent)
    {
        g.physicalWidth = g.contentWidth;
        g.physicalHeight = g.contentHeight;
    }
    g.settled = settled;
    g.hundredPercent = atHundredPercent;
    send (tes::sbx::encodeEditorGeometry (g));

    if (settled || collab::replayTraceAll())
        wlog ("[Replay/geometry] editor window " + sizeText (g.windowWidth, g.windowHeight) + ", content "
              + sizeText (g.contentWidth, g.contentHeight) + " logical, the plugin's window "
              + sizeText (g.physicalWidth, g.physicalHeight) + " physical" + (settled ? " (settled)" : " (resizing)")
              + (atHundredPercent ? ", at 100 %" : ", at the screen's scale")
              + (editorWindow->pluginResizable
                     ? ", plugin resizable (before attach)"
                     : ", plugin said no before attach (asked again after attach on the first settled report)"));
}

void PluginWorker::setEditorSizeStep (int width, int height, bool hasFlag, int flag)
{
    if (hasFlag && flag != 0)
        return;

    const auto asked = sizeText (width, height);
    // Zero or negative sides are no size: passed on, they reach the plugin's
    // editor and the window as they are.
    if (width < 1 || height < 1)
    {
        wlog ("[Replay/geometry] SetEditorSize " + asked + " - refused: a size is at least 1x1");
        return;
    }
    if (editorWindow == nullptr)
    {
        wlog ("[Replay/geometry] SetEditorSize " + asked + " - no editor window");
        return;
    }
    auto* content = editorWindow->getContentComponent();
    if (content == nullptr)
        return;

    if (content->getWidth() == width && content->getHeight() == height)
    {
        wlog ("[Replay/geometry] SetEditorSize " + asked + " - already that size");
        reportEditorGeometry (true);
        return;
    }

    wlog ("[Replay/geometry] SetEditorSize " + asked + " (was " + sizeText (content->getWidth(), content->getHeight())
          + ") - one snap");

    // A window far beyond the screen would be fitted back at once, but its
    // first repaint already needs an image of that size: tens of thousands
    // of pixels a side end the process inside the renderer. The content
    // gets at most the room the fit would leave it.
    const auto room = PluginWindowFit::desktopAreas() (editorWindow->getBounds());
    const int maxWidth = std::max (0, room.getWidth() - (editorWindow->getWidth() - content->getWidth()));
    const int maxHeight = std::max (0, room.getHeight() - (editorWindow->getHeight() - content->getHeight()));
    if (width > maxWidth || height > maxHeight)
    {
        width = std::min (width, maxWidth);
        height = std::min (height, maxHeight);
        wlog ("  -> larger than the screen's room: " + sizeText (width, height));
        // Nothing will move, so nothing else would tell the coordinator.
        if (content->getWidth() == width && content->getHeight() == height)
        {
            reportEditorGeometry (true);
            return;
        }
    }

    // The window follows its content; its resize sends the reports.
    content->setSize (width, height);
}

void PluginWorker::moveEditorStep (float x, float y)
{
    if (editorWindow == nullptr)
    {
        wlog ("MoveEditor - no editor window");
        return;
    }

    const auto received = juce::String (x, 2) + "," + juce::String (y, 2);
    const auto area = mainUserArea();
    if (! area)
    {
        wlog ("MoveEditor " + received + " - no display known, the window stays");
        return;
    }

    // JUCE's bounds are the client area: the frame, title bar included, is
    // what has to fit in the area, and what is judged on-screen.
    const auto frame = frameOf (*editorWindow);
    const int w = editorWindow->getWidth() + frame.getLeftAndRight();
    const int h = editorWindow->getHeight() + frame.getTopAndBottom();
    const int left = area->getX() + (int) std::lround (std::max (area->getWidth() - w, 0) * clampedFraction (x));
    const int top = area->getY() + (int) std::lround (std::max (area->getHeight() - h, 0) * clampedFraction (y));
    editorWindow->setTopLeftPosition (left + frame.getLeft(), top + frame.getTop());

    const auto b = editorWindow->getBounds();
    const auto framed = frame.addedTo (b);
    const bool off = framed.getX() < area->getX() || framed.getY() < area->getY() || framed.getRight() > area->getRight()
                     || framed.getBottom() > area->getBottom();
    wlog ("MoveEditor " + received + " -> " + b.toString() + " in work area " + area->toString()
          + (off ? " (PARTLY OFF-SCREEN)" : " (on-screen)"));
}

void PluginWorker::freezeEditorStep (bool frozen, const juce::String& reason)
{
    if (! frozen)
    {
        if (editorVeilWindow != nullptr)
            editorVeilWindow->setVisible (false);
        editorFrozen = false;
        wlog ("[Replay/geometry] unfrozen");
        return;
    }
    if (editorWindow == nullptr)
    {
        wlog ("[Replay/geometry] freeze - no editor window");
        return;
    }

    if (editorVeilWindow == nullptr)
    {
        editorVeilWindow = std::make_unique<EditorVeilWindow>();
        editorVeilWindow->setAlwaysOnTop (editorWindow->isAlwaysOnTop());
    }
    editorVeilWindow->setVisible (true);
    editorFrozen = true;
    wlog ("[Replay/geometry] frozen: " + reason);
}

void PluginWorker::editorScaleModeStep (bool hundredPercent) { setEditorScaleMode (hundredPercent); }

void PluginWorker::setEditorScaleMode (bool hundredPercent)
{
    hundredPercentAsked = hundredPercent;

    if (editorWindow != nullptr && atHundredPercent != hundredPercent)
    {
        wlog (juce::String ("[Replay/geometry] scale mode changed to ") + (hundredPercent ? "100 %" : "the screen's scale")
              + " with the editor open - reopening it");
        const bool typing = musicalTyping, pads = padPassthrough;
        closeEditor();
        // The new window follows the mode now asked for.
        reopenAfterDelay (typing, pads);
        return;
    }

    wlog (juce::String ("[Replay/geometry] scale mode: ") + (hundredPercent ? "100 % (co-editing)" : "the screen's scale")
          + (editorWindow == nullptr ? " - applies when the editor opens" : " - the open window already is"));
}

void PluginWorker::reopenEditorStep() { reopenEditor ("the DAW asked: the view drifted from the hand holder's"); }

void PluginWorker::reopenEditor (const char* reason)
{
    if (editorWindow == nullptr)
    {
        wlog ("[Replay/state] reopen asked but no editor window (" + juce::String (reason) + ")");
        return;
    }
    wlog ("[Replay/state] reopening the editor: " + juce::String (reason));

    const bool typing = musicalTyping, pads = padPassthrough;
    int width = 0, height = 0;
    if (const auto* content = editorWindow->getContentComponent())
    {
        width = content->getWidth();
        height = content->getHeight();
    }
    closeEditor();

    const auto ticket = reopenAfterDelay (typing, pads);
    // A plugin that opens at its default size gets back the size it had.
    juce::Timer::callAfterDelay (reopenSizeBackMs, [this, ticket, width, height]
    {
        if (ticket != editorReopenTicket || editorWindow == nullptr || width <= smallestRestoredSide
            || height <= smallestRestoredSide)
            return;
        auto* content = editorWindow->getContentComponent();
        if (content == nullptr || (content->getWidth() == width && content->getHeight() == height))
            return;
        wlog ("[Replay/state] reopened at " + sizeText (content->getWidth(), content->getHeight()) + " - putting back the "
              + sizeText (width, height) + " it had");
        content->setSize (width, height);
    });
}

std::uint32_t PluginWorker::reopenAfterDelay (bool musicalTypingOn, bool padPassthroughOn)
{
    const auto ticket = ++editorReopenTicket;
    juce::Timer::callAfterDelay (reopenDelayMs, [this, ticket, musicalTypingOn, padPassthroughOn]
    {
        // The coordinator closed the editor in the meantime: it stays closed.
        if (ticket != editorReopenTicket)
        {
            wlog ("[Replay/state] reopen dropped: the editor was closed meanwhile");
            return;
        }
        openEditor (musicalTypingOn, padPassthroughOn);
    });
    return ticket;
}
