// A dock that reserves room at the left and top edges of the screen, as a
// panel does, so that the window manager's work area is smaller than the
// screen. Usage: tes_strut_dock LEFT TOP. Runs until killed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s LEFT TOP\n", argv[0]);
        return 2;
    }
    const long left = std::atol (argv[1]);
    const long top = std::atol (argv[2]);

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen (display);
    const Window dock = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0,
                                             (unsigned) DisplayWidth (display, screen), (unsigned) top, 0, 0, 0);

    Atom type = XInternAtom (display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty (display, dock, XInternAtom (display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                     (unsigned char*) &type, 1);
    // left, right, top, bottom, then the start and end of each edge's span.
    long strut[12] = { left, 0, top, 0, 0, DisplayHeight (display, screen) - 1, 0, 0,
                       0, DisplayWidth (display, screen) - 1, 0, 0 };
    XChangeProperty (display, dock, XInternAtom (display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                     PropModeReplace, (unsigned char*) strut, 12);
    XChangeProperty (display, dock, XInternAtom (display, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                     (unsigned char*) strut, 4);
    XMapWindow (display, dock);
    XSync (display, False);

    for (;;)
        pause();
}
