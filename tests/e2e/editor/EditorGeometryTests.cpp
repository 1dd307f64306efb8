// The editor window's geometry under a real X server with a window manager:
// the reports sent home while the window is dragged and once it settles, and
// the coordinator's SetEditorSize, MoveEditor, FreezeEditor, EditorScaleMode
// and ReopenEditor, checked against the real window as the X server and the
// window manager see it.

#include "e2e/audio/AudioSupport.h"
#include "support/Spawn.h"

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace tes::e2e::audio
{
namespace
{
using Clock = std::chrono::steady_clock;

int msSince (Clock::time_point t)
{
    return (int) std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - t).count();
}

std::string runOutput (const std::vector<std::string>& argv)
{
    std::string out;
    runsSuccessfully (argv, 20000, &out);
    return out;
}

// An X tool run against one display (xdotool reads only DISPLAY).
std::vector<std::string> onDisplay (const std::string& display, std::vector<std::string> argv)
{
    argv.insert (argv.begin(), { "/usr/bin/env", "DISPLAY=" + display });
    return argv;
}

// The numbers of a line like "_NET_WORKAREA(CARDINAL) = 0, 0, 1920, 1080, ...".
std::vector<long> numbersAfter (const std::string& text, char marker)
{
    std::vector<long> values;
    const auto at = text.find (marker);
    if (at == std::string::npos)
        return values;
    std::istringstream in (text.substr (at + 1));
    for (std::string item; std::getline (in, item, ',');)
        values.push_back (std::strtol (item.c_str(), nullptr, 10));
    return values;
}

struct XRect
{
    int x = 0, y = 0, w = 0, h = 0;
    bool operator== (const XRect&) const = default;
};

std::ostream& operator<< (std::ostream& o, const XRect& r) { return o << r.x << " " << r.y << " " << r.w << " " << r.h; }

// One X server as the tools see it: the test's own (scripts/with-display.sh)
// or a private one.
struct XDisplay
{
    std::string name;

    // The top-level window of that process with exactly that title (the
    // plugin's own embedded windows have none).
    std::optional<std::string> windowOf (pid_t pid, const std::string& title, int timeoutMs = kReplyMs) const
    {
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
        do
        {
            const auto out = runOutput (onDisplay (name, { "/usr/bin/xdotool", "search", "--all", "--onlyvisible", "--pid",
                                                             std::to_string (pid), "--name", "^" + title + "$" }));
            std::istringstream ids (out);
            std::vector<std::string> found;
            for (std::string id; ids >> id;)
                found.push_back (id);
            if (found.size() == 1)
                return found[0];
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        } while (Clock::now() < end);
        return std::nullopt;
    }

    // The windows the window manager manages for that process: a veil put on
    // the desktop would be one more.
    std::size_t windowCount (pid_t pid) const
    {
        const auto list = runOutput ({ "/usr/bin/xprop", "-display", name, "-root", "-notype", "_NET_CLIENT_LIST" });
        const auto hash = list.find ('#');
        std::size_t n = 0;
        if (hash == std::string::npos)
            return n;
        std::istringstream items (list.substr (hash + 1));
        for (std::string id; std::getline (items, id, ',');)
        {
            id.erase (0, id.find_first_not_of (" \n"));
            id.erase (id.find_last_not_of (" \n") + 1);
            if (! id.empty()
                && runOutput ({ "/usr/bin/xprop", "-display", name, "-id", id, "-notype", "_NET_WM_PID" })
                       == "_NET_WM_PID = " + std::to_string (pid) + "\n")
                ++n;
        }
        return n;
    }

    // The count once it has come to `count` (an on-top change makes JUCE
    // replace its X window, so for a moment there may be none).
    std::size_t windowCountSettlingAt (pid_t pid, std::size_t count, int timeoutMs = 5000) const
    {
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
        auto n = windowCount (pid);
        while (n != count && Clock::now() < end)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            n = windowCount (pid);
        }
        return n;
    }

    // The window's client area where the X server has it, in root coordinates.
    XRect geometry (const std::string& window) const
    {
        const auto out = runOutput ({ "/usr/bin/xwininfo", "-display", name, "-id", window });
        auto field = [&] (const std::string& label)
        {
            const auto at = out.find (label);
            return at == std::string::npos ? -1 : std::atoi (out.c_str() + at + label.size());
        };
        return { field ("Absolute upper-left X:"), field ("Absolute upper-left Y:"), field ("Width:"), field ("Height:") };
    }

    XRect screen() const
    {
        const auto out = runOutput ({ "/usr/bin/xwininfo", "-display", name, "-root" });
        auto field = [&] (const std::string& label)
        {
            const auto at = out.find (label);
            return at == std::string::npos ? -1 : std::atoi (out.c_str() + at + label.size());
        };
        return { 0, 0, field ("Width:"), field ("Height:") };
    }

    // The window manager's work area of the first desktop.
    XRect workArea() const
    {
        const auto v = numbersAfter (runOutput ({ "/usr/bin/xprop", "-display", name, "-root", "_NET_WORKAREA" }), '=');
        return v.size() >= 4 ? XRect { (int) v[0], (int) v[1], (int) v[2], (int) v[3] } : XRect {};
    }

    // The window manager's frame around the window: left, right, top, bottom.
    std::vector<long> frameExtents (const std::string& window) const
    {
        auto v = numbersAfter (runOutput ({ "/usr/bin/xprop", "-display", name, "-id", window, "_NET_FRAME_EXTENTS" }), '=');
        v.resize (4, 0);
        return v;
    }

    bool waitForGeometry (const std::string& window, int w, int h, int timeoutMs = 5000) const
    {
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
        for (;;)
        {
            const auto g = geometry (window);
            if (g.w == w && g.h == h)
                return true;
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    }
};

XDisplay testDisplay() { return { std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "" }; }

// A private X server (a 1280 x 800 screen) with openbox and a dock that
// reserves 60 pixels at the left and 50 at the top, so that the work area
// differs from the screen. Nothing that other tests show is disturbed.
class PanelDesktop
{
public:
    explicit PanelDesktop (bool withDock = true) : home ("desktop")
    {
        const auto numberFile = home.path() / "display";
        xvfb = spawnProcess ({ { "/bin/sh", "-c",
                                 "exec Xvfb :" + std::to_string (privateDisplayNumber()) + " -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>'"
                                     + numberFile.string() + "'" } });
        bool found = false;
        waitForFileContaining (numberFile, "\n", 10000, &found);
        if (! found)
            return;
        display.name = ":" + juce::String (readFileBytes (numberFile)).trim().toStdString();
        const std::map<std::string, std::string> env { { "DISPLAY", display.name }, { "HOME", home.path().string() } };
        wm = spawnProcess ({ { "/usr/bin/openbox" }, env });
        // The dock only counts once the window manager manages it.
        for (int i = 0; i < 100 && ! runsSuccessfully ({ "/usr/bin/xprop", "-display", display.name, "-root", "_NET_SUPPORTING_WM_CHECK" }, 5000); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        ready = withDock ? startDock() : display.workArea() == XRect { 0, 0, 1280, 800 };
    }

    // The dock, put up now (for windows opened before there was a panel).
    bool startDock()
    {
        const std::map<std::string, std::string> env { { "DISPLAY", display.name }, { "HOME", home.path().string() } };
        dock = spawnProcess ({ { helperPath ("tes_strut_dock"), "60", "50" }, env });
        const auto end = Clock::now() + std::chrono::seconds (10);
        while (Clock::now() < end && ! (display.workArea() == expectedWorkArea()))
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        return display.workArea() == expectedWorkArea();
    }

    ~PanelDesktop()
    {
        for (const pid_t pid : { dock, wm, xvfb })
            if (pid > 0)
            {
                ::kill (pid, SIGTERM);
                if (! waitForChild (pid, 5000))
                {
                    ::kill (pid, SIGKILL);
                    waitForChild (pid, 5000);
                }
            }
    }

    static XRect expectedWorkArea() { return { 60, 50, 1220, 750 }; }

    PrivateHome home;
    XDisplay display;
    pid_t xvfb = -1, wm = -1, dock = -1;
    bool ready = false;
};

std::optional<EditorGeometry> decodedGeometry (const std::optional<Message>& m)
{
    return m ? decodeEditorGeometry (m->data) : std::nullopt;
}

// One worker with the editor of a plugin open on a display.
class OpenEditor
{
public:
    OpenEditor (const XDisplay& d, Switches switches, const std::string& pluginFile, const std::string& title)
        : display (d), title (title)
    {
        switches["DISPLAY"] = d.name;
        s = std::make_unique<AudioSession> (switches, "geometry");
        if (! *s)
            return;
        const auto path = pluginFile.empty() ? s->pluginPath (Format::vst3) : s->privateHome().linkPlugin (pluginFile);
        auto r = s->load (path);
        if (! r || ! r->ok)
            return;
        loaded = true;
    }

    // Opens the window and waits until it has settled where the fit put it.
    bool open (bool musicalTyping = false)
    {
        const auto from = s->worker().logCount();
        if (! s->send (encodeOpenEditor (musicalTyping, false)) || ! s->worker().waitFor (MsgType::EditorState, kReplyMs))
            return false;
        if (! s->waitForLog ("  -> editor window", kReplyMs, from))
            return false;
        window = display.windowOf (s->worker().pid(), title);
        if (! window)
            return false;
        settle();
        return true;
    }

    // Waits until no report has come for a settle delay and a half, and
    // drops what came.
    void settle()
    {
        while (s->worker().waitFor (MsgType::EditorGeometry, 900))
        {
        }
        s->worker().clearBacklog();
    }

    std::optional<EditorGeometry> nextGeometry (int timeoutMs = kReplyMs)
    {
        return decodedGeometry (s->worker().waitFor (MsgType::EditorGeometry, timeoutMs));
    }

    XRect real() const { return display.geometry (*window); }

    XDisplay display;
    std::string title;
    std::unique_ptr<AudioSession> s;
    bool loaded = false;
    std::optional<std::string> window;
};

#define SKIP_WITHOUT_DISPLAY()                                                                                          \
    if (testDisplay().name.empty())                                                                                    \
    GTEST_SKIP() << "needs an X server (scripts/with-display.sh)"

struct PluginCase
{
    const char* label;
    std::string file; // empty: our VST3 test plugin
    std::string title;
    Switches switches;
};

std::vector<PluginCase> dragCases()
{
    return {
        { "test plugin, resizable", "", "TesTestPlugin", { { "TPF_EDITOR", "400x300,resizable" } } },
        { "test plugin, fixed size", "", "TesTestPlugin", { { "TPF_EDITOR", "420x280" } } },
        { "MVerb", "/usr/lib/vst/MVerb-vst.so", "MVerb", {} },
        { "test plugin as LV2, fixed size", std::string (TES_FIXTURES_DIR) + "/TesTestPlugin.lv2", "TesTestPlugin",
          { { "TPF_EDITOR", "420x280" } } },
        { "MVerb as LV2", "/usr/lib/lv2/MVerb.lv2", "MVerb", {} },
    };
}

TEST (EditorGeometry, ADragReportsAtMostTenTimesASecondThenSettlesOnce)
{
    SKIP_WITHOUT_DISPLAY();
    for (const auto& c : dragCases())
    {
        SCOPED_TRACE (c.label);
        if (! c.file.empty() && ! fs::exists (c.file))
        {
            std::cout << "skipped: " << c.file << " is not installed\n";
            continue;
        }
        OpenEditor e (testDisplay(), c.switches, c.file, c.title);
        ASSERT_TRUE (e.loaded);
        ASSERT_TRUE (e.open());
        const auto before = e.real();
        const auto from = e.s->worker().logCount();

        // 40 steps of 4 x 3 pixels, 15 ms apart: a 600 ms drag.
        const auto started = Clock::now();
        const pid_t drag = spawnProcess ({ { helperPath ("tes_window_drag"), *e.window, "40", "15", "4", "3" } });
        ASSERT_GT (drag, 0);

        std::vector<std::pair<EditorGeometry, int>> reports; // report, arrival in ms after the drag began
        std::optional<coord::ExitStatus> dragEnd;
        int dragMs = 0;
        for (;;)
        {
            if (auto g = e.nextGeometry (dragEnd ? 1500 : 50))
                reports.emplace_back (*g, msSince (started));
            else if (dragEnd)
                break;
            if (! dragEnd && (dragEnd = waitForChild (drag, 0)))
                dragMs = msSince (started);
        }
        ASSERT_TRUE (dragEnd && dragEnd->exitedWith (0));

        std::size_t resizing = 0, settled = 0;
        for (const auto& [g, at] : reports)
        {
            if (g.settled)
            {
                ++settled;
                EXPECT_GE (at, dragMs + 400) << "the settled report waits for the window to rest";
            }
            else
            {
                ++resizing;
                EXPECT_EQ (settled, 0u) << "a resizing report after the settled one";
            }
        }
        EXPECT_GE (resizing, 2u) << "the drag is reported while it lasts";
        EXPECT_LE (resizing, (std::size_t) (dragMs / 100 + 2)) << "more than ten resizing reports a second, drag of " << dragMs << " ms";
        ASSERT_EQ (settled, 1u);
        std::cout << c.label << ": a drag of " << dragMs << " ms (40 steps) gave " << resizing << " resizing reports\n";

        const auto last = reports.back().first;
        const auto now = e.real();
        EXPECT_EQ (now.w, before.w + 160);
        EXPECT_EQ (now.h, before.h + 120);
        // The settled report carries the size the window had when it came to
        // rest in the worker's view; the server's last step of a fast drag can
        // still be on its way then (one step of 4 x 3 pixels).
        EXPECT_LE (std::abs (last.windowWidth - now.w), 4) << last.windowWidth << " vs " << now.w;
        EXPECT_LE (std::abs (last.windowHeight - now.h), 3) << last.windowHeight << " vs " << now.h;
        EXPECT_EQ (last.contentWidth, last.windowWidth) << "the native title bar holds no part of the content";
        EXPECT_EQ (last.contentHeight, last.windowHeight);
        EXPECT_EQ (last.physicalWidth, 0);
        EXPECT_EQ (last.physicalHeight, 0);
        EXPECT_FALSE (last.hundredPercent);
        EXPECT_EQ (e.s->countLogs ("[Replay/geometry] editor window " + juce::String (last.windowWidth) + "x" + juce::String (last.windowHeight)
                                       + ", content " + juce::String (last.contentWidth) + "x" + juce::String (last.contentHeight)
                                       + " logical, the plugin's window 0x0 physical (settled), at the screen's scale, plugin ",
                                   from),
                   1u);
        EXPECT_EQ (e.s->countLogs ("(resizing)", from), 0u) << "resizing reports log only under the replay trace";
    }
}

// TES_REPLAY_TRACE=1 logs the resizing reports too; no other value does.
TEST (EditorGeometry, TheReplayTraceLogsEveryReport)
{
    SKIP_WITHOUT_DISPLAY();
    for (const auto& [value, logged] : std::vector<std::pair<std::string, bool>> { { "1", true }, { "yes", false } })
    {
        SCOPED_TRACE (value);
        OpenEditor e (testDisplay(), { { "TPF_EDITOR", "400x300,resizable" }, { "TES_REPLAY_TRACE", value } }, "", "TesTestPlugin");
        ASSERT_TRUE (e.loaded);
        ASSERT_TRUE (e.open());
        const auto from = e.s->worker().logCount();
        ASSERT_TRUE (e.s->send (encodeSetEditorSize (520, 330, std::nullopt)));
        auto g = e.nextGeometry();
        ASSERT_TRUE (g.has_value());
        EXPECT_FALSE (g->settled);
        ASSERT_TRUE (e.s->barrier());
        EXPECT_EQ (e.s->countLogs ("[Replay/geometry] editor window 520x330, content 520x330 logical, the plugin's window "
                                   "0x0 physical (resizing), at the screen's scale, plugin ",
                                   from),
                   logged ? 1u : 0u);
    }
}

TEST (EditorGeometry, SetEditorSize)
{
    SKIP_WITHOUT_DISPLAY();
    OpenEditor e (testDisplay(), { { "TPF_EDITOR", "400x300,resizable" } }, "", "TesTestPlugin");
    ASSERT_TRUE (e.loaded);

    // No window yet: only the log line.
    auto from = e.s->worker().logCount();
    ASSERT_TRUE (e.s->send (encodeSetEditorSize (500, 400, std::nullopt)));
    ASSERT_TRUE (e.s->barrier());
    EXPECT_EQ (e.s->countLogs ("[Replay/geometry] SetEditorSize 500x400 - no editor window", from), 1u);

    ASSERT_TRUE (e.open());
    ASSERT_EQ (e.real(), (XRect { e.real().x, e.real().y, 400, 300 }));

    // The size it already has: the settled report goes out at once, before
    // the answer to the next request, without waiting for a settle delay.
    from = e.s->worker().logCount();
    ASSERT_TRUE (e.s->send (encodeSetEditorSize (400, 300, std::nullopt)));
    ASSERT_TRUE (e.s->barrier());
    auto now = decodedGeometry (e.s->worker().waitFor (MsgType::EditorGeometry, 0));
    ASSERT_TRUE (now.has_value()) << "no report before the next answer";
    EXPECT_EQ (*now, (EditorGeometry { 400, 300, 400, 300, 0, 0, true, false }));
    EXPECT_EQ (e.s->countLogs ("[Replay/geometry] SetEditorSize 400x300 - already that size", from), 1u);

    // A set trailing flag: nothing at all, whatever the size.
    for (const std::uint8_t flag : { 1, 255 })
    {
        SCOPED_TRACE (int (flag));
        from = e.s->worker().logCount();
        ASSERT_TRUE (e.s->send (encodeSetEditorSize (640, 480, flag)));
        ASSERT_TRUE (e.s->barrier());
        EXPECT_FALSE (e.nextGeometry (900).has_value());
        EXPECT_EQ (e.s->countLogs ("SetEditorSize", from), 0u);
        EXPECT_EQ (e.real().w, 400);
        EXPECT_EQ (e.real().h, 300);
    }

    // Zero or negative sides are refused, each with its line; nothing moves
    // and nothing is reported.
    from = e.s->worker().logCount();
    const std::vector<std::pair<int, int>> noSizes { { 0, 300 }, { 400, 0 }, { -1, -1 }, { 1904, INT_MIN } };
    for (const auto& [w, h] : noSizes)
        ASSERT_TRUE (e.s->send (encodeSetEditorSize (w, h, std::nullopt)));
    ASSERT_TRUE (e.s->barrier());
    EXPECT_FALSE (e.nextGeometry (900).has_value());
    for (const auto& [w, h] : noSizes)
        EXPECT_EQ (e.s->countLogs ("[Replay/geometry] SetEditorSize " + juce::String (w) + "x" + juce::String (h)
                                       + " - refused: a size is at least 1x1",
                                   from),
                   1u);
    EXPECT_EQ (e.s->countLogs ("SetEditorSize", from), noSizes.size());
    EXPECT_EQ (e.real().w, 400);
    EXPECT_EQ (e.real().h, 300);

    // Without the flag, or with it 0: one snap to the size asked for; the
    // window follows, reports while it resizes, then settles once.
    struct Snap
    {
        int w, h;
        std::optional<std::uint8_t> flag;
        const char* was;
    };
    for (const auto& snap : { Snap { 520, 340, std::nullopt, "400x300" }, Snap { 610, 390, 0, "520x340" } })
    {
        SCOPED_TRACE (snap.w);
        from = e.s->worker().logCount();
        ASSERT_TRUE (e.s->send (encodeSetEditorSize (snap.w, snap.h, snap.flag)));
        auto resizing = e.nextGeometry();
        ASSERT_TRUE (resizing.has_value());
        EXPECT_FALSE (resizing->settled);
        auto settled = e.nextGeometry (3000);
        ASSERT_TRUE (settled.has_value());
        EXPECT_EQ (*settled, (EditorGeometry { snap.w, snap.h, snap.w, snap.h, 0, 0, true, false }));
        EXPECT_FALSE (e.nextGeometry (900).has_value()) << "one snap settles once";
        EXPECT_TRUE (e.display.waitForGeometry (*e.window, snap.w, snap.h));
        EXPECT_EQ (e.s->countLogs ("[Replay/geometry] SetEditorSize " + juce::String (snap.w) + "x" + juce::String (snap.h)
                                       + " (was " + snap.was + ") - one snap",
                                   from),
                   1u);
    }
}

// Sizes far beyond any screen (once, tens of thousands of pixels a side
// ended the worker in its first repaint): the content gets at most the room
// the fit leaves on the screen, and the worker goes on.
TEST (EditorGeometry, SetEditorSizeBeyondTheScreenKeepsToItsRoom)
{
    SKIP_WITHOUT_DISPLAY();
    const auto screen = testDisplay().screen();
    const int roomW = screen.w - 16, roomH = screen.h - 40;
    for (const auto& [file, title] : std::vector<std::pair<std::string, std::string>> {
             { "", "TesTestPlugin" }, { "/usr/lib/vst/MVerb-vst.so", "MVerb" } })
    {
        SCOPED_TRACE (title);
        if (! file.empty() && ! fs::exists (file))
            continue;
        OpenEditor e (testDisplay(), { { "TPF_EDITOR", "400x300,resizable" } }, file, title);
        ASSERT_TRUE (e.loaded);
        ASSERT_TRUE (e.open());
        struct Case
        {
            int w, h, keptW, keptH;
        };
        for (const auto& c : { Case { INT_MAX, INT_MAX, roomW, roomH }, Case { 40000, 40000, roomW, roomH },
                               Case { 100000, 200, roomW, 200 }, Case { 500, 65536, 500, roomH } })
        {
            SCOPED_TRACE (c.w);
            const auto from = e.s->worker().logCount();
            ASSERT_TRUE (e.s->send (encodeSetEditorSize (c.w, c.h, std::nullopt)));
            std::optional<EditorGeometry> settled;
            while (auto g = e.nextGeometry (3000))
                if (g->settled && (settled = g))
                    break;
            ASSERT_TRUE (settled.has_value());
            EXPECT_EQ (settled->contentWidth, c.keptW);
            EXPECT_EQ (settled->contentHeight, c.keptH);
            EXPECT_TRUE (e.display.waitForGeometry (*e.window, c.keptW, c.keptH));
            EXPECT_EQ (e.s->countLogs ("  -> larger than the screen's room: " + juce::String (c.keptW) + "x" + juce::String (c.keptH), from), 1u);
            ASSERT_TRUE (e.s->worker().isRunning());
            e.settle();
        }
    }
}

struct MoveCase
{
    float x, y;
    const char* logged;
    // Where the window goes: area origin + the free room times these.
    double fx, fy;
};

// MoveEditor places the window by fractions of the free room of the work
// area, which here is smaller than the screen (a dock at the left and top).
TEST (EditorGeometry, MoveEditorPlacesTheWindowInTheWorkArea)
{
    SKIP_WITHOUT_DISPLAY();
    PanelDesktop desktop;
    ASSERT_TRUE (desktop.ready) << "work area " << desktop.display.workArea();
    const auto area = PanelDesktop::expectedWorkArea();

    const MoveCase cases[] = {
        { 0.0f, 0.0f, "0.00,0.00", 0.0, 0.0 },  { 1.0f, 1.0f, "1.00,1.00", 1.0, 1.0 },
        { 2.0f, -1.0f, "2.00,-1.00", 1.0, 0.0 }, { 0.25f, 0.5f, "0.25,0.50", 0.25, 0.5 },
        { 1.0f, 0.0f, "1.00,0.00", 1.0, 0.0 },
        // Not a number counts as 0, infinity as 1; the log shows what came.
        { std::nanf (""), INFINITY, "nan,inf", 0.0, 1.0 },
    };
    struct Plugin
    {
        std::string file, title;
        Switches switches;
    };
    for (const auto& p : { Plugin { "", "TesTestPlugin", { { "TPF_EDITOR", "400x300" } } },
                           Plugin { "/usr/lib/vst/3BandEQ-vst.so", "3BandEQ", {} } })
    {
        SCOPED_TRACE (p.title);
        if (! p.file.empty() && ! fs::exists (p.file))
            continue;
        OpenEditor e (desktop.display, p.switches, p.file, p.title);
        ASSERT_TRUE (e.loaded);
        ASSERT_TRUE (e.open());
        const auto size = e.real();
        // The frame (title bar included) is what goes in the area: the
        // client area sits inside it.
        const auto f = e.display.frameExtents (*e.window);
        ASSERT_GT (f[2], 0) << "no title bar in _NET_FRAME_EXTENTS";
        const int fw = size.w + (int) (f[0] + f[1]), fh = size.h + (int) (f[2] + f[3]);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.logged);
            const int x = area.x + (int) f[0] + (int) std::lround ((area.w - fw) * c.fx);
            const int y = area.y + (int) f[2] + (int) std::lround ((area.h - fh) * c.fy);
            const auto from = e.s->worker().logCount();
            ASSERT_TRUE (e.s->send (encodeMoveEditor (c.x, c.y)));
            ASSERT_TRUE (e.s->barrier());
            std::ostringstream line;
            line << "MoveEditor " << c.logged << " -> " << x << " " << y << " " << size.w << " " << size.h
                 << " in work area 60 50 1220 750 (on-screen)";
            EXPECT_EQ (e.s->countLogs (line.str(), from), 1u) << line.str();

            const auto end = Clock::now() + std::chrono::seconds (5);
            while (Clock::now() < end && ! (e.real() == XRect { x, y, size.w, size.h }))
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            EXPECT_EQ (e.real(), (XRect { x, y, size.w, size.h })) << "where the X server has the window";
        }
    }
}

// A window whose frame does not fit the work area (a panel came after the
// window opened) sits with its frame at the area's top-left corner where it
// is too large, and says so; that its client area alone would fit is not
// enough (the title bar was left above the area, logged as on-screen).
TEST (EditorGeometry, AWindowLargerThanTheWorkAreaSitsAtItsCorner)
{
    SKIP_WITHOUT_DISPLAY();
    struct Case
    {
        const char* editor;
        int w, h;
    };
    for (const auto& c : { Case { "1250x755", 1250, 755 }, Case { "1210x740", 1210, 740 } })
    {
        SCOPED_TRACE (c.editor);
        PanelDesktop desktop (false);
        ASSERT_TRUE (desktop.ready) << "work area " << desktop.display.workArea();
        OpenEditor e (desktop.display, { { "TPF_EDITOR", c.editor } }, "", "TesTestPlugin");
        ASSERT_TRUE (e.loaded);
        ASSERT_TRUE (e.open());
        ASSERT_EQ (e.real().w, c.w);
        ASSERT_EQ (e.real().h, c.h);
        ASSERT_TRUE (desktop.startDock()) << "work area " << desktop.display.workArea();
        const auto area = PanelDesktop::expectedWorkArea();
        const auto f = e.display.frameExtents (*e.window);
        ASSERT_GT (f[2], 0) << "no title bar in _NET_FRAME_EXTENTS";
        const int fw = c.w + (int) (f[0] + f[1]), fh = c.h + (int) (f[2] + f[3]);
        ASSERT_GT (fh, area.h);
        for (const auto& [fx, fy] : std::vector<std::pair<float, float>> { { 0.5f, 0.5f }, { 1.0f, 1.0f } })
        {
            SCOPED_TRACE (fx);
            const int x = area.x + (int) f[0] + (int) std::lround (std::max (area.w - fw, 0) * fx);
            const int y = area.y + (int) f[2];
            const auto from = e.s->worker().logCount();
            ASSERT_TRUE (e.s->send (encodeMoveEditor (fx, fy)));
            ASSERT_TRUE (e.s->barrier());
            std::ostringstream line;
            line << " -> " << x << " " << y << " " << c.w << " " << c.h << " in work area 60 50 1220 750 (PARTLY OFF-SCREEN)";
            EXPECT_EQ (e.s->countLogs (line.str(), from), 1u) << line.str();
        }
    }
}

// The fit at the open keeps to the work area: centred in it, and a remembered
// place behind the panel is pulled out from under it (it was centred on the
// whole screen and the memory applied under the panel, where the window
// manager moved it elsewhere than logged).
TEST (EditorGeometry, TheFitKeepsToTheWorkArea)
{
    SKIP_WITHOUT_DISPLAY();
    PanelDesktop desktop;
    ASSERT_TRUE (desktop.ready) << "work area " << desktop.display.workArea();
    // The fit area: the work area less 8 at the sides, 32 at the top, 8 at the bottom.
    const XRect fit { 68, 82, 1204, 710 };
    const XRect centred { fit.x + fit.w / 2 - 200, fit.y + fit.h / 2 - 150, 400, 300 };
    struct Case
    {
        const char* memory; // empty: none
        XRect expected;
        const char* suffix;
    };
    const Case cases[] = {
        { "", centred, "" },
        { "10 20 400 300", { fit.x, fit.y, 400, 300 }, " (remembered)" },
        { "500 60 400 300", { 500, fit.y, 400, 300 }, " (remembered)" },
        // Fits the screen's fit area but not the work area's: not used.
        { "10 10 1220 300", centred, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.memory);
        OpenEditor e (desktop.display, { { "TPF_EDITOR", "400x300" } }, "", "TesTestPlugin");
        ASSERT_TRUE (e.loaded);
        if (*c.memory != 0)
        {
            const auto file = e.s->privateHome().settingsDir() / "plugin-windows" / "TesTestPlugin.txt";
            fs::create_directories (file.parent_path());
            std::ofstream (file) << c.memory;
        }
        const auto from = e.s->worker().logCount();
        ASSERT_TRUE (e.open());
        std::ostringstream line;
        line << "  -> editor window fit: 400x300 at " << c.expected.x << "," << c.expected.y << c.suffix;
        EXPECT_TRUE (e.s->waitForLog (line.str(), kReplyMs, from)) << line.str();
        const auto end = Clock::now() + std::chrono::seconds (5);
        while (Clock::now() < end && ! (e.real() == c.expected))
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_EQ (e.real(), c.expected) << "where the X server has the window";
    }
}

TEST (EditorGeometry, FreezeEditorVeilsWithoutShowingAnything)
{
    SKIP_WITHOUT_DISPLAY();
    OpenEditor e (testDisplay(), { { "TPF_EDITOR", "400x300" } }, "", "TesTestPlugin");
    ASSERT_TRUE (e.loaded);

    auto from = e.s->worker().logCount();
    ASSERT_TRUE (e.s->send (encodeFreezeEditor (true, "no window yet")));
    ASSERT_TRUE (e.s->barrier());
    EXPECT_EQ (e.s->countLogs ("[Replay/geometry] freeze - no editor window", from), 1u);

    ASSERT_TRUE (e.open());
    const auto pid = e.s->worker().pid();
    const auto windows = e.display.windowCount (pid);
    ASSERT_EQ (windows, 1u);

    // Freezing twice keeps one veil; on-top changes reach it; no new window
    // shows up on the screen.
    from = e.s->worker().logCount();
    for (const char* reason : { "the hand moved to the other copy", "again" })
        ASSERT_TRUE (e.s->send (encodeFreezeEditor (true, reason)));
    ASSERT_TRUE (e.s->send (encodeEditorOnTop (false)));
    ASSERT_TRUE (e.s->barrier());
    EXPECT_EQ (e.s->countLogs ("[Replay/geometry] frozen: the hand moved to the other copy", from), 1u);
    EXPECT_EQ (e.s->countLogs ("[Replay/geometry] frozen: again", from), 1u);
    EXPECT_EQ (e.display.windowCountSettlingAt (pid, windows), windows);

    from = e.s->worker().logCount();
    ASSERT_TRUE (e.s->send (encodeFreezeEditor (false, "")));
    ASSERT_TRUE (e.s->barrier());
    EXPECT_EQ (e.s->countLogs ("[Replay/geometry] unfrozen", from), 1u);
    EXPECT_EQ (e.display.windowCountSettlingAt (pid, windows), windows);

    // Frozen when the window closes: the veil goes with it, and a later
    // unfreeze only logs.
    ASSERT_TRUE (e.s->send (encodeFreezeEditor (true, "closing frozen")));
    ASSERT_TRUE (e.s->send (encodeCloseEditor()));
    ASSERT_TRUE (e.s->worker().waitFor (MsgType::EditorState, kReplyMs));
    from = e.s->worker().logCount();
    ASSERT_TRUE (e.s->send (encodeFreezeEditor (false, "")));
    ASSERT_TRUE (e.s->barrier());
    EXPECT_EQ (e.s->countLogs ("[Replay/geometry] unfrozen", from), 1u);
    EXPECT_TRUE (e.s->worker().isRunning());
}

juce::MemoryBlock editorStateBytes (bool open, bool hasEditor)
{
    const juce::uint8 b[] = { (juce::uint8) tes::sbx::toByte (MsgType::EditorState), (juce::uint8) open, (juce::uint8) hasEditor };
    return { b, sizeof (b) };
}

// A close, then 150 ms later an open with the flags the window had.
void expectReopen (OpenEditor& e, std::size_t from, const char* typingFlags)
{
    auto closed = e.s->worker().waitFor (MsgType::EditorState, kReplyMs);
    const auto closedAt = Clock::now();
    ASSERT_TRUE (closed.has_value());
    EXPECT_EQ (closed->data, editorStateBytes (false, true));
    auto opened = e.s->worker().waitFor (MsgType::EditorState, kReplyMs);
    const auto gap = msSince (closedAt);
    ASSERT_TRUE (opened.has_value());
    EXPECT_EQ (opened->data, editorStateBytes (true, true));
    EXPECT_GE (gap, 120) << "reopened before the 150 ms had passed";
    EXPECT_EQ (e.s->countLogs ("closeEditor requested", from), 1u);
    EXPECT_EQ (e.s->countLogs (juce::String ("openEditor requested (") + typingFlags + ")", from), 1u);
    e.window = e.display.windowOf (e.s->worker().pid(), e.title);
    EXPECT_TRUE (e.window.has_value()) << "one window after the reopen";
}

TEST (EditorGeometry, EditorScaleModeReopensAnOpenWindowInTheNewMode)
{
    SKIP_WITHOUT_DISPLAY();
    OpenEditor e (testDisplay(), { { "TPF_EDITOR", "400x300" } }, "", "TesTestPlugin");
    ASSERT_TRUE (e.loaded);
    ASSERT_TRUE (e.open (true));

    // Asked while open at the screen's scale: closed, then opened again.
    auto from = e.s->worker().logCount();
    ASSERT_TRUE (e.s->send (encodeEditorScaleMode (true)));
    expectReopen (e, from, "musicalTyping=1 padPassthrough=0");
    EXPECT_EQ (e.s->countLogs ("[Replay/geometry] scale mode changed to 100 % with the editor open - reopening it", from), 1u);
    EXPECT_EQ (e.s->countLogs ("[Replay/geometry] creating the editor window DPI-UNAWARE (100 % scale rule)", from), 1u);

    // The new window reports at 100 %: the plugin's physical size is its content's.
    e.settle();
    ASSERT_TRUE (e.s->send (encodeSetEditorSize (400, 300, std::nullopt)));
    auto g = e.nextGeometry();
    ASSERT_TRUE (g.has_value());
    EXPECT_EQ (*g, (EditorGeometry { 400, 300, 400, 300, 400, 300, true, true }));
    ASSERT_TRUE (e.s->barrier());
    EXPECT_GE (e.s->countLogs ("physical (settled), at 100 %, plugin ", from), 1u);

    // The mode the window already has: nothing reopens.
    from = e.s->worker().logCount();
    ASSERT_TRUE (e.s->send (encodeEditorScaleMode (true)));
    ASSERT_TRUE (e.s->barrier());
    EXPECT_EQ (e.s->countLogs ("[Replay/geometry] scale mode: 100 % (co-editing) - the open window already is", from), 1u);
    EXPECT_EQ (e.s->countLogs ("closeEditor requested", from), 0u);

    // Back to the screen's scale.
    from = e.s->worker().logCount();
    ASSERT_TRUE (e.s->send (encodeEditorScaleMode (false)));
    expectReopen (e, from, "musicalTyping=1 padPassthrough=0");
    EXPECT_EQ (e.s->countLogs ("[Replay/geometry] scale mode changed to the screen's scale with the editor open - reopening it", from), 1u);
    EXPECT_EQ (e.s->countLogs ("DPI-UNAWARE", from), 0u);
}

// CloseEditor while a reopen waits its 150 ms: the editor stays closed.
TEST (EditorGeometry, ACloseDuringTheReopenDelayKeepsTheEditorClosed)
{
    SKIP_WITHOUT_DISPLAY();
    for (const auto& [label, reopen] : std::vector<std::pair<const char*, juce::MemoryBlock>> {
             { "EditorScaleMode", encodeEditorScaleMode (true) }, { "ReopenEditor", encodeReopenEditor() } })
    {
        SCOPED_TRACE (label);
        OpenEditor e (testDisplay(), { { "TPF_EDITOR", "400x300" } }, "", "TesTestPlugin");
        ASSERT_TRUE (e.loaded);
        ASSERT_TRUE (e.open());
        const auto from = e.s->worker().logCount();
        ASSERT_TRUE (e.s->send (reopen));
        ASSERT_TRUE (e.s->send (encodeCloseEditor()));
        for (int i = 0; i < 2; ++i)
        {
            auto m = e.s->worker().waitFor (MsgType::EditorState, kReplyMs);
            ASSERT_TRUE (m.has_value());
            EXPECT_EQ (m->data, editorStateBytes (false, true));
        }
        ASSERT_TRUE (e.s->waitForLog ("[Replay/state] reopen dropped: the editor was closed meanwhile", kReplyMs, from));
        EXPECT_FALSE (e.s->worker().waitFor (MsgType::EditorState, 800).has_value());
        EXPECT_EQ (e.s->countLogs ("openEditor requested", from), 0u);
        EXPECT_EQ (e.display.windowCount (e.s->worker().pid()), 0u);
    }
}

// A reopen still waiting when another plugin is loaded must not open the new
// plugin's editor, which nobody asked for.
TEST (EditorGeometry, ALoadDuringTheReopenDelayOpensNoEditor)
{
    SKIP_WITHOUT_DISPLAY();
    OpenEditor e (testDisplay(), { { "TPF_EDITOR", "400x300" } }, "", "TesTestPlugin");
    ASSERT_TRUE (e.loaded);
    ASSERT_TRUE (e.open());
    const auto from = e.s->worker().logCount();
    ASSERT_TRUE (e.s->send (encodeReopenEditor()));
    auto r = e.s->load (e.s->pluginPath (Format::vst2));
    ASSERT_TRUE (r && r->ok);
    // On a busy machine the reopen may come before the load (which then
    // closes it again); either way nothing opens once the new plugin is in.
    std::this_thread::sleep_for (std::chrono::milliseconds (600));
    ASSERT_TRUE (e.s->barrier());
    const auto lines = e.s->worker().logs();
    std::size_t loaded = lines.size();
    for (std::size_t i = from; i < lines.size() && loaded == lines.size(); ++i)
        if (lines[i].startsWith ("loadPlugin: "))
            loaded = i;
    ASSERT_LT (loaded, lines.size());
    EXPECT_EQ (e.s->countLogs ("openEditor requested", loaded), 0u);
    if (e.s->countLogs ("openEditor requested", from) == 0)
        EXPECT_EQ (e.s->countLogs ("[Replay/state] reopen dropped: the editor was closed meanwhile", from), 1u);
    EXPECT_EQ (e.display.windowCount (e.s->worker().pid()), 0u);
}

TEST (EditorGeometry, EditorScaleModeWithoutAWindowAppliesAtTheNextOpen)
{
    SKIP_WITHOUT_DISPLAY();
    OpenEditor e (testDisplay(), { { "TPF_EDITOR", "400x300" } }, "", "TesTestPlugin");
    ASSERT_TRUE (e.loaded);
    auto from = e.s->worker().logCount();
    ASSERT_TRUE (e.s->send (encodeEditorScaleMode (true)));
    ASSERT_TRUE (e.s->barrier());
    EXPECT_EQ (e.s->countLogs ("[Replay/geometry] scale mode: 100 % (co-editing) - applies when the editor opens", from), 1u);
    EXPECT_EQ (e.s->countLogs ("closeEditor requested", from), 0u);

    ASSERT_TRUE (e.open());
    EXPECT_EQ (e.s->countLogs ("DPI-UNAWARE", from), 1u);
    ASSERT_TRUE (e.s->send (encodeSetEditorSize (400, 300, std::nullopt)));
    auto g = e.nextGeometry();
    ASSERT_TRUE (g.has_value());
    EXPECT_TRUE (g->hundredPercent);
    EXPECT_EQ (g->physicalWidth, 400);

    // The mode outlives the window.
    ASSERT_TRUE (e.s->send (encodeCloseEditor()));
    ASSERT_TRUE (e.s->worker().waitFor (MsgType::EditorState, kReplyMs));
    from = e.s->worker().logCount();
    ASSERT_TRUE (e.open());
    EXPECT_EQ (e.s->countLogs ("DPI-UNAWARE", from), 1u);
}

TEST (EditorGeometry, ReopenEditorPutsBackTheSizeTheContentHad)
{
    SKIP_WITHOUT_DISPLAY();
    // Without the fit the new window opens at the plugin's own size, so the
    // size put back shows.
    OpenEditor e (testDisplay(), { { "TPF_EDITOR", "400x300,resizable" }, { "TES_DIAG_OFF", "fit" } }, "", "TesTestPlugin");
    ASSERT_TRUE (e.loaded);

    auto from = e.s->worker().logCount();
    ASSERT_TRUE (e.s->send (encodeReopenEditor()));
    ASSERT_TRUE (e.s->barrier());
    EXPECT_EQ (e.s->countLogs ("[Replay/state] reopen asked but no editor window (the DAW asked: the view drifted from the hand holder's)", from), 1u);

    ASSERT_TRUE (e.open (true));

    // Reopened at the size it had: nothing to put back.
    from = e.s->worker().logCount();
    ASSERT_TRUE (e.s->send (encodeReopenEditor()));
    expectReopen (e, from, "musicalTyping=1 padPassthrough=0");
    EXPECT_EQ (e.s->countLogs ("[Replay/state] reopening the editor: the DAW asked: the view drifted from the hand holder's", from), 1u);
    std::this_thread::sleep_for (std::chrono::milliseconds (900));
    ASSERT_TRUE (e.s->barrier());
    EXPECT_EQ (e.s->countLogs ("[Replay/state] reopened at", from), 0u);

    // Resized before the reopen: the new window comes at the plugin's own
    // size, and the content gets back the size it had.
    ASSERT_TRUE (e.s->send (encodeSetEditorSize (560, 380, std::nullopt)));
    ASSERT_TRUE (e.display.waitForGeometry (*e.window, 560, 380));
    e.settle();
    from = e.s->worker().logCount();
    ASSERT_TRUE (e.s->send (encodeReopenEditor()));
    expectReopen (e, from, "musicalTyping=1 padPassthrough=0");
    ASSERT_TRUE (e.s->waitForLog ("[Replay/state] reopened at 400x300 - putting back the 560x380 it had", kReplyMs, from));
    ASSERT_TRUE (e.window.has_value());
    EXPECT_TRUE (e.display.waitForGeometry (*e.window, 560, 380));
}

// Without a display no window exists: each command only logs, nothing is reported.
TEST (EditorGeometry, WithoutADisplayTheCommandsOnlyLog)
{
    AudioSession s ({}, "geometry-nodisplay", { "DISPLAY" });
    ASSERT_TRUE (s);
    ASSERT_TRUE (s.loadOk (Format::vst3));
    ASSERT_TRUE (s.send (encodeOpenEditor (false, false)));
    ASSERT_TRUE (s->waitFor (MsgType::EditorState, kReplyMs));

    const auto from = s->logCount();
    const std::vector<std::pair<juce::MemoryBlock, juce::String>> cases {
        { encodeSetEditorSize (500, 400, std::nullopt), "[Replay/geometry] SetEditorSize 500x400 - no editor window" },
        { encodeMoveEditor (0.5f, 0.5f), "MoveEditor - no editor window" },
        { encodeFreezeEditor (true, "x"), "[Replay/geometry] freeze - no editor window" },
        { encodeFreezeEditor (false, ""), "[Replay/geometry] unfrozen" },
        { encodeEditorScaleMode (true), "[Replay/geometry] scale mode: 100 % (co-editing) - applies when the editor opens" },
        { encodeReopenEditor(), "[Replay/state] reopen asked but no editor window (" },
    };
    for (const auto& [message, line] : cases)
        ASSERT_TRUE (s.send (message));
    ASSERT_TRUE (s.barrier());
    for (const auto& [message, line] : cases)
        EXPECT_EQ (s.countLogs (line, from), 1u) << line;
    EXPECT_FALSE (s->waitFor (MsgType::EditorGeometry, 300).has_value());
    EXPECT_FALSE (s->waitFor (MsgType::EditorState, 300).has_value());
    EXPECT_TRUE (s->isRunning()) << (s->exitStatus() ? s->exitStatus()->describe().toStdString() : std::string())
                                 << "\n" << readFileBytes (s.privateHome().path() / "worker-stderr.txt");
}
} // namespace
} // namespace tes::e2e::audio
