// The key hook's bookkeeping in-process; its behaviour with real X key
// events is tested end to end (tests/e2e/typing).
#include <gtest/gtest.h>

// After gtest: Xlib's None macro would break its templates.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "typing/KeyStateLinux.h"
#include "typing/MusicalKeyHook.h"

#include <cstdlib>
#include <string>

namespace
{
struct HookReset
{
    ~HookReset() { MusicalKeyHook::uninstall(); }
};

TEST (MusicalKeyHookUnit, InstallingTwiceKeepsTheFirstCallbacksAndUninstallEmptiesTheInterceptor)
{
    HookReset reset;
    int firstCalls = 0, secondCalls = 0;
    MusicalKeyHook::install ([&] (int, bool, void*) { return ++firstCalls > 0; }, [&] (void*) { return ++firstCalls > 0; });
    EXPECT_TRUE (MusicalKeyHook::isInstalled());
    EXPECT_TRUE ((bool) juce::linuxKeyInterceptor());

    MusicalKeyHook::install ([&] (int, bool, void*) { return ++secondCalls > 0; }, [&] (void*) { return ++secondCalls > 0; });
    EXPECT_TRUE (MusicalKeyHook::isInstalled());

    MusicalKeyHook::uninstall();
    EXPECT_FALSE (MusicalKeyHook::isInstalled());
    EXPECT_FALSE ((bool) juce::linuxKeyInterceptor());
    EXPECT_EQ (secondCalls, 0);

    // Uninstalling when not installed only clears; a command callback set
    // without an install lives until then.
    MusicalKeyHook::setCommandCallback ([] (int, bool, bool, bool, void*) { return true; });
    MusicalKeyHook::uninstall();
    EXPECT_FALSE ((bool) juce::linuxKeyInterceptor());
}

TEST (MusicalKeyHookUnit, RecordsScanCodesOfPressesRepeatsAndReleases)
{
    HookReset reset;
    // Keypad divide, then slash: the same scan code, told apart by the flag.
    EXPECT_FALSE (MusicalKeyHook::onX11Key (106, true, false, 0));
    EXPECT_EQ (MusicalKeyHook::lastScanCode(), 0x35);
    EXPECT_TRUE (MusicalKeyHook::lastKeyExtended());
    EXPECT_FALSE (MusicalKeyHook::onX11Key (61, false, false, 0));
    EXPECT_EQ (MusicalKeyHook::lastScanCode(), 0x35);
    EXPECT_FALSE (MusicalKeyHook::lastKeyExtended());
    EXPECT_EQ (MusicalKeyHook::lastKeySym(), 0u); // releases carry no keysym
    EXPECT_FALSE (MusicalKeyHook::onX11Key (300, true, true, 0));
    EXPECT_EQ (MusicalKeyHook::lastScanCode(), 0);
    EXPECT_EQ (MusicalKeyHook::lastKeyMessageTime(), 0);
    EXPECT_EQ (MusicalKeyHook::lastKeyExtraInfo(), 0);
}

TEST (MusicalKeyHookUnit, IsInWindowNeedsTheSameNonNullWindow)
{
    int a = 0, b = 0;
    EXPECT_TRUE (MusicalKeyHook::isInWindow (&a, &a));
    EXPECT_FALSE (MusicalKeyHook::isInWindow (&a, &b));
    EXPECT_FALSE (MusicalKeyHook::isInWindow (nullptr, nullptr));
}

// In a child process: the key-state module tries its display once per process.
TEST (MusicalKeyHookUnit, WithoutADisplayNoKeyIsDeadAndTheConnectionIsNeverRetried)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const char* real = std::getenv ("DISPLAY");
    const std::string realDisplay = real != nullptr ? real : "";
    EXPECT_EXIT (
        {
            ::setenv ("DISPLAY", ":65534", 1);
            bool ok = tes::keystate::keysymOf (47, 0, 0) == 0;
            if (! realDisplay.empty())
                ::setenv ("DISPLAY", realDisplay.c_str(), 1);
            // A. (keycode 38) has a keysym on every layout once a display is open.
            ok = ok && tes::keystate::keysymOf (38, 0, 0) == 0;

            int calls = 0;
            MusicalKeyHook::install ([&] (int, bool, void*) { ++calls; return true; }, [] (void*) { return true; });
            for (int keycode = 8; keycode < 256; ++keycode)
            {
                ok = ok && ! MusicalKeyHook::onX11Key (keycode, true, false, 0);
                ok = ok && ! MusicalKeyHook::lastKeyDead();
                ok = ok && ! MusicalKeyHook::onX11Key (keycode, false, false, 0);
            }
            MusicalKeyHook::uninstall();
            std::_Exit (ok && calls == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
} // namespace
