/*
 * Drives typing tests against a plugin worker on a private X server: keys, focus changes and
 * window queries go out through short-lived child processes, and what the worker made of them is
 * read back from its messages and log. A session keeps a reference to its desktop, so the desktop
 * must outlive it. Opening the editor finds the window id that the focus, pointer and window-tree
 * steps rely on, so it has to come first. Most steps report success as a bool, and several also
 * record a test failure without ending the test.
 */
#include "e2e/typing/TypingSupport.h"

#include "support/Spawn.h"

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

namespace tes::e2e::typing
{
namespace
{
// Returns whatever text was captured even when the command failed; only `ok` tells the two apart.
std::string runOutput (const std::vector<std::string>& argv, bool* ok = nullptr)
{
    std::string out;
    const bool ran = runsSuccessfully (argv, 20000, &out);
    if (ok != nullptr)
        *ok = ran;
    return out;
}
} // namespace

KeyboardDesktop::KeyboardDesktop() : home ("keyboard")
{
    display = startPrivateXServer (home.path() / "display", privateDisplayNumber(), xvfb);
    // Leaves `ready` false and `wm` at -1, so the destructor has no window manager to stop.
    if (display.empty())
        return;
    wm = startWindowManager (display, home.path());
    ready = setLayout ("us");
}

KeyboardDesktop::~KeyboardDesktop()
{
    // The window manager goes first, while its server still runs. The check for pid > 0 matters
    // because kill with -1 would signal every process this user may signal, and with 0 the whole
    // process group.
    for (const pid_t pid : { wm, xvfb })
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            if (! waitForChild (pid, 5000))
            {
                ::kill (pid, SIGKILL);
                // Collects the killed child so that no zombie stays behind.
                waitForChild (pid, 5000);
            }
        }
}

bool KeyboardDesktop::setLayout (const std::string& layout, const std::string& variant)
{
    std::vector<std::string> argv { "/usr/bin/setxkbmap", "-display", display, layout };
    if (! variant.empty())
        argv.insert (argv.end(), { "-variant", variant });
    if (! runsSuccessfully (argv, 20000))
        return false;
    // Keys faked within 200 ms of a layout switch were sometimes never
    // delivered to any of the worker's windows on a loaded machine (about 1
    // run in 40; the worker's key hook saw nothing of them), none in 210 runs
    // with this wait. No typist switches layouts that fast.
    std::this_thread::sleep_for (std::chrono::milliseconds (1000));
    return true;
}

bool KeyboardDesktop::xdotool (const std::vector<std::string>& args)
{
    // env sets DISPLAY for this one child, so the test process keeps its own value.
    std::vector<std::string> argv { "/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xdotool" };
    argv.insert (argv.end(), args.begin(), args.end());
    return runsSuccessfully (argv, 20000);
}

std::string KeyboardDesktop::xdotoolOutput (const std::vector<std::string>& args)
{
    std::vector<std::string> argv { "/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xdotool" };
    argv.insert (argv.end(), args.begin(), args.end());
    return runOutput (argv);
}

bool KeyboardDesktop::runOnDisplay (std::vector<std::string> argv, int timeoutMs, std::string* output)
{
    // `argv` is a copy, so the prefix does not reach the caller's list.
    argv.insert (argv.begin(), { "/usr/bin/env", "DISPLAY=" + display });
    return runsSuccessfully (argv, timeoutMs, output);
}

bool KeyboardDesktop::pressKeycodes (const std::vector<int>& keycodes)
{
    // An empty list leaves the helper without keycodes, and it then exits with 2 after printing
    // its usage.
    std::vector<std::string> argv { helperPath ("tes_key_storm"), "press" };
    for (const int k : keycodes)
        argv.push_back (std::to_string (k));
    return runOnDisplay (argv);
}

TypingSession::TypingSession (KeyboardDesktop& d, const Switches& extra, Format format) : desktop (d)
{
    Switches sw { { "DISPLAY", d.name() }, { "TPF_EDITOR", "400x300" } };
    // Entries in `extra` are applied last, so they replace a default of the same name, such as the
    // editor size.
    for (const auto& [k, v] : extra)
        sw[k] = v;
    s = std::make_unique<AudioSession> (sw, "typing");
    ok = *s && s->loadOk (format);
}

TypingSession::TypingSession (KeyboardDesktop& d, const std::string& pluginPath, const std::string& windowTitle)
    : desktop (d), title (windowTitle)
{
    s = std::make_unique<AudioSession> (Switches { { "DISPLAY", d.name() } }, "typing");
    const auto r = *s ? s->load (pluginPath) : std::nullopt;
    ok = r && r->ok;
    if (! ok)
        ADD_FAILURE() << "loading " << pluginPath << " failed";
}

bool TypingSession::pointAtPlugin()
{
    std::string info;
    if (windowId.empty() || ! desktop.runOnDisplay ({ "/usr/bin/xwininfo", "-id", windowId }, 20000, &info))
        return false;
    // Takes the number between the label and the end of its line, so "Width: 400" gives 400. A
    // missing label gives 0, which the size check below rejects.
    const auto field = [&info] (const char* name)
    { return juce::String (info).fromFirstOccurrenceOf (name, false, false).upToFirstOccurrenceOf ("\n", false, false).trim().getIntValue(); };
    const int w = field ("Width:"), h = field ("Height:");
    if (w <= 0 || h <= 0 || ! desktop.xdotool ({ "mousemove", "--window", windowId, std::to_string (w / 2), std::to_string (h / 2) }))
        return false;
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    return true;
}

bool TypingSession::openEditor (bool musicalTyping, bool padPassthrough)
{
    if (! s->send (encodeOpenEditor (musicalTyping, padPassthrough)))
        return false;
    auto m = s->worker().waitFor (MsgType::EditorState, kReplyMs);
    // Byte 1 is the first argument of EditorState. The size is checked first so that a short reply
    // is not read past its end.
    if (! m || m->data.getSize() < 2 || static_cast<const std::uint8_t*> (m->data.getData())[1] != 1)
    {
        ADD_FAILURE() << "no EditorState(1, ...) came";
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (kReplyMs);
    // The window manager's client windows only: the plugin's own windows
    // inside the editor window carry the worker's pid and may carry the name.
    do
    {
        std::string list;
        desktop.runOnDisplay ({ "/usr/bin/xprop", "-root", "-notype", "_NET_CLIENT_LIST" }, 20000, &list);
        const auto hash = list.find ('#');
        std::vector<std::string> found;
        // Without the property xprop prints no '#', so nothing is found and the loop tries again.
        if (hash != std::string::npos)
        {
            std::istringstream items (list.substr (hash + 1));
            for (std::string id; std::getline (items, id, ',');)
            {
                id = juce::String (id).trim().toStdString();
                std::string props;
                // The newline in each pattern makes the match exact: pid 123 does not match a line
                // ending in 1234. The id is stored in decimal, 0x1400003 as 20971523, because
                // xdotool prints ids that way and focusEditor compares them as text.
                if (! id.empty()
                    && desktop.runOnDisplay ({ "/usr/bin/xprop", "-id", id, "-notype", "_NET_WM_PID", "WM_NAME", "WM_CLASS" }, 20000, &props)
                    && props.find ("_NET_WM_PID = " + std::to_string (s->worker().pid()) + "\n") != std::string::npos
                    && (title.empty() || props.find ("WM_NAME = \"" + title + "\"\n") != std::string::npos))
                    found.push_back (std::to_string (juce::String (id).getHexValue64()));
            }
        }
        // None or several matches both mean another try until the deadline, so a window that
        // appears late is still found.
        if (found.size() == 1)
        {
            windowId = found[0];
            return true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    } while (std::chrono::steady_clock::now() < end);
    ADD_FAILURE() << "the window manager has not exactly one window of the worker named " << title;
    return false;
}

bool TypingSession::closeEditor()
{
    if (! s->send (encodeCloseEditor()))
        return false;
    auto m = s->worker().waitFor (MsgType::EditorState, kReplyMs);
    // Cleared even when no reply came, so focusEditor and pointAtPlugin refuse to run until the
    // editor is opened again.
    windowId.clear();
    return m.has_value();
}

// JUCE puts the focus on a key window inside its own while an embedded
// editor (VST3) has the keyboard focus.
bool TypingSession::isInsideWindow (const std::string& id)
{
    std::string tree;
    if (id.empty() || ! desktop.runOnDisplay ({ "/usr/bin/xwininfo", "-tree", "-id", windowId }, 20000, &tree))
        return false;
    // xwininfo prints ids in hex, so 20971523 is looked up as "0x1400003 ". The trailing space
    // keeps a shorter id from matching the start of a longer one.
    const auto hex = "0x" + juce::String::toHexString (juce::String (id).getLargeIntValue()).toStdString() + " ";
    return tree.find (hex) != std::string::npos;
}

bool TypingSession::focusEditor()
{
    if (windowId.empty() || ! desktop.xdotool ({ "mousemove", "1", "1" }))
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (kReplyMs);
    do
    {
        // The result is ignored because the focus query below decides, and each turn activates the
        // window again.
        desktop.xdotool ({ "windowactivate", windowId });
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        // The X input focus itself, not only the window manager's idea of the active window.
        lastFocus = juce::String (desktop.xdotoolOutput ({ "getwindowfocus", "-f" })).trim().toStdString();
        // With -f xdotool reports the focused window itself, which can be an inner one, so an id
        // other than `windowId` is also looked up in the window's tree.
        if (lastFocus == windowId || isInsideWindow (lastFocus))
        {
            // JUCE takes the FocusIn in on its next turn.
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            return true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    } while (std::chrono::steady_clock::now() < end);
    ADD_FAILURE() << "the focus is on " << lastFocus << ", not on " << windowId;
    return false;
}

std::vector<std::string> TypingSession::keyLines (std::size_t from)
{
    std::vector<std::string> lines;
    // `from` counts all log lines, not just key lines: with key lines at 3 and 8, from = 5 returns
    // one. Pass the log's size taken before typing to get only what is new.
    const auto all = s->worker().logs();
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].startsWith ("key "))
            lines.push_back (all[i].toStdString());
    return lines;
}

std::vector<std::pair<int, bool>> TypingSession::takeTypingKeys (int waitMs)
{
    std::vector<std::pair<int, bool>> keys;
    // Waits up to waitMs until a first key decodes, then takes only what is already queued. With
    // 500, a key that arrives after the queue has run empty is left for the next call. A message
    // that does not decode is dropped, and while no key is held the full wait starts over.
    while (auto m = s->worker().waitFor (MsgType::TypingKey, keys.empty() ? waitMs : 0))
        if (auto v = decodeTypingKey (m->data))
            keys.emplace_back (v->key, v->on);
    return keys;
}
} // namespace tes::e2e::typing
