// The editor window's life beyond open and close, under a real X server with
// a window manager: it paints (ours and Debian's dpf editors), its size memory
// holds and is used, oversized editors and memories are fitted to the screen,
// each diagnostic switch is logged and obeyed, the window goes with a dead
// coordinator, and an editor that throws or crashes while being made ends the
// worker through the crash handler.

#include "e2e/editor/EditorSupport.h"
#include "e2e/faults/FaultSupport.h"
#include "support/Spawn.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace tes::e2e::audio
{
namespace
{
// The one window of that title, once the window manager manages it.
std::string theWindow (AudioSession& s, const std::string& title)
{
    if (! waitForWindowCount (s.worker().pid(), title, 1))
        return {};
    return windowsOf (s.worker().pid(), title).at (0);
}

template <typename Pred>
bool eventually (Pred pred, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}

struct Picture
{
    int distinct = 0;
    double shareOfMost = 0;
    std::uint32_t most = 0;
};

// Raised first: the tests share one X server, and a window of another test
// at the same place would be in the picture.
Picture shoot (const std::string& id, const fs::path& file)
{
    Picture p;
    runsSuccessfully ({ "/usr/bin/xdotool", "windowraise", id }, 20000);
    std::map<std::uint32_t, std::size_t> counts;
    if (! screenshot (id, file, counts))
        return p;
    std::size_t total = 0, best = 0;
    for (const auto& [c, n] : counts)
    {
        total += n;
        if (n > best)
            best = n, p.most = c;
    }
    p.distinct = (int) counts.size();
    p.shareOfMost = total > 0 ? (double) best / (double) total : 0;
    return p;
}

// --- Painting -------------------------------------------------------------

bool alwaysOnTop (const std::string& id)
{
    std::string out;
    runsSuccessfully ({ "/usr/bin/xprop", "-id", id, "_NET_WM_STATE" }, 20000, &out);
    return out.find ("_NET_WM_STATE_ABOVE") != std::string::npos;
}


TEST (EditorPaints, TheTestPluginsEditorShowsItsColourUnderTheVst3Vst2AndLv2Names)
{
    NEEDS_DISPLAY();
    for (auto format : { Format::vst3, Format::vst2, Format::lv2 })
    {
        SCOPED_TRACE (formatName (format));
        auto s = editorSession ("paint", { { "TPF_EDITOR_COLOUR", "e07020" } });
        ASSERT_TRUE (*s);
        ASSERT_TRUE (s->loadOk (format));
        ASSERT_TRUE (openEditor (*s));
        const auto id = theWindow (*s, "TesTestPlugin");
        ASSERT_FALSE (id.empty());

        // The window's own background is black: the editor's colour filling
        // it shows that the plugin's editor really painted into it.
        Picture p;
        EXPECT_TRUE (eventually ([&] { p = shoot (id, s->privateHome().path() / "shot.ppm"); return p.most == 0xe07020 && p.shareOfMost > 0.95; }))
            << "most common colour " << std::hex << p.most << " covers " << p.shareOfMost;
    }
}

// Going on top and off it again changes the window in place: the VST3
// editor embedded in it stays.
TEST (EditorPaints, TheVst3EditorStaysThroughOnTopChanges)
{
    NEEDS_DISPLAY();
    auto s = editorSession ("ontoppaint", { { "TPF_EDITOR_COLOUR", "20a050" } });
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (Format::vst3));
    ASSERT_TRUE (openEditor (*s));
    const auto id = theWindow (*s, "TesTestPlugin");
    ASSERT_FALSE (id.empty());

    for (bool onTop : { false, true, false })
    {
        SCOPED_TRACE (onTop ? "on top" : "not on top");
        ASSERT_TRUE (s->send (encodeEditorOnTop (onTop)));
        ASSERT_TRUE (s->barrier());
        EXPECT_TRUE (eventually ([&] { return alwaysOnTop (id) == onTop; }));
        EXPECT_EQ (windowsOf (s->worker().pid(), "TesTestPlugin"), std::vector<std::string> { id }) << "a new window was made";
        Picture p;
        EXPECT_TRUE (eventually ([&] { p = shoot (id, s->privateHome().path() / "shot.ppm"); return p.most == 0x20a050 && p.shareOfMost > 0.95; }))
            << "most common colour " << std::hex << p.most << " covers " << p.shareOfMost;
    }
}

// Their VST2 builds and their LV2 builds (X11 UIs; the bundle as installed,
// named as its Turtle names it).
TEST (EditorPaints, DebianDpfEditorsPaintInAWindowTitledWithTheirName)
{
    NEEDS_DISPLAY();
    struct Case { std::string file, name; bool lv2; };
    const Case cases[] = { { "/usr/lib/vst/MVerb-vst.so", "MVerb", false },
                           { "/usr/lib/vst/3BandEQ-vst.so", "3BandEQ", false },
                           { "/usr/lib/vst/PingPongPan-vst.so", "PingPongPan", false },
                           { "/usr/lib/lv2/MVerb.lv2", "MVerb", true },
                           { "/usr/lib/lv2/3BandEQ.lv2", "3 Band EQ", true },
                           { "/usr/lib/lv2/PingPongPan.lv2", "Ping Pong Pan", true } };
    int tried = 0;
    for (const auto& [file, name, lv2] : cases)
    {
        SCOPED_TRACE (file);
        if (! fs::exists (file))
            continue;
        ++tried;
        auto s = editorSession ("paintdpf");
        ASSERT_TRUE (*s);
        auto r = s->load (lv2 ? file : s->privateHome().linkPlugin (file));
        ASSERT_TRUE (r && r->ok);
        EXPECT_EQ (r->pluginName.toStdString(), name);
        ASSERT_TRUE (s->prepare());
        ASSERT_TRUE (openEditor (*s));
        const auto id = theWindow (*s, name);
        ASSERT_FALSE (id.empty()) << "no window titled " << name;

        Picture p;
        EXPECT_TRUE (eventually ([&] { p = shoot (id, s->privateHome().path() / "shot.ppm"); return p.distinct >= 16 && p.shareOfMost < 0.95; }))
            << p.distinct << " colours, the most common covering " << p.shareOfMost;
    }
    if (tried < 4)
        GTEST_SKIP() << "fewer than two of Debian's dpf plugins are installed in each format";
}

// --- Size memory ----------------------------------------------------------

fs::path memoryFileOf (const AudioSession& s, const std::string& key)
{
    return s.privateHome().settingsDir() / "plugin-windows" / (key + ".txt");
}

std::optional<Box> memoryBox (const fs::path& file)
{
    Box b;
    char rest = 0;
    const auto text = readFileBytes (file);
    if (std::sscanf (text.c_str(), "%d %d %d %d%c", &b.x, &b.y, &b.w, &b.h, &rest) != 4)
        return std::nullopt;
    return b;
}

std::string fourNumbers (Box b)
{
    return std::to_string (b.x) + " " + std::to_string (b.y) + " " + std::to_string (b.w) + " " + std::to_string (b.h);
}

// The fit area of the main display: its work area less room for the frame.
Box fitArea()
{
    const auto wa = workArea().value_or (Box { 0, 0, 1920, 1080 });
    return { wa.x + 8, wa.y + 32, std::max (0, wa.w - 16), std::max (0, wa.h - 40) };
}

Box centred (int w, int h)
{
    const auto a = fitArea();
    const int cx = a.x + a.w / 2 - w / 2, cy = a.y + a.h / 2 - h / 2;
    return { std::min (std::max (cx, a.x), a.x + a.w - w), std::min (std::max (cy, a.y), std::max (a.y, a.y + a.h - h)), w, h };
}

std::string fitLine (Box b, const char* suffix)
{
    return "  -> editor window fit: " + std::to_string (b.w) + "x" + std::to_string (b.h) + " at " + std::to_string (b.x)
           + "," + std::to_string (b.y) + suffix;
}

TEST (EditorSizeMemory, AMovedWindowIsRememberedAndTheNextOpenPutsItThere)
{
    NEEDS_DISPLAY();
    auto s = editorSession ("memory");
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (Format::vst3));
    const auto memory = memoryFileOf (*s, "TesTestPlugin");

    const auto from = s->worker().logCount();
    ASSERT_TRUE (openEditor (*s));
    const auto id = theWindow (*s, "TesTestPlugin");
    ASSERT_FALSE (id.empty());
    EXPECT_TRUE (s->waitForLog (fitLine (centred (400, 300), ""), kReplyMs, from));

    // 600 ms after the move settles the file holds exactly the window's four
    // numbers. After several hundred tests on one server the first move now
    // and then goes unseen by the worker (not understood yet); a second move
    // must then be seen.
    std::optional<Box> remembered;
    const auto movedAndRemembered = [&] (const char* x, const char* y) {
        if (! runsSuccessfully ({ "/usr/bin/xdotool", "windowmove", id, x, y }, 20000))
            return false;
        return eventually ([&] {
            remembered = memoryBox (memory);
            return remembered && remembered->x != centred (400, 300).x && placedAt (id, *remembered);
        }, 5000);
    };
    EXPECT_TRUE (movedAndRemembered ("300", "200") || movedAndRemembered ("310", "210"))
        << "memory \"" << readFileBytes (memory) << "\", window " << windowGeometry (id).value_or (Box {});
    ASSERT_TRUE (remembered.has_value());
    EXPECT_EQ (readFileBytes (memory), fourNumbers (*remembered));

    ASSERT_TRUE (closeEditor (*s));
    ASSERT_TRUE (waitForWindowCount (s->worker().pid(), "TesTestPlugin", 0));
    const auto reopen = s->worker().logCount();
    ASSERT_TRUE (openEditor (*s));
    ASSERT_FALSE (theWindow (*s, "TesTestPlugin").empty());
    EXPECT_TRUE (s->waitForLog (fitLine (*remembered, " (remembered)"), kReplyMs, reopen));
    EXPECT_TRUE (eventually ([&] { return placedAt (theWindow (*s, "TesTestPlugin"), *remembered); }));
}

// An LV2 plugin's window is remembered under its URI's last segment
// (http://distrho.sf.net/plugins/MVerb: "MVerb").
TEST (EditorSizeMemory, AnLv2PluginsWindowIsRememberedUnderItsUrisLastSegment)
{
    NEEDS_DISPLAY();
    ASSERT_TRUE (fs::is_directory ("/usr/lib/lv2/MVerb.lv2")) << "scripts/setup.sh installs dpf-plugins-lv2";
    auto s = editorSession ("memorylv2");
    ASSERT_TRUE (*s);
    auto r = s->load ("http://distrho.sf.net/plugins/MVerb");
    ASSERT_TRUE (r && r->ok);
    const auto memory = memoryFileOf (*s, "MVerb");

    ASSERT_TRUE (openEditor (*s));
    const auto id = theWindow (*s, "MVerb");
    ASSERT_FALSE (id.empty());
    std::optional<Box> remembered;
    const auto movedAndRemembered = [&] (const char* x, const char* y) {
        if (! runsSuccessfully ({ "/usr/bin/xdotool", "windowmove", id, x, y }, 20000))
            return false;
        return eventually ([&] { remembered = memoryBox (memory); return remembered && placedAt (id, *remembered); }, 5000);
    };
    EXPECT_TRUE (movedAndRemembered ("300", "200") || movedAndRemembered ("310", "210")) << readFileBytes (memory);
    ASSERT_TRUE (remembered.has_value());

    ASSERT_TRUE (closeEditor (*s));
    ASSERT_TRUE (waitForWindowCount (s->worker().pid(), "MVerb", 0));
    const auto reopen = s->worker().logCount();
    ASSERT_TRUE (openEditor (*s));
    ASSERT_FALSE (theWindow (*s, "MVerb").empty());
    EXPECT_TRUE (s->waitForLog (fitLine (*remembered, " (remembered)"), kReplyMs, reopen));
}

// Where the window really lands after a remembered fit, and that it stays
// there open after open. A fit applied before the window manager had framed
// the window (likely on a busy server) put it a title bar lower than asked,
// and the memory crept by that much on every open.
TEST (EditorSizeMemory, TheRememberedPlaceIsWhereTheWindowLandsAndStays)
{
    NEEDS_DISPLAY();
    auto s = editorSession ("memoryplace");
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (Format::vst3));
    const auto memory = memoryFileOf (*s, "TesTestPlugin");
    fs::create_directories (memory.parent_path());
    const Box place { 100, 90, 400, 300 };
    std::ofstream (memory) << fourNumbers (place);

    for (int open = 0; open < 3; ++open)
    {
        SCOPED_TRACE ("open " + std::to_string (open));
        ASSERT_TRUE (openEditor (*s));
        const auto id = theWindow (*s, "TesTestPlugin");
        ASSERT_FALSE (id.empty());
        EXPECT_TRUE (eventually ([&] { return placedAt (id, place); })) << windowGeometry (id).value_or (Box {});
        std::this_thread::sleep_for (std::chrono::milliseconds (1200));
        EXPECT_EQ (readFileBytes (memory), fourNumbers (place));
        ASSERT_TRUE (closeEditor (*s));
        ASSERT_TRUE (waitForWindowCount (s->worker().pid(), "TesTestPlugin", 0));
    }
}

TEST (EditorSizeMemory, TheMemoryIsUsedOnlyWhileItFitsTheScreen)
{
    NEEDS_DISPLAY();
    const auto area = fitArea();
    struct Case
    {
        const char* name;
        std::string memory;   // empty: no file
        std::function<Box()> expected;
        const char* suffix;
    };
    const Case cases[] = {
        { "Fits", "100 90 500 400", [] { return Box { 100, 90, 500, 400 }; }, " (remembered)" },
        // Beyond the top-left corner of the fit area: pulled inside it.
        { "PulledIn", "0 0 500 400", [area] { return Box { area.x, area.y, 500, 400 }; }, " (remembered)" },
        { "LargerThanTheScreen", "10 10 " + std::to_string (area.w + 1) + " 400", [] { return centred (400, 300); }, "" },
        { "TooSmall", "10 10 239 400", [] { return centred (400, 300); }, "" },
        { "NotFourNumbers", "10 10 500", [] { return centred (400, 300); }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto s = editorSession ("recall");
        ASSERT_TRUE (*s);
        ASSERT_TRUE (s->loadOk (Format::vst3));
        const auto memory = memoryFileOf (*s, "TesTestPlugin");
        fs::create_directories (memory.parent_path());
        std::ofstream (memory) << c.memory;

        const auto from = s->worker().logCount();
        ASSERT_TRUE (openEditor (*s));
        EXPECT_TRUE (s->waitForLog (fitLine (c.expected(), c.suffix), kReplyMs, from));
        const auto id = theWindow (*s, "TesTestPlugin");
        EXPECT_TRUE (eventually ([&] { return placedAt (id, c.expected()); })) << windowGeometry (id).value_or (Box {});
    }
}

TEST (EditorSizeMemory, AnEditorLargerThanTheScreenIsScaledToFitAndCentred)
{
    NEEDS_DISPLAY();
    const auto area = fitArea();
    const double scale = std::min ((double) area.w / 4000.0, (double) area.h / 3000.0);
    const int w = std::max ((int) std::floor (4000 * scale), 240), h = std::max ((int) std::floor (3000 * scale), 120);
    const auto expected = centred (w, h);

    for (const char* editor : { "4000x3000", "4000x3000,resizable" })
    {
        SCOPED_TRACE (editor);
        auto s = editorSession ("scaled", { { "TPF_EDITOR", editor } });
        ASSERT_TRUE (*s);
        ASSERT_TRUE (s->loadOk (Format::vst3));
        const auto from = s->worker().logCount();
        ASSERT_TRUE (openEditor (*s));
        // The window is fitted as soon as the editor makes it too large, and
        // the fit after the show then finds it fitting.
        EXPECT_TRUE (s->waitForLog (fitLine (expected, ""), kReplyMs, from));
        const auto id = theWindow (*s, "TesTestPlugin");
        ASSERT_FALSE (id.empty());
        EXPECT_TRUE (eventually ([&] { return placedAt (id, expected); })) << windowGeometry (id).value_or (Box {});
        EXPECT_TRUE (s->barrier());
        EXPECT_TRUE (s->worker().isRunning());
    }
}

// While a collaborator watches the picture the window has no fit key: the
// size is neither recalled nor remembered.
TEST (EditorSizeMemory, AWindowMadeWhileThePictureIsOnHasNoMemory)
{
    NEEDS_DISPLAY();
    auto s = editorSession ("picturekey");
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (Format::vst3));
    const auto memory = memoryFileOf (*s, "TesTestPlugin");
    fs::create_directories (memory.parent_path());
    std::ofstream (memory) << "100 90 500 400";

    ASSERT_TRUE (s->send (encodeEditorPicture (true)));
    const auto from = s->worker().logCount();
    ASSERT_TRUE (openEditor (*s));
    EXPECT_TRUE (s->waitForLog (fitLine (centred (400, 300), ""), kReplyMs, from));
    const auto id = theWindow (*s, "TesTestPlugin");
    ASSERT_TRUE (runsSuccessfully ({ "/usr/bin/xdotool", "windowmove", id, "300", "200" }, 20000));
    ASSERT_TRUE (eventually ([&] { return ! placedAt (id, centred (400, 300)); }));
    std::this_thread::sleep_for (std::chrono::milliseconds (1200));
    EXPECT_EQ (readFileBytes (memory), "100 90 500 400");
}

// --- Diagnostic switches --------------------------------------------------

struct DiagCase
{
    const char* name;
    const char* off;                  // TES_DIAG_OFF
    bool probes;                      // TES_DEV_FLAGS=probes
    std::vector<juce::String> lines;  // logged by the open
    std::vector<juce::String> absent; // not logged (prefixes)
    // What the switch changes, checked with the window open.
    std::function<void (AudioSession&, const std::string& window, std::size_t from)> check;
};

void PrintTo (const DiagCase& c, std::ostream* os) { *os << c.name; }

const juce::String kOnTopLine = "[Diag] the always-on-top raise OFF (TES_DIAG_OFF): no toFront / BringWindowToTop / SetForegroundWindow";
const juce::String kSettleLine = "[Diag] the settled geometry report OFF (TES_DIAG_OFF)";
const juce::String kTopmostLine = "[Diag] the on-top state OFF (TES_DIAG_OFF)";
const juce::String kWatchLine = "[Diag] the [WindowWatch] poll OFF (TES_DIAG_OFF)";
const juce::String kPollLine = "[Diag] the state poll OFF (TES_DIAG_OFF)";
const juce::String kChipsLine = "[Diag] the title-bar pills OFF (TES_DIAG_OFF)";
const juce::String kKeyhookLine = "[Diag] musical typing's keyboard hook OFF (TES_DIAG_OFF)";
const juce::String kFitLine = "  -> editor window fit: ";
const std::vector<juce::String> kAllDiag { kOnTopLine, kSettleLine, kTopmostLine, kWatchLine, kPollLine, kChipsLine, kKeyhookLine };

std::vector<juce::String> allBut (std::initializer_list<juce::String> keep)
{
    std::vector<juce::String> r;
    for (const auto& l : kAllDiag)
        if (std::find (keep.begin(), keep.end(), l) == keep.end())
            r.push_back (l);
    return r;
}

void onTopAsUsual (AudioSession&, const std::string& id, std::size_t) { EXPECT_TRUE (alwaysOnTop (id)); }

class DiagSwitch : public ::testing::TestWithParam<DiagCase> {};

TEST_P (DiagSwitch, IsLoggedAndObeyed)
{
    NEEDS_DISPLAY();
    const auto& c = GetParam();
    Switches sw { { "TES_DIAG_OFF", c.off } };
    if (c.probes)
        sw["TES_DEV_FLAGS"] = "probes";
    auto s = editorSession ("diag", sw);
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (Format::vst3));

    // Kept for the open, so that the on-top step of the open runs.
    ASSERT_TRUE (s->send (encodeEditorOnTop (true)));
    const auto from = s->worker().logCount();
    ASSERT_TRUE (openEditor (*s));
    const auto id = theWindow (*s, "TesTestPlugin");
    ASSERT_FALSE (id.empty());
    ASSERT_TRUE (s->barrier());
    for (const auto& l : c.lines)
        EXPECT_EQ (s->countLogs (l, from), 1u) << l;
    for (const auto& l : c.absent)
        EXPECT_EQ (s->countLogs (l, from), 0u) << l;
    c.check (*s, id, from);
}

INSTANTIATE_TEST_SUITE_P (Keys, DiagSwitch, ::testing::Values (
    DiagCase { "None", "", true, {}, kAllDiag, [] (AudioSession& s, const std::string& id, std::size_t from)
    {
        onTopAsUsual (s, id, from);
        EXPECT_TRUE (s.waitForLog (kFitLine, kReplyMs, from));
    } },
    DiagCase { "OnTop", "ontop", false, { kOnTopLine }, allBut ({ kOnTopLine }), [] (AudioSession& s, const std::string& id, std::size_t)
    {
        // The kept EditorOnTop (1) still applies; EditorOnTop (0) then takes it off.
        ASSERT_TRUE (s.send (encodeEditorOnTop (false)));
        ASSERT_TRUE (s.barrier());
        EXPECT_TRUE (eventually ([&] { return ! alwaysOnTop (id); }));
    } },
    DiagCase { "Fit", "fit", false, {}, kAllDiag, [] (AudioSession& s, const std::string& id, std::size_t from)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        ASSERT_TRUE (s.barrier());
        EXPECT_EQ (s.countLogs (kFitLine, from), 0u);
    } },
    DiagCase { "Settle", "settle", false, { kSettleLine }, allBut ({ kSettleLine }), [] (AudioSession& s, const std::string& id, std::size_t)
    {
        ASSERT_TRUE (runsSuccessfully ({ "/usr/bin/xdotool", "windowmove", id, "300", "200" }, 20000));
        std::this_thread::sleep_for (std::chrono::milliseconds (1200));
        ASSERT_TRUE (s.barrier());
        EXPECT_FALSE (s->waitFor (MsgType::EditorGeometry, 0).has_value());
    } },
    DiagCase { "Topmost", "topmost", false, { kTopmostLine }, allBut ({ kTopmostLine }), [] (AudioSession& s, const std::string& id, std::size_t)
    {
        // EditorOnTop (0) is not applied: the window stays above.
        ASSERT_TRUE (s.send (encodeEditorOnTop (false)));
        ASSERT_TRUE (s.barrier());
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        EXPECT_TRUE (alwaysOnTop (id));
    } },
    DiagCase { "Watch", "watch", true, { kWatchLine }, allBut ({ kWatchLine }), onTopAsUsual },
    // Without the probes flag the watch is never started, so nothing is said about it.
    DiagCase { "WatchWithoutProbes", "watch", false, {}, kAllDiag, onTopAsUsual },
    DiagCase { "Poll", "poll", false, { kPollLine }, allBut ({ kPollLine }), [] (AudioSession& s, const std::string&, std::size_t)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1200));
        ASSERT_TRUE (s.barrier());
        EXPECT_FALSE (s->waitFor (MsgType::StateHash, 0).has_value());
    } },
    DiagCase { "Chips", "chips", false, { kChipsLine }, allBut ({ kChipsLine }), onTopAsUsual },
    DiagCase { "KeyHook", "keyhook", false, { kKeyhookLine }, allBut ({ kKeyhookLine }), onTopAsUsual },
    DiagCase { "OnTopAndFit", "ontop,fit", false, { kOnTopLine }, allBut ({ kOnTopLine }), [] (AudioSession& s, const std::string&, std::size_t from)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        ASSERT_TRUE (s.barrier());
        EXPECT_EQ (s.countLogs (kFitLine, from), 0u);
    } },
    // Tokens are not trimmed and case counts: these switch nothing off.
    DiagCase { "BlankBeforeTheKey", "ontop, fit", false, { kOnTopLine }, allBut ({ kOnTopLine }), [] (AudioSession& s, const std::string&, std::size_t from)
    {
        EXPECT_TRUE (s.waitForLog (kFitLine, kReplyMs, from));
    } },
    DiagCase { "OtherCase", "OnTop,Poll,Fit", true, {}, kAllDiag, [] (AudioSession& s, const std::string& id, std::size_t from)
    {
        onTopAsUsual (s, id, from);
        EXPECT_TRUE (s.waitForLog (kFitLine, kReplyMs, from));
    } },
    DiagCase { "All", "ontop,fit,settle,topmost,watch,poll,chips,keyhook", true, kAllDiag, {}, [] (AudioSession&, const std::string&, std::size_t) {} }),
    [] (const auto& info) { return std::string (info.param.name); });

// --- Faults ---------------------------------------------------------------

TEST (EditorFaults, ACoordinatorThatDiesWithTheEditorOpenEndsTheWorkerWithSeven)
{
    NEEDS_DISPLAY();
    namespace f = tes::e2e::faults;
    f::ChildSubreaper subreaper;
    ASSERT_TRUE (subreaper.ok);

    PrivateHome home ("editorkill");
    const auto plugin = f::privatePluginLink (home, f::Format::vst3);
    const auto options = f::faultLaunchOptions (home, { { "DISPLAY", testDisplay() }, { "TPF_EDITOR", "400x300" } });

    f::ForkedCoordinator daw;
    std::string error;
    ASSERT_TRUE (daw.start (options, [&] (WorkerProcess& w, const f::Reports& out)
    {
        if (! w.send (encodeLoadPlugin (plugin)) || ! w.waitFor (MsgType::LoadResult, kReplyMs))
            return out.say ("error no LoadResult");
        if (! w.send (encodeOpenEditor (false, false)))
            return out.say ("error OpenEditor not sent");
        auto st = w.waitFor (MsgType::EditorState, kReplyMs);
        if (! st || st->data != editorStateBytes (true, true))
            return out.say ("error no EditorState (1, 1)");
        out.say ("editor open");
    }, &error)) << error;
    ASSERT_TRUE (daw.waitForReport ("editor open", kReplyMs)) << ::testing::PrintToString (daw.reports());
    const pid_t worker = daw.workerPid();
    ASSERT_TRUE (waitForWindowCount (worker, "TesTestPlugin", 1));

    const auto end = daw.killAndAwaitWorker();
    ASSERT_TRUE (end.coordinatorKilled);
    ASSERT_TRUE (end.status) << "the worker outlived its coordinator by 10 s";
    EXPECT_TRUE (end.status->exitedWith (7)) << end.status->describe();
    std::cout << "[ measured ] worker ended " << end.ms << " ms after its coordinator\n";
    // The parent watchdog polls every 250 ms; the zombie guard would take 3 s.
    EXPECT_LT (end.ms, 2000);
    EXPECT_EQ (f::checkWatchdogLog (readFileBytes (onlyWorkerLog (home)), daw.pid()), "");
    EXPECT_TRUE (waitForWindowCount (worker, "TesTestPlugin", 0, 5000)) << "the window outlived its worker";
    EXPECT_TRUE (f::crashFiles (home).empty());
}

struct EditorFaultCase
{
    const char* name;
    Format format;
    const char* variable, *value;
    const char* logLine; // nullptr: none is expected (a crash leaves no log line)
};

void PrintTo (const EditorFaultCase& c, std::ostream* os) { *os << c.name; }

class EditorCreationFault : public ::testing::TestWithParam<EditorFaultCase> {};

TEST_P (EditorCreationFault, EndsTheWorkerThroughTheCrashHandlerNamingThePlugin)
{
    NEEDS_DISPLAY();
    const auto& c = GetParam();
    auto s = editorSession ("editorfault", { { c.variable, c.value }, { "TES_NO_MINIDUMP", "1" } });
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (c.format));
    const auto pid = s->worker().pid();
    ASSERT_TRUE (s->send (encodeOpenEditor (false, false)));

    auto status = s->worker().waitForExit (30000);
    ASSERT_TRUE (status) << "the worker still runs after its plugin's editor failed";
    EXPECT_FALSE (status->exitedWith (0)) << status->describe();
    while (auto m = s->worker().receive (0))
        EXPECT_FALSE (m->is (MsgType::EditorState) && m->data == editorStateBytes (true, true)) << "reported open";
    if (c.logLine != nullptr)
        EXPECT_EQ (s->countLogs (c.logLine), 1u);

    const auto reports = s->privateHome().logFiles ("crash_worker_", ".txt");
    ASSERT_EQ (reports.size(), 1u) << "no report: the crash handler never ran";
    const auto text = readFileBytes (reports[0]);
    EXPECT_NE (text.find (std::string ("context=TesTestPlugin | Fixture Works | ") + (c.format == Format::vst3 ? "VST3" : "VST")),
               std::string::npos) << text;
    EXPECT_TRUE (waitForWindowCount (pid, "TesTestPlugin", 0, 5000));
}

INSTANTIATE_TEST_SUITE_P (Faults, EditorCreationFault, ::testing::Values (
    // JUCE's VST3 host makes a view to answer hasEditor (at the load, then at
    // the open) before the editor itself: editor@1 fails in the open's
    // question, editor@2 in the editor's creation.
    EditorFaultCase { "Vst3ThrowsWhenAsked", Format::vst3, "TPF_THROW", "editor@1", nullptr },
    EditorFaultCase { "Vst3Throws", Format::vst3, "TPF_THROW", "editor@2",
                      "plugin THREW while creating its editor: TesTestPlugin: editor threw on purpose - terminating for clean recovery" },
    EditorFaultCase { "Vst3ThrowsNonStd", Format::vst3, "TPF_THROW", "editor@2:other",
                      "plugin THREW (non-std exception) while creating its editor - terminating for clean recovery" },
    EditorFaultCase { "Vst3Crashes", Format::vst3, "TPF_CRASH", "editor@2", nullptr },
    // JUCE's VST2 host asks the editor's size while it makes the window.
    EditorFaultCase { "Vst2Throws", Format::vst2, "TPF_THROW", "editor",
                      "plugin THREW while creating its editor: TesTestPlugin: editor threw on purpose - terminating for clean recovery" },
    EditorFaultCase { "Vst2Crashes", Format::vst2, "TPF_CRASH", "editor", nullptr }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e::audio
