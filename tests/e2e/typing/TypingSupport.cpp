#include "e2e/typing/TypingSupport.h"

#include "support/Spawn.h"

#include <csignal>
#include <sstream>

namespace tes::e2e::typing
{
namespace
{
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
    const auto numberFile = home.path() / "display";
    xvfb = spawnProcess ({ { "/bin/sh", "-c",
                             "exec Xvfb :" + std::to_string (privateDisplayNumber()) + " -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>'"
                                 + numberFile.string() + "'" } });
    bool found = false;
    waitForFileContaining (numberFile, "\n", 10000, &found);
    if (! found)
        return;
    display = ":" + juce::String (readFileBytes (numberFile)).trim().toStdString();
    wm = spawnProcess ({ { "/usr/bin/openbox" }, { { "DISPLAY", display }, { "HOME", home.path().string() } } });
    for (int i = 0; i < 100 && ! runsSuccessfully ({ "/usr/bin/xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK" }, 5000); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    ready = setLayout ("us");
}

KeyboardDesktop::~KeyboardDesktop()
{
    for (const pid_t pid : { wm, xvfb })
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

bool KeyboardDesktop::setLayout (const std::string& layout, const std::string& variant)
{
    std::vector<std::string> argv { "/usr/bin/setxkbmap", "-display", display, layout };
    if (! variant.empty())
        argv.insert (argv.end(), { "-variant", variant });
    return runsSuccessfully (argv, 20000);
}

bool KeyboardDesktop::xdotool (const std::vector<std::string>& args)
{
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
    argv.insert (argv.begin(), { "/usr/bin/env", "DISPLAY=" + display });
    return runsSuccessfully (argv, timeoutMs, output);
}

bool KeyboardDesktop::pressKeycodes (const std::vector<int>& keycodes)
{
    std::vector<std::string> argv { helperPath ("tes_key_storm"), "press" };
    for (const int k : keycodes)
        argv.push_back (std::to_string (k));
    return runOnDisplay (argv);
}

TypingSession::TypingSession (KeyboardDesktop& d, const Switches& extra, Format format) : desktop (d)
{
    Switches sw { { "DISPLAY", d.name() }, { "TPF_EDITOR", "400x300" } };
    for (const auto& [k, v] : extra)
        sw[k] = v;
    s = std::make_unique<AudioSession> (sw, "typing");
    ok = *s && s->loadOk (format);
}

bool TypingSession::openEditor (bool musicalTyping, bool padPassthrough)
{
    if (! s->send (encodeOpenEditor (musicalTyping, padPassthrough)))
        return false;
    auto m = s->worker().waitFor (MsgType::EditorState, kReplyMs);
    if (! m || m->data.getSize() < 2 || static_cast<const std::uint8_t*> (m->data.getData())[1] != 1)
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (kReplyMs);
    do
    {
        std::istringstream ids (desktop.xdotoolOutput ({ "search", "--all", "--onlyvisible", "--pid",
                                                        std::to_string (s->worker().pid()), "--name", "^TesTestPlugin$" }));
        std::vector<std::string> found;
        for (std::string id; ids >> id;)
            found.push_back (id);
        if (found.size() == 1)
        {
            windowId = found[0];
            return true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool TypingSession::closeEditor()
{
    if (! s->send (encodeCloseEditor()))
        return false;
    auto m = s->worker().waitFor (MsgType::EditorState, kReplyMs);
    windowId.clear();
    return m.has_value();
}

bool TypingSession::focusEditor()
{
    if (windowId.empty() || ! desktop.xdotool ({ "mousemove", "1", "1" }))
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (kReplyMs);
    do
    {
        desktop.xdotool ({ "windowactivate", windowId });
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        if (juce::String (desktop.xdotoolOutput ({ "getwindowfocus", "-f" })).trim().toStdString() == windowId
            || juce::String (desktop.xdotoolOutput ({ "getactivewindow" })).trim().toStdString() == windowId)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

std::vector<std::string> TypingSession::keyLines (std::size_t from)
{
    std::vector<std::string> lines;
    const auto all = s->worker().logs();
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].startsWith ("key "))
            lines.push_back (all[i].toStdString());
    return lines;
}

std::vector<std::pair<int, bool>> TypingSession::takeTypingKeys (int waitMs)
{
    std::vector<std::pair<int, bool>> keys;
    while (auto m = s->worker().waitFor (MsgType::TypingKey, keys.empty() ? waitMs : 0))
        if (auto v = decodeTypingKey (m->data))
            keys.emplace_back (v->key, v->on);
    return keys;
}
} // namespace tes::e2e::typing
