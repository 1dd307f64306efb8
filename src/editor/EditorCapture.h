#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

class PluginWorker;

// Lives while the editor is open and a collaborator watches it (the picture)
// or the fingerprint is wanted. Nothing is grabbed on this platform; the
// object keeps the switches and its tick so the lifecycle is the same as
// where it does grab.
class EditorCapture : public juce::Timer
{
public:
    static constexpr int periodMs = 150;

    explicit EditorCapture (PluginWorker& owner);
    ~EditorCapture() override;

    void timerCallback() override;

    // Work still in flight on another thread holds a copy and checks it
    // before touching the capture.
    std::shared_ptr<const std::atomic<bool>> aliveFlag() const noexcept { return alive; }

    PluginWorker& worker;
    std::atomic<bool> pictureOff { false };
    std::atomic<bool> pictureRequested { true };

private:
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE (EditorCapture)
};
