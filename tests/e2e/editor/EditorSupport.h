#pragma once

// Pieces of the editor tests that look at the X server from outside: the
// window manager's client windows of a worker, where they are, what they
// show, and the worker's connections to the server.

#include "coordinator/XConnections.h"
#include "e2e/audio/AudioSupport.h"

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tes::e2e::audio
{
// The X server the editor tests use, or null without one (DISPLAY unset,
// empty, or the no-server ":65535" the audio sessions get).
const char* testDisplay();
#define NEEDS_DISPLAY() \
    if (tes::e2e::audio::testDisplay() == nullptr) GTEST_SKIP() << "needs an X server (scripts/with-display.sh)"

// A worker on that display whose test plugin has a 400 x 300 editor; null
// without a display.
std::unique_ptr<AudioSession> editorSession (const std::string& tag, const Switches& extra = {});
// OpenEditor or CloseEditor, true once EditorState says the window is open
// (closed) with the plugin's editor.
bool openEditor (AudioSession& s, bool musicalTyping = false, bool padPassthrough = false);
bool closeEditor (AudioSession& s);

// EditorState as it stands on the wire: type, open, hasEditor.
juce::MemoryBlock editorStateBytes (bool open, bool hasEditor);

// The window manager's client windows (the top-level ones it manages) of that
// process whose title is exactly `title`. Child windows, such as those a
// plugin embeds, are not counted.
std::vector<std::string> windowsOf (pid_t pid, const std::string& title);
bool waitForWindowCount (pid_t pid, const std::string& title, std::size_t count, int timeoutMs = kReplyMs);

using tes::coord::xServerConnections;

struct Box
{
    int x = 0, y = 0, w = 0, h = 0;
    bool operator== (const Box&) const = default;
};
inline std::ostream& operator<< (std::ostream& os, const Box& b) { return os << b.x << "," << b.y << " " << b.w << "x" << b.h; }

// A window's position on the root window and its size, as the X server has them.
std::optional<Box> windowGeometry (const std::string& id);

// Whether the window's client area stands exactly at bounds (the worker's
// window bounds are its client area's, on the root window).
bool placedAt (const std::string& id, Box bounds);

// The window manager's work area (_NET_WORKAREA of the first desktop).
std::optional<Box> workArea();

// A screenshot of the window as pixel counts per 0xRRGGBB colour; false when
// none could be taken. shotFile keeps the picture for inspection.
bool screenshot (const std::string& id, const fs::path& shotFile, std::map<std::uint32_t, std::size_t>& counts);
} // namespace tes::e2e::audio
