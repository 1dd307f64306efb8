// X11 side of the key hook. The toolkit's X11 declarations come in here
// only: with them, names such as Time and Font are ambiguous next to juce's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "typing/MusicalKeyHook.h"

#include "typing/KeyStateLinux.h"
#include "typing/ScanCodes.h"

bool MusicalKeyHook::gInstalled = false;
MusicalKeyHook::KeyCallback MusicalKeyHook::gCallback;
MusicalKeyHook::ToggleCallback MusicalKeyHook::gToggle;
MusicalKeyHook::CommandCallback MusicalKeyHook::gCommand;
int MusicalKeyHook::gLastScan = 0;
bool MusicalKeyHook::gLastExtended = false;
unsigned long MusicalKeyHook::gMsgSym = 0;
bool MusicalKeyHook::gLastKeyDead = false;
bool MusicalKeyHook::gDeadHanded[256] = {};

namespace
{
constexpr unsigned long kFirstDeadKeysym = 0xFE50; // dead_grave
constexpr unsigned long kLastDeadKeysym = 0xFE93;  // dead_longsolidusoverlay

// The peer of the top-level window that holds the keyboard focus.
juce::ComponentPeer* focusedPeer()
{
    auto* c = juce::Component::getCurrentlyFocusedComponent();
    while (c != nullptr && ! c->isOnDesktop())
        c = c->getParentComponent();
    return c != nullptr ? juce::ComponentPeer::getPeerFor (c) : nullptr;
}
} // namespace

void MusicalKeyHook::install (KeyCallback keyCallback, ToggleCallback toggleCallback)
{
    if (gInstalled)
        return;
    gInstalled = true;
    gCallback = std::move (keyCallback);
    gToggle = std::move (toggleCallback);
    juce::linuxKeyInterceptor() = &MusicalKeyHook::onX11Key;
}

void MusicalKeyHook::uninstall()
{
    if (gInstalled)
        juce::linuxKeyInterceptor() = nullptr;
    gInstalled = false;
    gCallback = nullptr;
    gToggle = nullptr;
    gCommand = nullptr;
}

void MusicalKeyHook::setCommandCallback (CommandCallback commandCallback) { gCommand = std::move (commandCallback); }

bool MusicalKeyHook::onX11Key (int keycode, bool isDown, bool isRepeat, unsigned int state)
{
    const auto code = tes::keycodes::scanCodeOf (keycode);
    const int character = tes::typing::keyOfScanCode (code.scan, code.extended);
    gLastScan = code.scan;
    gLastExtended = code.extended;

    gMsgSym = isDown ? tes::keystate::keysymOf (keycode, state, 0) : 0;

    const bool freshPress = isDown && ! isRepeat;
    if (freshPress)
        gLastKeyDead = character != 0 && gMsgSym >= kFirstDeadKeysym && gMsgSym <= kLastDeadKeysym;

    if (keycode >= 0 && keycode < 256)
    {
        if (freshPress)
        {
            gDeadHanded[keycode] = false;
        }
        else if (! isDown && gDeadHanded[keycode])
        {
            // The toolkit never saw the press: tell it that the key is up,
            // so that it re-reads the keys held.
            gDeadHanded[keycode] = false;
            if (auto* peer = focusedPeer())
                peer->handleKeyUpOrDown (false);
        }
    }

    if (! freshPress || ! gLastKeyDead || ! gCallback || juce::Component::getCurrentlyFocusedComponent() == nullptr)
        return false;

    auto* peer = focusedPeer();
    if (peer == nullptr)
        return false;

    // A copy: the callback may uninstall the hook while it runs.
    const auto callback = gCallback;
    const bool swallow = callback (character, true, peer->getNativeHandle());
    if (swallow && keycode >= 0 && keycode < 256)
        gDeadHanded[keycode] = true;
    return swallow;
}
