// The interception point in JUCE's X11 event handler and the key hook
// together, in this process: key events as the X server delivers them are
// handed to JUCE's handler for a real window on a private X server (with the
// Greek layout, whose key right of L is a dead acute), and a component in
// that window records what JUCE still delivers. Events are handed over
// directly, so that repeats and the auto-repeat release pairs (a release
// with a press of the same time stamp queued behind it) come exactly so.

#include <gtest/gtest.h>

#include "e2e/typing/TypingSupport.h"
#include "typing/MusicalKeyHook.h"

// After gtest: Xlib's None macro would break its templates.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace tes::e2e::typing
{
namespace
{
constexpr int kDeadAcute = 47, kPlainKey = 24; // Greek layout: right of L, and the Q position (";")
constexpr int kXKeyPress = 2; // the X event type (JUCE takes the KeyPress macro away)

struct KeyProbe : juce::Component
{
    std::vector<std::string> seen;

    KeyProbe()
    {
        setWantsKeyboardFocus (true);
        setSize (300, 200);
    }
    bool keyPressed (const juce::KeyPress&) override
    {
        seen.push_back ("press");
        return true;
    }
    bool keyStateChanged (bool isDown) override
    {
        seen.push_back (isDown ? "down" : "up");
        return true;
    }
};

struct Call
{
    int keycode;
    bool down, repeat;
    bool operator== (const Call&) const = default;
};

class KeyInterception : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::XWindowSystem::getInstanceWithoutCreating() != nullptr)
            GTEST_SKIP() << "JUCE's display is open already: run this test in a process of its own (ctest does)";
        desktop = std::make_unique<KeyboardDesktop>();
        ASSERT_TRUE (*desktop);
        ASSERT_TRUE (desktop->setLayout ("gr"));
        ::setenv ("DISPLAY", desktop->name().c_str(), 1);
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        probe = std::make_unique<KeyProbe>();
        probe->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        probe->setVisible (true);
        probe->toFront (true);
        const auto id = std::to_string ((unsigned long) probe->getPeer()->getNativeHandle());
        for (int i = 0; i < 100 && ! probe->hasKeyboardFocus (true); ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            desktop->xdotool ({ "windowactivate", id });
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            probe->grabKeyboardFocus();
        }
        ASSERT_TRUE (probe->hasKeyboardFocus (true));
        probe->seen.clear();

        MusicalKeyHook::install ([this] (int c, bool isDown, void* window)
                                 {
                                     handed.push_back (c);
                                     windows.push_back (window);
                                     EXPECT_TRUE (isDown);
                                     return swallow;
                                 },
                                 [] (void*) { return false; });
        auto hook = juce::linuxKeyInterceptor();
        juce::linuxKeyInterceptor() = [this, hook] (int k, bool d, bool r, unsigned int s)
        {
            calls.push_back ({ k, d, r });
            return hook (k, d, r, s);
        };
    }

    void TearDown() override
    {
        MusicalKeyHook::uninstall();
        probe.reset();
        gui.reset();
    }

    XEvent event (int type, int keycode, ::Time time) const
    {
        XEvent e {};
        e.xkey.type = type;
        e.xkey.display = juce::XWindowSystem::getInstance()->getDisplay();
        e.xkey.window = (::Window) probe->getPeer()->getNativeHandle();
        e.xkey.keycode = (unsigned) keycode;
        e.xkey.time = time;
        e.xkey.same_screen = True;
        return e;
    }

    void deliver (XEvent e) const
    {
        juce::XWindowSystem::getInstance()->handleWindowMessage (reinterpret_cast<juce::LinuxComponentPeer*> (probe->getPeer()), e);
    }

    // A release with its press queued behind it, as auto-repeat sends them.
    void deliverRepeatPair (int keycode, ::Time time) const
    {
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        auto press = event (kXKeyPress, keycode, time);
        XPutBackEvent (display, &press);
        deliver (event (KeyRelease, keycode, time));
        XEvent queued;
        XNextEvent (display, &queued);
        EXPECT_EQ (queued.type, kXKeyPress);
        deliver (queued);
    }

    std::unique_ptr<KeyboardDesktop> desktop;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    std::unique_ptr<KeyProbe> probe;
    std::vector<int> handed;
    std::vector<void*> windows; // the focused top-level window's, with each handed key
    std::vector<Call> calls;
    bool swallow = true;
};

TEST_F (KeyInterception, AHeldHandedOverDeadKeyIsSwallowedWholeAndEndsInOneKeyUp)
{
    auto& keyState = juce::TessivarKeyIntercept::keyState;
    deliver (event (kXKeyPress, kDeadAcute, 1000));
    EXPECT_EQ (keyState[kDeadAcute], 2);
    deliver (event (kXKeyPress, kDeadAcute, 1040)); // a repeat press
    deliverRepeatPair (kDeadAcute, 1080);
    deliverRepeatPair (kDeadAcute, 1120);
    EXPECT_EQ (keyState[kDeadAcute], 2);
    deliver (event (KeyRelease, kDeadAcute, 1200));

    EXPECT_EQ (handed, (std::vector<int> { ';' }));
    EXPECT_EQ (windows, (std::vector<void*> { probe->getPeer()->getNativeHandle() }));
    // The auto-repeat releases were never offered.
    EXPECT_EQ (calls, (std::vector<Call> { { kDeadAcute, true, false }, { kDeadAcute, true, true }, { kDeadAcute, true, true },
                                           { kDeadAcute, true, true }, { kDeadAcute, false, false } }));
    EXPECT_EQ (keyState[kDeadAcute], 0);
    // JUCE saw none of it but the one key-up notification.
    EXPECT_EQ (probe->seen, (std::vector<std::string> { "up" }));
}

TEST_F (KeyInterception, KeysThatAreNotHandedOverOrNotSwallowedReachTheToolkit)
{
    auto& keyState = juce::TessivarKeyIntercept::keyState;
    deliver (event (kXKeyPress, kPlainKey, 1000));
    EXPECT_EQ (keyState[kPlainKey], 1);
    deliver (event (KeyRelease, kPlainKey, 1100));
    EXPECT_EQ (keyState[kPlainKey], 0);
    EXPECT_TRUE (handed.empty());

    swallow = false; // a digit, or pad passthrough: handed over and left to the toolkit
    deliver (event (kXKeyPress, kDeadAcute, 1200));
    EXPECT_EQ (keyState[kDeadAcute], 1);
    deliverRepeatPair (kDeadAcute, 1240);
    deliver (event (KeyRelease, kDeadAcute, 1300));
    EXPECT_EQ (handed, (std::vector<int> { ';' }));
    EXPECT_EQ (keyState[kDeadAcute], 0);

    // Each press reached the component; no key-up notification of the hook's own.
    const auto presses = std::count (probe->seen.begin(), probe->seen.end(), "press");
    EXPECT_EQ (presses, 3) << ::testing::PrintToString (probe->seen);
}

TEST_F (KeyInterception, LosingTheFocusReleasesEveryHeldKey)
{
    auto& keyState = juce::TessivarKeyIntercept::keyState;
    deliver (event (kXKeyPress, kDeadAcute, 1000));
    deliver (event (kXKeyPress, kPlainKey, 1010));
    probe->seen.clear();
    calls.clear();

    XEvent focusOut {};
    focusOut.xfocus.type = FocusOut;
    focusOut.xfocus.display = juce::XWindowSystem::getInstance()->getDisplay();
    focusOut.xfocus.window = (::Window) probe->getPeer()->getNativeHandle();
    focusOut.xfocus.mode = NotifyNormal;
    focusOut.xfocus.detail = NotifyNonlinear;
    deliver (focusOut);

    EXPECT_EQ (calls, (std::vector<Call> { { kPlainKey, false, false }, { kDeadAcute, false, false } }));
    EXPECT_EQ (keyState[kDeadAcute], 0);
    EXPECT_EQ (keyState[kPlainKey], 0);
    // The handed-over key's key-up notification came before JUCE let the focus go.
    ASSERT_FALSE (probe->seen.empty());
    EXPECT_EQ (probe->seen.front(), "up");

    // Pressed again, the dead key is a fresh press, handed over again.
    deliver (event (kXKeyPress, kDeadAcute, 2000));
    EXPECT_EQ (handed, (std::vector<int> { ';', ';' }));
}

// A key recorded as down whose release no window of ours saw (the hook was
// out, or the window went): the server's key map after the next FocusIn
// shows it up, and its next press is a fresh one again.
TEST_F (KeyInterception, AKeyReleasedUnseenIsFreedWhenTheFocusComesBack)
{
    auto& keyState = juce::TessivarKeyIntercept::keyState;
    deliver (event (kXKeyPress, kDeadAcute, 1000)); // the server never saw this key go down
    EXPECT_EQ (keyState[kDeadAcute], 2);
    auto hook = juce::linuxKeyInterceptor();
    juce::linuxKeyInterceptor() = nullptr;

    // Away to another window and back, with real focus events.
    KeyProbe other;
    other.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    other.setVisible (true);
    const auto otherId = std::to_string ((unsigned long) other.getPeer()->getNativeHandle());
    for (int i = 0; i < 100 && ! other.hasKeyboardFocus (true); ++i)
    {
        desktop->xdotool ({ "windowactivate", otherId });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        other.grabKeyboardFocus();
    }
    ASSERT_TRUE (other.hasKeyboardFocus (true));
    EXPECT_EQ (keyState[kDeadAcute], 2); // no interceptor: the table stays as it was

    juce::linuxKeyInterceptor() = hook;
    calls.clear();
    const auto id = std::to_string ((unsigned long) probe->getPeer()->getNativeHandle());
    for (int i = 0; i < 100 && (keyState[kDeadAcute] != 0 || ! probe->hasKeyboardFocus (true)); ++i)
    {
        if (! probe->hasKeyboardFocus (true))
            desktop->xdotool ({ "windowactivate", id });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
    EXPECT_EQ (keyState[kDeadAcute], 0);
    EXPECT_EQ (calls, (std::vector<Call> { { kDeadAcute, false, false } }));

    deliver (event (kXKeyPress, kDeadAcute, 2000));
    EXPECT_EQ (handed, (std::vector<int> { ';', ';' }));
}

TEST_F (KeyInterception, WithoutAnInterceptorNothingIsInterceptedNorRecorded)
{
    MusicalKeyHook::uninstall();
    EXPECT_FALSE ((bool) juce::linuxKeyInterceptor());
    auto& keyState = juce::TessivarKeyIntercept::keyState;
    deliver (event (kXKeyPress, kDeadAcute, 1000));
    EXPECT_EQ (keyState[kDeadAcute], 0);
    deliver (event (KeyRelease, kDeadAcute, 1100));
    EXPECT_TRUE (handed.empty());
    EXPECT_TRUE (calls.empty());
    EXPECT_EQ (std::count (probe->seen.begin(), probe->seen.end(), "press"), 1);
}
} // namespace
} // namespace tes::e2e::typing
