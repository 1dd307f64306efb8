// How long the worker takes to open a plugin's editor, side by side with a
// plain in-process JUCE host opening the same editor (tes_editor_host), in
// alternating rounds under one X server with a window manager
// (scripts/with-display.sh). For each open it measures, from the command:
//   - the answer: EditorState (1, ...) from the worker, "opened" from the host;
//   - the first paint: the first moment the window's client area shows what it
//     settles on (at least 98 % of its pixels equal to the last picture taken
//     once nothing has changed on the screen for 300 ms), watched through the
//     X DAMAGE extension on the root window and XGetImage.
// It is a measurement, not a test: nothing fails on a figure.
//
//   tes_editor_open [ROUNDS] [PLUGIN...]   default: 10 rounds, the usual set

#include "BenchWorker.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace tes;
using namespace tes::coord;
using Clock = std::chrono::steady_clock;

namespace
{
double msBetween (Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli> (b - a).count(); }

int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

// Pictures of the client area of one process's managed window, taken each
// time something on the screen changed, on a thread and X connection of its own.
class PaintWatch
{
public:
    struct Picture
    {
        Clock::time_point at;
        int w = 0, h = 0;
        std::vector<std::uint32_t> pixels;
    };

    bool start()
    {
        display = XOpenDisplay (nullptr);
        int eventBase = 0, errorBase = 0;
        if (display == nullptr || ! XDamageQueryExtension (display, &eventBase, &errorBase))
            return false;
        damageEvent = eventBase + XDamageNotify;
        XSetErrorHandler (ignoreXErrors);
        root = DefaultRootWindow (display);
        damage = XDamageCreate (display, root, XDamageReportNonEmpty);
        XSync (display, False);
        thread = std::thread ([this] { run(); });
        return true;
    }

    ~PaintWatch()
    {
        running = false;
        if (thread.joinable())
            thread.join();
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Starts watching for that process's window; earlier pictures are dropped.
    void watch (pid_t pid)
    {
        std::lock_guard<std::mutex> l (lock);
        target = pid;
        window = 0;
        seen.clear();
        pictures.clear();
        lastChange = Clock::now();
    }

    bool quietFor (int ms)
    {
        std::lock_guard<std::mutex> l (lock);
        return ! pictures.empty() && msBetween (lastChange, Clock::now()) >= ms;
    }

    bool windowShown()
    {
        std::lock_guard<std::mutex> l (lock);
        return window != 0;
    }

    // From when on the window showed its settled picture without a break
    // (a window hidden or made anew in between starts the count again), or
    // nothing.
    std::optional<Clock::time_point> firstPaint()
    {
        std::lock_guard<std::mutex> l (lock);
        if (pictures.empty() || pictures.back().pixels.empty())
            return std::nullopt;
        const auto& last = pictures.back();
        const auto settled = [&last] (const Picture& p)
        {
            if (p.w != last.w || p.h != last.h || p.pixels.empty())
                return false;
            std::size_t same = 0;
            for (std::size_t i = 0; i < p.pixels.size(); ++i)
                same += p.pixels[i] == last.pixels[i];
            return (double) same >= 0.98 * (double) p.pixels.size();
        };
        auto from = pictures.size() - 1;
        while (from > 0 && settled (pictures[from - 1]))
            --from;
        return pictures[from].at;
    }

    // How many windows of the process were shown since watch(): a window
    // rebuilt while it opens counts twice.
    int windowsShown()
    {
        std::lock_guard<std::mutex> l (lock);
        return (int) seen.size();
    }

    // The managed (viewable) window of that process, or 0.
    Window clientOf (pid_t pid) const
    {
        const Atom list = XInternAtom (display, "_NET_CLIENT_LIST", False);
        const Atom wmPid = XInternAtom (display, "_NET_WM_PID", False);
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window found = 0;
        if (XGetWindowProperty (display, root, list, 0, 1024, False, XA_WINDOW, &type, &format, &count, &after, &data) != Success)
            return 0;
        const auto* windows = reinterpret_cast<const Window*> (data);
        for (unsigned long i = 0; i < count && found == 0; ++i)
        {
            unsigned char* p = nullptr;
            unsigned long n = 0;
            if (XGetWindowProperty (display, windows[i], wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &p) == Success
                && p != nullptr)
            {
                XWindowAttributes a;
                if (n == 1 && (pid_t) *reinterpret_cast<const long*> (p) == pid && XGetWindowAttributes (display, windows[i], &a)
                    && a.map_state == IsViewable)
                    found = windows[i];
                XFree (p);
            }
        }
        if (data != nullptr)
            XFree (data);
        return found;
    }

private:
    void run()
    {
        pollfd fd { ConnectionNumber (display), POLLIN, 0 };
        while (running)
        {
            bool changed = false;
            while (XPending (display) > 0)
            {
                XEvent e;
                XNextEvent (display, &e);
                if (e.type == damageEvent)
                    changed = true;
            }
            if (changed)
            {
                XDamageSubtract (display, damage, None, None);
                take();
            }
            ::poll (&fd, 1, 2);
        }
    }

    // The client area of w on the screen, when w is shown.
    bool capture (Window w, Picture& p)
    {
        XWindowAttributes a;
        Window child;
        int x = 0, y = 0;
        if (! XGetWindowAttributes (display, w, &a) || a.map_state != IsViewable
            || ! XTranslateCoordinates (display, w, root, 0, 0, &x, &y, &child))
            return false;
        // Only what lies on the screen can be read from the root window.
        const int sw = DisplayWidth (display, DefaultScreen (display)), sh = DisplayHeight (display, DefaultScreen (display));
        const int x0 = std::max (x, 0), y0 = std::max (y, 0);
        const int x1 = std::min (x + a.width, sw), y1 = std::min (y + a.height, sh);
        if (x1 <= x0 || y1 <= y0)
            return false;
        XImage* image = XGetImage (display, root, x0, y0, (unsigned) (x1 - x0), (unsigned) (y1 - y0), AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        p.w = x1 - x0;
        p.h = y1 - y0;
        p.pixels.resize ((std::size_t) p.w * (std::size_t) p.h);
        for (int row = 0; row < p.h; ++row)
            for (int col = 0; col < p.w; ++col)
                p.pixels[(std::size_t) row * (std::size_t) p.w + (std::size_t) col] = (std::uint32_t) XGetPixel (image, col, row) & 0xffffffu;
        XDestroyImage (image);
        return true;
    }

    void take()
    {
        pid_t pid;
        Window w;
        {
            std::lock_guard<std::mutex> l (lock);
            lastChange = Clock::now();
            pid = target;
            w = window;
        }
        if (pid <= 0)
            return;

        Picture p;
        p.at = Clock::now();
        bool shown = w != 0 && capture (w, p);
        // Gone or hidden: a window made anew has another id.
        if (! shown)
            if (const Window again = clientOf (pid); again != 0)
                shown = capture (w = again, p);

        std::lock_guard<std::mutex> l (lock);
        if (target != pid)
            return;
        if (shown)
        {
            if (std::find (seen.begin(), seen.end(), w) == seen.end())
                seen.push_back (w);
            window = w;
            pictures.push_back (std::move (p));
        }
        else if (window != 0)
        {
            // Shown before and not now: an empty picture marks the gap.
            window = 0;
            pictures.push_back (Picture { p.at, 0, 0, {} });
        }
    }

    Display* display = nullptr;
    Window root = 0;
    Damage damage = 0;
    int damageEvent = 0;
    std::thread thread;
    std::atomic<bool> running { true };

    std::mutex lock;
    pid_t target = -1;
    Window window = 0;
    std::vector<Window> seen;
    std::vector<Picture> pictures;
    Clock::time_point lastChange;
};

// The in-process host as a child process, driven through its stdin and stdout.
class InProcessHost
{
public:
    bool start (const std::string& plugin, const fs::path& home)
    {
        int in[2], out[2];
        if (::pipe (in) != 0 || ::pipe (out) != 0)
            return false;
        child = ::fork();
        if (child == 0)
        {
            ::dup2 (in[0], 0);
            ::dup2 (out[1], 1);
            ::close (in[1]);
            ::close (out[0]);
            ::setenv ("HOME", home.c_str(), 1);
            ::unsetenv ("XDG_CONFIG_HOME");
            ::execl (TES_EDITOR_HOST_PATH, TES_EDITOR_HOST_PATH, plugin.c_str(), (char*) nullptr);
            ::_exit (127);
        }
        ::close (in[0]);
        ::close (out[1]);
        toHost = in[1];
        fromHost = out[0];
        const auto first = readLine (60000);
        name = first.rfind ("loaded ", 0) == 0 ? first.substr (7) : std::string();
        return ! name.empty();
    }

    ~InProcessHost()
    {
        if (child <= 0)
            return;
        send ("quit");
        for (int i = 0; i < 100 && ::waitpid (child, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
    }

    bool send (const std::string& command)
    {
        const auto line = command + "\n";
        return ::write (toHost, line.data(), line.size()) == (ssize_t) line.size();
    }

    std::string readLine (int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
        for (;;)
        {
            if (const auto nl = buffer.find ('\n'); nl != std::string::npos)
            {
                auto line = buffer.substr (0, nl);
                buffer.erase (0, nl + 1);
                // The host's own answers; whatever else the plugin's loader prints is passed over.
                if (line.rfind ("@", 0) == 0)
                    return line.substr (1);
                continue;
            }
            const int left = (int) std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now()).count();
            pollfd fd { fromHost, POLLIN, 0 };
            if (left <= 0 || ::poll (&fd, 1, left) <= 0)
                return {};
            char chunk[256];
            const auto n = ::read (fromHost, chunk, sizeof (chunk));
            if (n <= 0)
                return {};
            buffer.append (chunk, (std::size_t) n);
        }
    }

    pid_t child = -1;
    std::string name;

private:
    int toHost = -1, fromHost = -1;
    std::string buffer;
};

struct Open
{
    double answerMs = -1, paintMs = -1;
    int windows = 0;
};

// One open: the command, its answer, the pictures until the screen has been
// still for 300 ms (5 s at most); then the close, until the window is gone.
template <typename Command, typename Answered>
Open measure (PaintWatch& watch, pid_t pid, Command&& command, Answered&& answered)
{
    Open o;
    watch.watch (pid);
    const auto t0 = Clock::now();
    if (! command (true) || ! answered (true))
        return o;
    o.answerMs = msBetween (t0, Clock::now());
    while (! watch.quietFor (300) && msBetween (t0, Clock::now()) < 5000)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    if (const auto painted = watch.firstPaint())
        o.paintMs = msBetween (t0, *painted);
    o.windows = watch.windowsShown();

    command (false);
    answered (false);
    for (int i = 0; i < 200 && watch.clientOf (pid) != 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    watch.watch (-1);
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    return o;
}

double median (std::vector<double> v)
{
    v.erase (std::remove_if (v.begin(), v.end(), [] (double x) { return x < 0; }), v.end());
    if (v.empty())
        return -1;
    std::sort (v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

std::string ratio (double a, double b)
{
    char text[32];
    if (a < 0 || b <= 0)
        return "-";
    std::snprintf (text, sizeof (text), "%.2fx", a / b);
    return text;
}

bool runPlugin (PaintWatch& watch, const std::string& plugin, int rounds)
{
    const auto madeHome = bench::makeHome ("tes-editor-open");
    if (! madeHome)
        return false;
    const fs::path home = *madeHome;

    WorkerProcess w;
    InProcessHost host;
    const bool ok = bench::startWorker (w, home) && bench::loadAndPrepare (w, plugin, 256);
    fs::create_directories (home / "host");
    if (! ok || ! host.start (plugin, home / "host"))
    {
        std::fprintf (stderr, "%s: the worker or the in-process host did not load it\n", plugin.c_str());
        fs::remove_all (home);
        return false;
    }

    const auto workerCommand = [&w] (bool open) { return w.send (open ? encodeOpenEditor (false, false) : encodeCloseEditor()); };
    const auto workerAnswer = [&w] (bool open) { return bench::editorAnswered (w, open); };
    const auto hostCommand = [&host] (bool open) { return host.send (open ? "open" : "close"); };
    const auto hostAnswer = [&host] (bool open) { return host.readLine (20000) == (open ? "opened" : "closed"); };

    // The first open of each is cold (fonts, caches, the plugin's first editor).
    const auto firstWorker = measure (watch, w.pid(), workerCommand, workerAnswer);
    const auto firstHost = measure (watch, host.child, hostCommand, hostAnswer);
    std::vector<double> wa, wp, ha, hp;
    int workerWindows = 0, hostWindows = 0;
    for (int r = 0; r < rounds; ++r)
    {
        // Alternating which goes first, so that neither always follows the other.
        for (int k = 0; k < 2; ++k)
        {
            if ((k == 0) == (r % 2 == 0))
            {
                const auto m = measure (watch, w.pid(), workerCommand, workerAnswer);
                wa.push_back (m.answerMs);
                wp.push_back (m.paintMs);
                workerWindows = std::max (workerWindows, m.windows);
            }
            else
            {
                const auto m = measure (watch, host.child, hostCommand, hostAnswer);
                ha.push_back (m.answerMs);
                hp.push_back (m.paintMs);
                hostWindows = std::max (hostWindows, m.windows);
            }
        }
    }

    const double mwa = median (wa), mwp = median (wp), mha = median (ha), mhp = median (hp);
    std::printf ("%s (%s), %d rounds, medians in ms\n", host.name.c_str(), plugin.c_str(), rounds);
    std::printf ("  %-28s %10s %10s %8s\n", "", "worker", "in-process", "ratio");
    std::printf ("  %-28s %10.1f %10.1f %8s\n", "open -> answer", mwa, mha, ratio (mwa, mha).c_str());
    std::printf ("  %-28s %10.1f %10.1f %8s\n", "open -> first paint", mwp, mhp, ratio (mwp, mhp).c_str());
    std::printf ("  %-28s %10.1f %10.1f %8s\n", "first (cold) open -> answer", firstWorker.answerMs, firstHost.answerMs,
                 ratio (firstWorker.answerMs, firstHost.answerMs).c_str());
    std::printf ("  %-28s %10.1f %10.1f %8s\n", "first (cold) open -> paint", firstWorker.paintMs, firstHost.paintMs,
                 ratio (firstWorker.paintMs, firstHost.paintMs).c_str());
    std::printf ("  %-28s %10d %10d\n", "windows shown per open (most)", workerWindows, hostWindows);
    const bool paintGoal = mwp >= 0 && mhp > 0 && mwp <= 1.1 * mhp;
    std::printf ("  goal: first paint within 1.1x of the in-process host: %s\n", paintGoal ? "met" : "MISSED");

    bench::finish (w, home);
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    // The picture thread and the main thread share one connection.
    XInitThreads();
    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::fprintf (stderr, "usage (under an X server): tes_editor_open [ROUNDS] [PLUGIN...]\n");
        return 2;
    }
    int rounds = 10;
    std::vector<std::string> plugins;
    for (int i = 1; i < argc; ++i)
    {
        if (i == 1 && std::atoi (argv[i]) > 0)
            rounds = std::atoi (argv[i]);
        else
            plugins.push_back (argv[i]);
    }
    if (plugins.empty())
        for (const char* p : { "/usr/lib/vst/MVerb-vst.so", "/usr/lib/vst/3BandEQ-vst.so",
                               "/usr/lib/vst/lsp-plugins/compressor-stereo.so", "/usr/lib/lxvst/DragonflyRoomReverb-vst.so",
                               "/usr/lib/vst/amsynth_vst.so", "/usr/lib/vst/iem.at/libStereoEncoder.so", TES_FIXTURES_DIR "/TesTestPlugin.vst3" })
            if (fs::exists (p))
                plugins.push_back (p);

    PaintWatch watch;
    if (! watch.start())
    {
        std::fprintf (stderr, "no X display with the DAMAGE extension\n");
        return 1;
    }
    int failed = 0;
    for (const auto& p : plugins)
    {
        failed += runPlugin (watch, p, rounds) ? 0 : 1;
        std::printf ("\n");
        std::fflush (stdout);
    }
    return failed > 0 ? 1 : 0;
}
