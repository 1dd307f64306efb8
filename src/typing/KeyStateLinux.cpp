#include "typing/KeyStateLinux.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace tes::keystate
{
namespace
{
Display* gDisplay = nullptr;
bool gTried = false;

Display* display()
{
    // One attempt only: a missing server must not cost a connect per key.
    if (! gTried)
    {
        gTried = true;
        gDisplay = XOpenDisplay (nullptr);
    }
    return gDisplay;
}
} // namespace

unsigned long keysymOf (int keycode, unsigned int state, int level)
{
    auto* d = display();
    if (d == nullptr || keycode < 8 || keycode > 255)
        return 0;

    // Nothing else reads this connection: without taking in its queued
    // events Xlib never learns of a changed layout and answers from the
    // keyboard map it had first.
    while (XPending (d) > 0)
    {
        XEvent ignored;
        XNextEvent (d, &ignored);
    }

    const auto group = (unsigned int) ((state >> 13) & 3u);
    return (unsigned long) XkbKeycodeToKeysym (d, (KeyCode) keycode, (int) group, level < 0 ? 0 : level);
}
} // namespace tes::keystate
