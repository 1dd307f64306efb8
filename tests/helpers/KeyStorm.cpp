// Random presses and releases of the given X keycodes through XTEST, as a
// keyboard would send them, for the stress tests of the key hook. Every key
// still down at the end is released, so that the server's keyboard ends
// with no key held.
//
//   tes_key_storm SEED EVENTS PAUSE_US KEYCODE...
//   tes_key_storm press KEYCODE...    one press and release of each, in order
//   tes_key_storm autorepeat on|off|fast   the server's own auto-repeat
//                                     (fast: after 200 ms, every 20 ms)
//   tes_key_storm sequence +K|-K...   presses (+) and releases (-) of X
//                                     keycodes, 50 ms apart, in order
//   tes_key_storm remap KEYCODE KEYSYM   every level of the key is KEYSYM
//   tes_key_storm starve KEYCODE MS   takes every connection the server has
//                                     left, then presses and releases the key
//                                     and keeps them all for MS milliseconds

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

int main (int argc, char** argv)
{
    const std::string mode = argc >= 2 ? argv[1] : "";
    const bool pressEach = argc >= 3 && mode == "press";
    const bool autorepeat = argc == 3 && mode == "autorepeat";
    const bool starve = argc == 4 && mode == "starve";
    const bool sequence = argc >= 3 && mode == "sequence";
    const bool remap = argc == 4 && mode == "remap";
    if (argc < 5 && ! pressEach && ! autorepeat && ! starve && ! sequence && ! remap)
    {
        std::fprintf (stderr, "usage: %s SEED EVENTS PAUSE_US KEYCODE... | press KEYCODE...\n", argv[0]);
        return 2;
    }

    Display* d = XOpenDisplay (nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (d == nullptr || ! XTestQueryExtension (d, &eventBase, &errorBase, &major, &minor))
    {
        std::fprintf (stderr, "no display with XTEST\n");
        return 3;
    }

    if (starve)
    {
        std::vector<Display*> taken;
        while (taken.size() < 4096)
        {
            Display* more = XOpenDisplay (nullptr);
            if (more == nullptr)
                break;
            taken.push_back (more);
        }
        const auto k = (unsigned) std::strtoul (argv[2], nullptr, 10);
        XTestFakeKeyEvent (d, k, True, 0);
        XTestFakeKeyEvent (d, k, False, 0);
        XSync (d, False);
        usleep ((useconds_t) std::strtoul (argv[3], nullptr, 10) * 1000);
        for (auto* t : taken)
            XCloseDisplay (t);
        XCloseDisplay (d);
        std::printf ("%zu connections taken\n", taken.size());
        return taken.empty() ? 4 : 0;
    }

    if (autorepeat)
    {
        const std::string how (argv[2]);
        XkbChangeEnabledControls (d, XkbUseCoreKbd, XkbRepeatKeysMask, how == "off" ? 0 : XkbRepeatKeysMask);
        if (how == "fast")
            XkbSetAutoRepeatRate (d, XkbUseCoreKbd, 200, 20);
        XSync (d, False);
        XCloseDisplay (d);
        return 0;
    }

    if (sequence)
    {
        for (int i = 2; i < argc; ++i)
        {
            if (i > 2)
                usleep (50000);
            const auto k = (unsigned) std::strtoul (argv[i] + 1, nullptr, 10);
            XTestFakeKeyEvent (d, k, argv[i][0] == '+', 0);
            XSync (d, False);
        }
        XCloseDisplay (d);
        return 0;
    }

    if (remap)
    {
        const KeySym sym = XStringToKeysym (argv[3]);
        if (sym == NoSymbol)
            return 2;
        KeySym syms[4] = { sym, sym, sym, sym };
        XChangeKeyboardMapping (d, (int) std::strtol (argv[2], nullptr, 10), 4, syms, 1);
        XSync (d, False);
        XCloseDisplay (d);
        return 0;
    }

    if (pressEach)
    {
        for (int i = 2; i < argc; ++i)
        {
            const auto k = (unsigned) std::strtoul (argv[i], nullptr, 10);
            XTestFakeKeyEvent (d, k, True, 0);
            XTestFakeKeyEvent (d, k, False, 0);
        }
        XSync (d, False);
        XCloseDisplay (d);
        return 0;
    }

    std::mt19937 random ((unsigned) std::strtoul (argv[1], nullptr, 10));
    const long events = std::strtol (argv[2], nullptr, 10);
    const auto pause = (useconds_t) std::strtoul (argv[3], nullptr, 10);
    std::vector<unsigned> keycodes;
    for (int i = 4; i < argc; ++i)
        keycodes.push_back ((unsigned) std::strtoul (argv[i], nullptr, 10));

    std::set<unsigned> down;
    std::uniform_int_distribution<std::size_t> pick (0, keycodes.size() - 1);
    for (long i = 0; i < events; ++i)
    {
        const unsigned k = keycodes[pick (random)];
        // A held key pressed again is what an auto-repeat looks like to a client.
        const bool press = down.count (k) == 0 || random() % 4 == 0;
        XTestFakeKeyEvent (d, k, press ? True : False, 0);
        if (press)
            down.insert (k);
        else
            down.erase (k);
        XFlush (d);
        if (pause > 0)
            usleep (pause);
    }
    for (const unsigned k : down)
        XTestFakeKeyEvent (d, k, False, 0);
    XSync (d, False);
    XCloseDisplay (d);
    std::printf ("%ld events, %zu released at the end\n", events, down.size());
    return 0;
}
