// X11 side of the key hook. The toolkit's X11 declarations come in here
// only: with them, names such as Time and Font are ambiguous next to juce's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "typing/MusicalKeyHook.h"

#include "editor/DisplayLoss.h"
#include "typing/KeyStateLinux.h"
#include "typing/ScanCodes.h"

#include <X11/XKBlib.h>

#include <algorithm>
#include <iterator>
#include <memory>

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

bool isDeadKeysym (unsigned long sym) { return sym >= kFirstDeadKeysym && sym <= kLastDeadKeysym; }

// Dead in any group of the layout: the group in use may change at any key.
bool isMusicalDeadKey (int keycode)
{
    const auto code = tes::keycodes::scanCodeOf (keycode);
    if (tes::typing::keyOfScanCode (code.scan, code.extended) == 0)
        return false;
    for (unsigned int group = 0; group < 4; ++group)
        if (isDeadKeysym (tes::keystate::keysymOf (keycode, group << 13, 0)))
            return true;
    return false;
}

::Display* toolkitDisplay()
{
    // After the X server went away the connection must not be used again.
    if (tes::displayloss::lost())
        return nullptr;
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowing != nullptr ? windowing->getDisplay() : nullptr;
}

// The passive grab of the musical dead keys on the editor's top-level
// window, kept in step with the layout and the window's native handle.
class KeyGrab : private juce::Timer
{
public:
    explicit KeyGrab (juce::Component* w) : window (w)
    {
        renew();
        startTimer (kTickMs);
    }

    ~KeyGrab() override
    {
        stopTimer();
        release();
    }

    const std::vector<int>& keycodes() const noexcept { return grabbed; }

private:
    static constexpr int kTickMs = 50;

    ::Window nativeWindow() const
    {
        auto* peer = window != nullptr ? window->getPeer() : nullptr;
        return peer != nullptr ? (::Window) peer->getNativeHandle() : 0;
    }

    void release()
    {
        juce::TessivarKeyIntercept::grabWindow = 0;
        auto* d = toolkitDisplay();
        // A native window that is gone took its grabs with it.
        if (d != nullptr && grabWindow != 0 && grabWindow == nativeWindow() && ! grabbed.empty())
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            for (const int k : grabbed)
                XUngrabKey (d, k, AnyModifier, grabWindow);
            XFlush (d);
        }
        grabbed.clear();
        grabWindow = 0;
    }

    void renew()
    {
        release();
        serial = tes::keystate::layoutSerial();
        target = nativeWindow();
        auto* d = toolkitDisplay();
        if (target == 0 || d == nullptr)
            return;
        for (int k = 8; k < 256; ++k)
            if (isMusicalDeadKey (k))
                grabbed.push_back (k);
        if (grabbed.empty())
            return;
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            // Owner events: keys meant for the toolkit's own windows come as before.
            for (const int k : grabbed)
                XGrabKey (d, k, AnyModifier, target, True, GrabModeAsync, GrabModeAsync);
            XFlush (d);
        }
        grabWindow = target;
        juce::TessivarKeyIntercept::grabWindow = (unsigned long) target;
    }

    void timerCallback() override
    {
        if (nativeWindow() != target || tes::keystate::layoutSerial() != serial)
            renew();
        freeKeysReleasedUnseen();
    }

    // A grabbed key pressed while another one's grab is active goes up after
    // that grab ended: its release goes to the window under the pointer, not
    // to us, and would leave the key recorded as down. A key up on the server
    // at two ticks running counts as released.
    void freeKeysReleasedUnseen()
    {
        auto& state = juce::TessivarKeyIntercept::keyState;
        if (std::all_of (std::begin (state), std::end (state), [] (unsigned char e) { return e == 0; }))
        {
            std::fill (std::begin (upBefore), std::end (upBefore), false);
            return;
        }
        char keys[32];
        if (! tes::keystate::keysDown (keys))
            return;
        for (int k = 0; k < 256; ++k)
        {
            bool up = state[k] != 0 && (keys[k >> 3] & (1 << (k & 7))) == 0;
            if (up && upBefore[k])
            {
                state[k] = 0;
                up = false;
                // A copy: the interceptor may replace itself while it runs.
                if (const auto interceptor = juce::linuxKeyInterceptor())
                    interceptor (k, false, false, 0);
            }
            upBefore[k] = up;
        }
    }

    juce::Component::SafePointer<juce::Component> window;
    ::Window target = 0, grabWindow = 0;
    unsigned int serial = 0;
    std::vector<int> grabbed;
    bool upBefore[256] = {};
};

std::unique_ptr<KeyGrab> gGrab;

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

    // The server's own auto-repeat then sends presses only: a release and a
    // press of a repeat can carry time stamps a millisecond apart, which
    // makes them look like a real release. The time-stamp rule stays for
    // servers without the feature.
    if (auto* d = toolkitDisplay())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        Bool supported = False;
        XkbSetDetectableAutoRepeat (d, True, &supported);
    }
}

void MusicalKeyHook::uninstall()
{
    gGrab.reset();
    if (gInstalled)
        juce::linuxKeyInterceptor() = nullptr;
    gInstalled = false;
    gCallback = nullptr;
    gToggle = nullptr;
    gCommand = nullptr;
}

void MusicalKeyHook::grabMusicalKeys (juce::Component* topLevel)
{
    gGrab.reset();
    if (topLevel != nullptr && gInstalled)
        gGrab = std::make_unique<KeyGrab> (topLevel);
}

std::vector<int> MusicalKeyHook::grabbedKeycodes() { return gGrab != nullptr ? gGrab->keycodes() : std::vector<int> {}; }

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
        gLastKeyDead = character != 0 && isDeadKeysym (gMsgSym);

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
