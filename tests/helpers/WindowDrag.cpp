// Resizes one X window in small steps, as a user dragging its corner does:
// each step asks for a size DW x DH larger than the last, INTERVAL ms apart.
// Usage: tes_window_drag WINDOW-ID STEPS INTERVAL-MS DW DH. Exit 0 when done.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main (int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf (stderr, "usage: %s WINDOW-ID STEPS INTERVAL-MS DW DH\n", argv[0]);
        return 2;
    }
    const auto window = (Window) std::strtoul (argv[1], nullptr, 0);
    const int steps = std::atoi (argv[2]);
    const int intervalMs = std::atoi (argv[3]);
    const int dw = std::atoi (argv[4]);
    const int dh = std::atoi (argv[5]);

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "cannot open the display\n");
        return 1;
    }
    XWindowAttributes a {};
    if (XGetWindowAttributes (display, window, &a) == 0)
        return 1;

    auto next = std::chrono::steady_clock::now();
    for (int i = 1; i <= steps; ++i)
    {
        XResizeWindow (display, window, (unsigned) (a.width + i * dw), (unsigned) (a.height + i * dh));
        XFlush (display);
        next += std::chrono::milliseconds (intervalMs);
        std::this_thread::sleep_until (next);
    }
    XSync (display, False);
    XCloseDisplay (display);
    return 0;
}
