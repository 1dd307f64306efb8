// Xlib's names clash with JUCE's: no JUCE in this file.
#include "editor/WorkArea.h"

#include "editor/DisplayLoss.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tes
{
namespace
{
// Up to `count` CARDINALs of a root window property; 0 read when it is missing.
unsigned long readCardinals (Display* display, Window root, const char* name, long offset, long count, long* out)
{
    const Atom atom = XInternAtom (display, name, True);
    if (atom == None)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (display, root, atom, offset, count, False, XA_CARDINAL, &type, &format, &items, &after, &data)
            != Success
        || data == nullptr)
        return 0;
    if (type != XA_CARDINAL || format != 32)
        items = 0;
    // Format-32 data comes back as longs, whatever the width of a long.
    const auto* values = reinterpret_cast<const long*> (data);
    for (unsigned long i = 0; i < items; ++i)
        out[i] = values[i];
    XFree (data);
    return items;
}
} // namespace

std::optional<PixelArea> windowManagerWorkArea()
{
    // A short connection of its own (about half a millisecond here): asked
    // only when the editor window is fitted or moved, and JUCE's connection
    // is private to it.
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return std::nullopt;
    tes::displayloss::survive (display);
    const Window root = DefaultRootWindow (display);

    long desktop = 0;
    if (readCardinals (display, root, "_NET_CURRENT_DESKTOP", 0, 1, &desktop) != 1 || desktop < 0)
        desktop = 0;
    long area[4] = {};
    auto items = readCardinals (display, root, "_NET_WORKAREA", desktop * 4, 4, area);
    if (items != 4 && desktop != 0)
        items = readCardinals (display, root, "_NET_WORKAREA", 0, 4, area);
    tes::displayloss::forget (display);
    XCloseDisplay (display);

    if (items != 4 || area[2] <= 0 || area[3] <= 0)
        return std::nullopt;
    return PixelArea { (int) area[0], (int) area[1], (int) area[2], (int) area[3] };
}
} // namespace tes
