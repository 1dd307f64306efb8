/*
 * Drives a worker's plugin editor through session messages, then checks the outcome from outside
 * by running X command line tools and parsing the text they print. editorSession starts the
 * worker, and openEditor and closeEditor each send a request and compare the EditorState reply
 * byte for byte. windowsOf turns a process id and a title into window ids, which windowGeometry,
 * placedAt and screenshot take as input. No result is kept between calls, so a query shows the
 * server at that moment and a caller expecting a change has to poll, as waitForWindowCount does.
 */
#include "e2e/editor/EditorSupport.h"

#include "support/Spawn.h"

#include <array>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace tes::e2e::audio
{
const char* testDisplay()
{
    const char* d = std::getenv ("DISPLAY");
    // The null test has to come first, since neither *d nor std::string accepts a null pointer.
    // The returned pointer belongs to the environment, so callers must not free it.
    return d != nullptr && *d != 0 && std::string (d) != ":65535" ? d : nullptr;
}

std::unique_ptr<AudioSession> editorSession (const std::string& tag, const Switches& extra)
{
    if (testDisplay() == nullptr)
        return nullptr;
    Switches sw { { "DISPLAY", testDisplay() }, { "TPF_EDITOR", "400x300" } };
    // Extras are applied last and so win over the defaults: passing TPF_EDITOR as 800x600 replaces
    // 400x300.
    for (const auto& [k, v] : extra)
        sw[k] = v;
    return std::make_unique<AudioSession> (sw, tag);
}

bool openEditor (AudioSession& s, bool musicalTyping, bool padPassthrough)
{
    if (! s.send (encodeOpenEditor (musicalTyping, padPassthrough)))
        return false;
    auto m = s->waitFor (MsgType::EditorState, kReplyMs);
    // Both flags must be set, so an open request answered with hasEditor 0 counts as a failure.
    return m && m->data == editorStateBytes (true, true);
}

bool closeEditor (AudioSession& s)
{
    if (! s.send (encodeCloseEditor()))
        return false;
    auto m = s->waitFor (MsgType::EditorState, kReplyMs);
    // hasEditor stays 1 here: closing the window leaves the plugin loaded, editor and all.
    return m && m->data == editorStateBytes (false, true);
}

juce::MemoryBlock editorStateBytes (bool open, bool hasEditor)
{
    const juce::uint8 b[] = { (juce::uint8) tes::sbx::toByte (MsgType::EditorState), (juce::uint8) open, (juce::uint8) hasEditor };
    return { b, sizeof (b) };
}

std::vector<std::string> windowsOf (pid_t pid, const std::string& title)
{
    std::string list;
    runsSuccessfully ({ "/usr/bin/xprop", "-root", "-notype", "_NET_CLIENT_LIST" }, 20000, &list);
    std::vector<std::string> ids;
    // The ids follow a '#', as in "window id # 0x1400003, 0x1600007". Text without one yields an
    // empty list.
    const auto hash = list.find ('#');
    if (hash == std::string::npos)
        return ids;
    std::istringstream items (list.substr (hash + 1));
    for (std::string id; std::getline (items, id, ',');)
    {
        id.erase (0, id.find_first_not_of (" \n"));
        // For an item of blanks only, the line above erases everything, find_last_not_of gives
        // npos, and npos + 1 wraps to 0, so this stays a valid erase on an empty string.
        id.erase (id.find_last_not_of (" \n") + 1);
        if (id.empty())
            continue;
        std::string props;
        runsSuccessfully ({ "/usr/bin/xprop", "-id", id, "-notype", "_NET_WM_PID", "WM_NAME" }, 20000, &props);
        // The newline after the pid keeps 12 from matching 123, and the closing quote does the
        // same for a longer title. A window that vanished since the list was read has neither
        // property and drops out.
        if (props.find ("_NET_WM_PID = " + std::to_string (pid) + "\n") != std::string::npos
            && props.find ("WM_NAME = \"" + title + "\"\n") != std::string::npos)
            ids.push_back (id);
    }
    return ids;
}

bool waitForWindowCount (pid_t pid, const std::string& title, std::size_t count, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (windowsOf (pid, title).size() != count)
    {
        // The deadline is looked at only after a mismatch, so at least one query is made even with
        // a timeout of 0.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}

std::optional<Box> windowGeometry (const std::string& id)
{
    // xwininfo's absolute position is the client's own (xdotool's is off by
    // the frame for a window the manager has reparented).
    std::string out;
    if (! runsSuccessfully ({ "/usr/bin/xwininfo", "-id", id }, 20000, &out))
        return std::nullopt;
    auto field = [&out] (const std::string& name) -> std::optional<int>
    {
        const auto at = out.find (name);
        if (at == std::string::npos)
            return std::nullopt;
        // atoi skips the blanks after the label and stops at the line's end, so "Width: 400" gives
        // 400; a window beyond the left edge gives a negative x.
        return std::atoi (out.c_str() + at + name.size());
    };
    const auto x = field ("Absolute upper-left X:"), y = field ("Absolute upper-left Y:");
    const auto w = field ("Width:"), h = field ("Height:");
    if (! x || ! y || ! w || ! h)
        return std::nullopt;
    return Box { *x, *y, *w, *h };
}

namespace
{
// The first four numbers of a root or window property (CARDINAL lists).
std::optional<std::array<int, 4>> fourCardinals (const std::vector<std::string>& xpropArgs)
{
    std::string out;
    if (! runsSuccessfully (xpropArgs, 20000, &out))
        return std::nullopt;
    const auto eq = out.find ('=');
    std::array<int, 4> v {};
    // For "= 0, 27, 1920, 1053, 0, 27, ..." this reads 0, 27, 1920, 1053 and ignores the rest;
    // fewer than four numbers is a failure.
    if (eq == std::string::npos || std::sscanf (out.c_str() + eq + 1, " %d, %d, %d, %d", &v[0], &v[1], &v[2], &v[3]) != 4)
        return std::nullopt;
    return v;
}
} // namespace

bool placedAt (const std::string& id, Box bounds)
{
    // An empty optional never equals a Box, so a window that can't be queried is reported as not
    // placed.
    return windowGeometry (id) == bounds;
}

std::optional<Box> workArea()
{
    const auto v = fourCardinals ({ "/usr/bin/xprop", "-root", "-notype", "_NET_WORKAREA" });
    if (! v)
        return std::nullopt;
    return Box { (*v)[0], (*v)[1], (*v)[2], (*v)[3] };
}

bool screenshot (const std::string& id, const fs::path& shotFile, std::map<std::uint32_t, std::size_t>& counts)
{
    // A binary PPM (P6, maxval 255): simple enough to read here.
    if (! runsSuccessfully ({ "/usr/bin/import", "-silent", "-window", id, "-depth", "8", "ppm:" + shotFile.string() }, 30000))
        return false;
    std::ifstream in (shotFile, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    // Exactly one whitespace byte separates header and pixels. Skipping whitespace instead could
    // swallow pixel bytes such as 0x20 or 0x0A.
    in.get();
    if (magic != "P6" || w <= 0 || h <= 0 || maxval != 255)
        return false;
    std::vector<unsigned char> px ((std::size_t) w * (std::size_t) h * 3);
    in.read (reinterpret_cast<char*> (px.data()), (std::streamsize) px.size());
    // A file shorter than the header promises sets the fail bit. Returning before the clear below
    // leaves the caller's counts as they were.
    if (! in)
        return false;
    counts.clear();
    // Red lands in the top byte, so 255, 128, 0 counts under 0xFF8000. The counts add up to w * h,
    // 120000 for a 400 x 300 picture.
    for (std::size_t i = 0; i < px.size(); i += 3)
        ++counts[(std::uint32_t) px[i] << 16 | (std::uint32_t) px[i + 1] << 8 | px[i + 2]];
    return true;
}
} // namespace tes::e2e::audio
