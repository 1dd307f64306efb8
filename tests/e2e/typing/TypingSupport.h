#pragma once

// A private X server with a window manager for the musical-typing tests:
// they switch its keyboard layout, which must not reach the shared server
// that other tests type on. Keys are sent with xdotool (XTEST), as a
// keyboard would send them.

#include "e2e/audio/AudioSupport.h"

#include <optional>
#include <string>
#include <vector>

namespace tes::e2e::typing
{
using namespace tes::e2e::audio;

class KeyboardDesktop
{
public:
    KeyboardDesktop();
    ~KeyboardDesktop();
    KeyboardDesktop (const KeyboardDesktop&) = delete;
    KeyboardDesktop& operator= (const KeyboardDesktop&) = delete;

    explicit operator bool() const noexcept { return ready; }
    const std::string& name() const noexcept { return display; }

    // setxkbmap on this server; an empty variant is the layout's own.
    bool setLayout (const std::string& layout, const std::string& variant = {});
    // xdotool with these arguments against this server.
    bool xdotool (const std::vector<std::string>& args);
    std::string xdotoolOutput (const std::vector<std::string>& args);
    // One press and release of each X keycode, in order (tes_key_storm press).
    bool pressKeycodes (const std::vector<int>& keycodes);
    // A program of this build run against this server.
    bool runOnDisplay (std::vector<std::string> argv, int timeoutMs = 20000, std::string* output = nullptr);

private:
    PrivateHome home;
    std::string display;
    pid_t xvfb = -1, wm = -1;
    bool ready = false;
};

// One worker with the test plugin's editor open on a KeyboardDesktop, the
// window focused and the pointer away from it (keys then go to the focused
// top-level window, not to the window under the pointer).
class TypingSession
{
public:
    TypingSession (KeyboardDesktop& desktop, const Switches& extra = {}, Format format = Format::vst3);
    // Another plugin (by path), whose editor window carries `title` (empty:
    // the worker's only window, whatever its title).
    TypingSession (KeyboardDesktop& desktop, const std::string& pluginPath, const std::string& title);

    explicit operator bool() const noexcept { return ok; }
    AudioSession& session() { return *s; }
    WorkerProcess& worker() { return s->worker(); }

    bool openEditor (bool musicalTyping, bool padPassthrough);
    bool closeEditor();
    // Gives the editor window the keyboard focus and moves the pointer off it.
    bool focusEditor();
    const std::string& window() const noexcept { return windowId; }
    // Puts the pointer on the middle of the window, over the plugin's editor.
    bool pointAtPlugin();

    // The TypingKey messages that came within waitMs (key, on), and any
    // others already there.
    std::vector<std::pair<int, bool>> takeTypingKeys (int waitMs = 0);
    // Worker log lines from index `from` on that start with "key ".
    std::vector<std::string> keyLines (std::size_t from = 0);

private:
    bool isInsideWindow (const std::string& id);

    KeyboardDesktop& desktop;
    std::unique_ptr<AudioSession> s;
    std::string title = "TesTestPlugin", windowId, lastFocus;
    bool ok = false;
};
} // namespace tes::e2e::typing
