#pragma once

// The keyboard hook of the open editor: sees every X key event of the
// worker's own windows before the toolkit, and hands fresh presses of
// musical keys that the layout makes dead keys to the key callback, which
// may keep them from the toolkit. Everything else passes untouched. Message
// thread only; the state is process-wide.

#include <functional>
#include <vector>

namespace juce
{
class Component;
}

class MusicalKeyHook
{
public:
    // (character, isDown, native window handle) -> true to swallow the key.
    using KeyCallback = std::function<bool (int, bool, void*)>;
    using ToggleCallback = std::function<bool (void*)>;
    using CommandCallback = std::function<bool (int, bool, bool, bool, void*)>;

    // A second install before an uninstall keeps the first callbacks.
    static void install (KeyCallback keyCallback, ToggleCallback toggleCallback);
    // Also forgets the command callback. The toolkit's record of held keys stays.
    static void uninstall();
    static void setCommandCallback (CommandCallback commandCallback);
    static bool isInstalled() noexcept { return gInstalled; }

    // X gives a key to the deepest window under the pointer, which over a
    // plugin's own editor is the plugin's window on its own connection. While
    // `topLevel` is set, the musical dead keys of the current layout are
    // grabbed on its native window, so that they reach the hook wherever the
    // pointer is; what the hook does not keep goes on to the window it was
    // meant for. The grab follows layout changes and a new native window;
    // nullptr, or uninstall, gives it up.
    static void grabMusicalKeys (juce::Component* topLevel);
    // The X keycodes grabbed now (empty without a grab).
    static std::vector<int> grabbedKeycodes();

    static bool isInWindow (void* window, void* other) noexcept { return window != nullptr && window == other; }

    static int lastScanCode() noexcept { return gLastScan; }
    static bool lastKeyExtended() noexcept { return gLastExtended; }
    static unsigned long lastKeySym() noexcept { return gMsgSym; }
    static bool lastKeyDead() noexcept { return gLastKeyDead; }
    // No message time or extra information exists for X key events.
    static int lastKeyMessageTime() noexcept { return 0; }
    static int lastKeyExtraInfo() noexcept { return 0; }

    // The interceptor: (X keycode, isDown, isRepeat, modifier state) -> swallow.
    static bool onX11Key (int keycode, bool isDown, bool isRepeat, unsigned int state);

private:
    static bool gInstalled;
    static KeyCallback gCallback;
    static ToggleCallback gToggle;
    static CommandCallback gCommand;
    static int gLastScan;
    static bool gLastExtended;
    static unsigned long gMsgSym;
    static bool gLastKeyDead;
    static bool gDeadHanded[256];
};
