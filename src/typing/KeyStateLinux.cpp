#include "typing/KeyStateLinux.h"

#include "editor/DisplayLoss.h"

#include <algorithm>
#include <iterator>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace tes::keystate
{
namespace
{
Display* gDisplay = nullptr;
bool gTried = false;
int gXkbEventType = -1;
unsigned int gLayoutSerial = 0;

Display* display()
{
    // A dead connection must not be used again (Xlib writes through a null
    // request once its buffer is full).
    if (tes::displayloss::lost())
        return nullptr;
    // One attempt only: a missing server must not cost a connect per key.
    if (! gTried)
    {
        gTried = true;
        gDisplay = XOpenDisplay (nullptr);
        tes::displayloss::survive (gDisplay);
        int opcode = 0, eventBase = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (gDisplay != nullptr && XkbQueryExtension (gDisplay, &opcode, &eventBase, &errorBase, &major, &minor))
        {
            gXkbEventType = eventBase;
            // A new layout (setxkbmap, a layout switcher) comes as one of these.
            const unsigned int changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents (gDisplay, XkbUseCoreKbd, changes, changes);
        }
    }
    return gDisplay;
}

// Nothing else reads this connection: without taking in the layout changes
// queued on it, Xlib would go on answering from the keyboard map it had first.
void takeInLayoutChanges (Display* d)
{
    while (XPending (d) > 0)
    {
        XEvent e;
        XNextEvent (d, &e);
        if (e.type == gXkbEventType)
        {
            auto& xkb = reinterpret_cast<XkbEvent&> (e);
            if (xkb.any.xkb_type == XkbNewKeyboardNotify || xkb.any.xkb_type == XkbMapNotify)
            {
                XkbRefreshKeyboardMapping (&xkb.map);
                ++gLayoutSerial;
            }
        }
        else if (e.type == MappingNotify)
        {
            XRefreshKeyboardMapping (&e.xmapping);
            ++gLayoutSerial;
        }
    }
}
} // namespace

unsigned long keysymOf (int keycode, unsigned int state, int level)
{
    auto* d = display();
    if (d == nullptr || keycode < 8 || keycode > 255)
        return 0;

    takeInLayoutChanges (d);
    const auto group = (unsigned int) ((state >> 13) & 3u);
    return (unsigned long) XkbKeycodeToKeysym (d, (KeyCode) keycode, (int) group, level < 0 ? 0 : level);
}

unsigned int layoutSerial()
{
    auto* d = display();
    if (d == nullptr)
        return 0;
    takeInLayoutChanges (d);
    return gLayoutSerial;
}

bool keysDown (char (&keys)[32])
{
    std::fill (std::begin (keys), std::end (keys), char (0));
    auto* d = display();
    return d != nullptr && XQueryKeymap (d, keys) != 0;
}
} // namespace tes::keystate
