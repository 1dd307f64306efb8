#pragma once

#include "editor/PluginWindowFit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The top-level window that holds the hosted plugin's editor. Its timer is
// the settle delay: 600 ms after the last move or resize the bounds are
// remembered and a settled geometry report goes home.
class WorkerEditorWindow : public juce::DocumentWindow,
                           public juce::Timer
{
public:
    // A resizable window is made so before it goes on the desktop: with a
    // native title bar, changing it later rebuilds the native window, and any
    // plugin editor already inside is closed and opened again with it.
    WorkerEditorWindow (const juce::String& title, bool resizable);
    ~WorkerEditorWindow() override;

    void resized() override;
    void moved() override;
    void childBoundsChanged (juce::Component* child) override;
    void closeButtonPressed() override;
    void timerCallback() override;

    void applyFit (const PluginWindowFit::Fit& fit);
    // Runs fn once the window manager has framed the window (JUCE knows the
    // frame's size), checking every 10 ms, or after `tries` checks anyway.
    void whenFramed (std::function<void()> fn, int tries = 50);

    static constexpr int settleDelayMs = 600;

    std::function<void()> onBoundsChanged;
    std::function<void (bool settled)> onGeometry;
    bool atHundredPercent = false;
    std::function<void (const juce::String&)> logSink;
    std::function<void()> onClose;
    juce::String fitKey;
    bool pluginResizable = false;
    bool applyingFit = false;

private:
    void log (const juce::String& line) const { if (logSink) logSink (line); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WorkerEditorWindow)
};
