#pragma once

#include <functional>

namespace juce
{
class String;
}

// The X server going away (a display server restarting, a session ending)
// must not take the plugin's audio with it. Xlib ends the process after an I/O
// error unless the connection's exit handler returns; the window system's own
// connection gets such a handler from the patched JUCE, the worker's own
// connections (the keysym lookup, the work-area query) get one here.
namespace tes::displayloss
{
// Before any window exists. `onLost` runs once, on the message thread, after
// the first connection broke; `log` takes a line from any thread.
void install (std::function<void (const juce::String&)> log, std::function<void()> onLost);
// The worker is going: nothing more is posted to it.
void uninstall();

// True once any X connection of this process broke.
bool lost() noexcept;

// A connection the worker opened itself: its loss returns from Xlib's error
// handling instead of ending the process. Forget it before it is closed.
void survive (void* display);
void forget (void* display);
} // namespace tes::displayloss
