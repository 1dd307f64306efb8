// Musical typing through the real worker: real X key events (XTEST, as a
// keyboard sends them) on a private X server whose keyboard layout the tests
// switch, into the focused editor window of the test plugin. What reaches
// the coordinator (TypingKey) and the worker log is checked per layout and
// per rule of the key callback.

#include "e2e/typing/TypingSupport.h"
#include "support/Spawn.h"

#include <algorithm>

namespace tes::e2e::typing
{
namespace
{
using Keys = std::vector<std::pair<int, bool>>;

// X keycodes (evdev + 8) of the physical keys used here.
constexpr int kKey2 = 11, kKeyMinus = 20, kKeyQ = 24, kKeyA = 38, kKeyRightOfL = 47, kKeySlash = 61;

std::string streamedLine (int c, int scan) { return "key " + std::to_string (c) + " down (scan " + std::to_string (scan) + ", t 0, extra 0) -> streamed home"; }
std::string typedLine (int c, int scan) { return "key " + std::to_string (c) + " down (scan " + std::to_string (scan) + ", t 0, extra 0) -> typed, not streamed"; }

// The Greek layout's dead acute right of L is handed over in every mode
// that logs: once it has come, every key sent before it has been handled.
Keys keysUntilMarker (KeyboardDesktop& d, TypingSession& t)
{
    Keys keys;
    if (! d.setLayout ("gr") || ! d.pressKeycodes ({ kKeyRightOfL }))
        return keys;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (kReplyMs);
    while (std::chrono::steady_clock::now() < end)
    {
        for (auto& k : t.takeTypingKeys (200))
            keys.push_back (k);
        if (std::find (keys.begin(), keys.end(), std::pair { (int) ';', true }) != keys.end())
            break;
    }
    return keys;
}

struct Opened
{
    KeyboardDesktop desktop;
    std::unique_ptr<TypingSession> typing;

    explicit Opened (bool musicalTyping, bool padPassthrough = false, const Switches& sw = {})
    {
        if (! desktop)
        {
            failure = "no private X server";
            return;
        }
        typing = std::make_unique<TypingSession> (desktop, sw);
        failure = ! *typing                                          ? "no worker with the plugin"
                  : ! typing->openEditor (musicalTyping, padPassthrough) ? "the editor did not open"
                  : ! typing->focusEditor()                          ? "the editor did not get the focus"
                                                                     : "";
        if (! failure.empty())
            typing.reset();
    }
    explicit operator bool() const { return typing != nullptr; }
    std::string failure;
};

struct LayoutCase
{
    const char* layout;
    const char* variant;
    int keycode;
    int character; // 0: not handed over (no dead key there, or never streamed)
    int scan;
};

TEST (TypingLayouts, DeadKeysAtMusicalPositionsAreStreamedByTheirPhysicalPosition)
{
    Opened o (true);
    ASSERT_TRUE (o) << o.failure;
    auto& t = *o.typing;

    const LayoutCase cases[] = {
        { "gr", "", kKeyRightOfL, ';', 39 },         // dead_acute at level 0
        { "us", "dvorak-intl", kKeyQ, 'Q', 16 },     // dead_acute where Q is on a US keyboard
        { "vn", "fr", kKey2, '2', 3 },               // dead_tilde on the digit 2
        { "vn", "us", kKeySlash, 0, 53 },            // dead_hook on "/": never streamed
        { "ca", "fr-dvorak", kKeyMinus, 0, 12 },     // dead_circumflex on "-": never streamed
        { "us", "", kKeyQ, 0, 16 },                  // plain letters, digits and ; are no dead keys
        { "us", "", kKeyA, 0, 30 },
        { "us", "", kKey2, 0, 3 },
        { "us", "", kKeyRightOfL, 0, 39 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.layout) + "(" + c.variant + ") keycode " + std::to_string (c.keycode));
        ASSERT_TRUE (o.desktop.setLayout (c.layout, c.variant));
        const auto from = t.worker().logCount();
        ASSERT_TRUE (o.desktop.pressKeycodes ({ c.keycode }));

        if (c.character != 0)
        {
            EXPECT_EQ (t.takeTypingKeys (kReplyMs), (Keys { { c.character, true } }));
            EXPECT_TRUE (t.session().waitForLog (streamedLine (c.character, c.scan), kReplyMs, from));
            EXPECT_EQ (t.keyLines (from), (std::vector<std::string> { streamedLine (c.character, c.scan) }));
        }
        else
        {
            // Only the marker's key comes: nothing was sent or logged for this one.
            EXPECT_EQ (keysUntilMarker (o.desktop, t), (Keys { { ';', true } }));
            EXPECT_EQ (t.keyLines (from), (std::vector<std::string> { streamedLine (';', 39) }));
        }
    }
}

TEST (TypingRules, TypingModeOffLogsTheKeyAsTypedAndSendsNothing)
{
    Opened o (false);
    ASSERT_TRUE (o) << o.failure;
    auto& t = *o.typing;
    ASSERT_TRUE (o.desktop.setLayout ("vn", "fr"));
    const auto from = t.worker().logCount();
    ASSERT_TRUE (o.desktop.pressKeycodes ({ kKey2 }));
    ASSERT_TRUE (o.desktop.setLayout ("gr"));
    ASSERT_TRUE (o.desktop.pressKeycodes ({ kKeyRightOfL, kKeyMinus }));
    EXPECT_TRUE (t.session().waitForLog (typedLine (';', 39), kReplyMs, from));
    EXPECT_EQ (t.keyLines (from), (std::vector<std::string> { typedLine ('2', 3), typedLine (';', 39) }));
    EXPECT_TRUE (t.takeTypingKeys (300).empty());
}

TEST (TypingRules, ATextInputParameterAboveOneHalfKeepsTheKeysFromBeingStreamed)
{
    Opened o (true);
    ASSERT_TRUE (o) << o.failure;
    auto& t = *o.typing;
    const int textInput = 9; // the test plugin's "_textInput"
    ASSERT_TRUE (t.session().send (encodeSetParameter (textInput, 1.0f)));
    ASSERT_TRUE (t.session().barrier());
    const auto from = t.worker().logCount();
    ASSERT_TRUE (o.desktop.setLayout ("gr"));
    ASSERT_TRUE (o.desktop.pressKeycodes ({ kKeyRightOfL }));

    // Nothing logged or sent; then the same key at 0.5 and below is a note again.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    for (const float v : { 0.5f, 0.0f })
    {
        SCOPED_TRACE (v);
        ASSERT_TRUE (t.session().send (encodeSetParameter (textInput, v)));
        ASSERT_TRUE (t.session().barrier());
        ASSERT_TRUE (o.desktop.pressKeycodes ({ kKeyRightOfL }));
        EXPECT_EQ (t.takeTypingKeys (kReplyMs), (Keys { { ';', true } }));
    }
    EXPECT_EQ (t.keyLines (from), (std::vector<std::string> { streamedLine (';', 39), streamedLine (';', 39) }));
}

TEST (TypingRules, PadPassthroughStillStreamsLettersAndDigits)
{
    Opened o (true, true);
    ASSERT_TRUE (o) << o.failure;
    auto& t = *o.typing;
    ASSERT_TRUE (o.desktop.setLayout ("us", "dvorak-intl"));
    ASSERT_TRUE (o.desktop.pressKeycodes ({ kKeyQ }));
    EXPECT_EQ (t.takeTypingKeys (kReplyMs), (Keys { { 'Q', true } }));
    ASSERT_TRUE (o.desktop.setLayout ("vn", "fr"));
    ASSERT_TRUE (o.desktop.pressKeycodes ({ kKey2 }));
    EXPECT_EQ (t.takeTypingKeys (kReplyMs), (Keys { { '2', true } }));
}

// A held key is handed over once and is free again once released (its
// repeats, and the auto-repeat release and press pairs, are checked with
// exact events in KeyInterceptionTests: the server's own pairs get their
// time stamps one by one, and a millisecond tick between the two makes the
// pair an ordinary release and press, for JUCE as for the hook).
TEST (TypingHeldKeys, AHeldDeadKeyIsStreamedOnceAndAgainAfterItsRelease)
{
    Opened o (true);
    ASSERT_TRUE (o) << o.failure;
    auto& t = *o.typing;
    ASSERT_TRUE (o.desktop.setLayout ("gr"));
    ASSERT_TRUE (o.desktop.runOnDisplay ({ helperPath ("tes_key_storm"), "autorepeat", "off" }));
    const auto from = t.worker().logCount();
    ASSERT_TRUE (o.desktop.xdotool ({ "keydown", "dead_acute" }));
    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    ASSERT_TRUE (o.desktop.xdotool ({ "keyup", "dead_acute" }));
    EXPECT_EQ (t.takeTypingKeys (kReplyMs), (Keys { { ';', true } }));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_TRUE (t.takeTypingKeys (0).empty());

    ASSERT_TRUE (o.desktop.pressKeycodes ({ kKeyRightOfL }));
    EXPECT_EQ (t.takeTypingKeys (kReplyMs), (Keys { { ';', true } }));
    EXPECT_EQ (t.keyLines (from).size(), 2u);
}

// Held for seconds under the server's own auto-repeat (fast, so that there
// are many repeats): one note, whether the press was swallowed or passed on
// too. The server need not give a repeat's release and press the same time
// stamp; asked to, it sends no such releases at all.
TEST (TypingHeldKeys, AKeyHeldForSecondsUnderTheServersAutoRepeatIsStreamedOnce)
{
    Opened o (true);
    ASSERT_TRUE (o) << o.failure;
    auto& t = *o.typing;
    ASSERT_TRUE (o.desktop.runOnDisplay ({ helperPath ("tes_key_storm"), "autorepeat", "fast" }));
    const std::pair<LayoutCase, const char*> held[] = { { { "gr", "", kKeyRightOfL, ';', 39 }, "dead_acute" },
                                                        { { "vn", "fr", kKey2, '2', 3 }, "dead_tilde" } };
    for (const auto& [c, keysym] : held)
    {
        SCOPED_TRACE (std::string (c.layout) + "(" + c.variant + ")");
        ASSERT_TRUE (o.desktop.setLayout (c.layout, c.variant));
        const auto from = t.worker().logCount();
        const std::string key = keysym;
        ASSERT_TRUE (o.desktop.runOnDisplay ({ "/bin/sh", "-c", "xdotool keydown " + key + "; sleep 2.5; xdotool keyup " + key }));
        EXPECT_EQ (t.takeTypingKeys (kReplyMs), (Keys { { c.character, true } }));
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        EXPECT_TRUE (t.takeTypingKeys (0).empty());
        EXPECT_EQ (t.keyLines (from), (std::vector<std::string> { streamedLine (c.character, c.scan) }));
    }
}

// The release of a key held while the focus goes never reaches the window:
// the focus loss counts as its release, or the next press would be taken
// for a repeat of a key still down and never handed over.
TEST (TypingHeldKeys, KeysHeldWhenTheFocusGoesCountAsReleased)
{
    Opened o (true);
    ASSERT_TRUE (o) << o.failure;
    auto& t = *o.typing;
    ASSERT_TRUE (o.desktop.setLayout ("gr"));
    ASSERT_TRUE (o.desktop.runOnDisplay ({ helperPath ("tes_key_storm"), "autorepeat", "off" }));
    ASSERT_TRUE (o.desktop.xdotool ({ "keydown", "dead_acute" }));
    EXPECT_EQ (t.takeTypingKeys (kReplyMs), (Keys { { ';', true } }));

    // The root window takes the focus, the key goes up there, the editor gets it back.
    std::string info;
    ASSERT_TRUE (o.desktop.runOnDisplay ({ "/usr/bin/xwininfo", "-root" }, 20000, &info));
    const auto root = juce::String (info).fromFirstOccurrenceOf ("Window id: ", false, false).upToFirstOccurrenceOf (" ", false, false);
    ASSERT_TRUE (root.startsWith ("0x"));
    ASSERT_TRUE (o.desktop.xdotool ({ "windowfocus", root.toStdString() }));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    ASSERT_TRUE (o.desktop.xdotool ({ "keyup", "dead_acute" }));
    ASSERT_TRUE (t.focusEditor());

    ASSERT_TRUE (o.desktop.pressKeycodes ({ kKeyRightOfL }));
    EXPECT_EQ (t.takeTypingKeys (kReplyMs), (Keys { { ';', true } }));
}

// With the pointer over a VST2 editor X gives the keys to the plugin's own
// window. With typing off they belong to the plugin, dead or not, and none
// is streamed; with it on, the dead keys that play notes reach the hook
// first, and the keys it does not keep still reach the plugin.
struct OverPluginCase
{
    bool musicalTyping;
    const char* layout;
    const char* variant;
    int keycode;
    std::optional<int> streamed; // TypingKey sent
    const char* pluginEvent;     // what the plugin records; nullptr: nothing
    // The same key named by the US layout: the plugin's toolkit may still
    // hold the keyboard map it read at its first key.
    const char* pluginEventByUsMap = nullptr;
};

// The plugin's key events from byte `from` of its event log on, without
// the process id in front of each line.
std::vector<std::string> pluginKeyEvents (AudioSession& s, std::size_t from)
{
    std::vector<std::string> out;
    juce::StringArray lines;
    lines.addLines (juce::String (s.eventLog().substr (from)));
    for (const auto& line : lines)
        if (const auto event = line.fromFirstOccurrenceOf (" ", false, false); event.startsWith ("editor key"))
            out.push_back (event.toStdString());
    return out;
}

TEST (TypingOverPluginEditors, KeysOverThePluginsOwnWindowGoToTheHookOrThePlugin)
{
    const OverPluginCase cases[] = {
        { false, "us", "", kKeyQ, std::nullopt, "editor key 113 char 113" },
        { false, "gr", "", kKeyRightOfL, std::nullopt, "editor key 180 char 180", "editor key 59 char 59" },
        { true, "us", "", kKeyQ, std::nullopt, "editor key 113 char 113" }, // no dead key: not grabbed
        { true, "gr", "", kKeyRightOfL, ';', nullptr },                    // a note only
        { true, "vn", "fr", kKey2, '2', "editor key 126 char 126", "editor key 50 char 50" }, // digits are also the plugin's
    };
    KeyboardDesktop d;
    ASSERT_TRUE (d);
    TypingSession t (d, {}, Format::vst2);
    ASSERT_TRUE (t);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.musicalTyping ? "typing on, " : "typing off, ") + c.layout + "(" + c.variant + ") keycode "
                      + std::to_string (c.keycode));
        ASSERT_TRUE (t.openEditor (c.musicalTyping, false));
        ASSERT_TRUE (t.focusEditor());
        ASSERT_TRUE (t.pointAtPlugin());
        // After the editor opened: the keys grabbed follow the layout.
        ASSERT_TRUE (d.setLayout (c.layout, c.variant));
        const auto from = t.worker().logCount();
        const auto eventsFrom = t.session().eventLog().size();
        ASSERT_TRUE (d.pressKeycodes ({ c.keycode }));
        if (c.streamed)
            EXPECT_EQ (t.takeTypingKeys (kReplyMs), (Keys { { *c.streamed, true } }));

        // Then a key that is never grabbed: the plugin has had the presses
        // and releases meant for it, in order, and nothing else.
        ASSERT_TRUE (d.setLayout ("us"));
        ASSERT_TRUE (d.pressKeycodes ({ kKeyA }));
        std::vector<std::string> expected { "editor keys down", "editor key 97 char 97", "editor keys up" };
        if (c.pluginEvent != nullptr)
            expected.insert (expected.begin(), { "editor keys down", c.pluginEvent, "editor keys up" });
        for (int waited = 0; waited < kReplyMs && pluginKeyEvents (t.session(), eventsFrom).size() < expected.size(); waited += 50)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        auto events = pluginKeyEvents (t.session(), eventsFrom);
        if (c.pluginEventByUsMap != nullptr && events.size() > 1 && events[1] == c.pluginEventByUsMap)
            events[1] = c.pluginEvent;
        EXPECT_EQ (events, expected);
        EXPECT_TRUE (t.takeTypingKeys (0).empty());
        EXPECT_EQ (t.keyLines (from).size(), c.streamed ? 1u : 0u);
        ASSERT_TRUE (t.closeEditor());
    }
}

// While a grabbed key is down the server gives us every key: one pressed
// then still reaches the plugin. A second grabbed key held past the first
// one's release goes up at the plugin's window, not ours; it is freed all
// the same, and both keys are notes again on their next press.
TEST (TypingOverPluginEditors, KeysPressedWhileAGrabbedKeyIsDownGoWhereTheyBelong)
{
    KeyboardDesktop d;
    ASSERT_TRUE (d);
    TypingSession t (d, {}, Format::vst2);
    ASSERT_TRUE (t);
    ASSERT_TRUE (d.runOnDisplay ({ helperPath ("tes_key_storm"), "autorepeat", "off" }));
    ASSERT_TRUE (t.openEditor (true, false));
    ASSERT_TRUE (t.focusEditor());
    ASSERT_TRUE (t.pointAtPlugin());
    ASSERT_TRUE (d.setLayout ("gr"));
    // A second dead key at a musical position: the Q position.
    ASSERT_TRUE (d.runOnDisplay ({ helperPath ("tes_key_storm"), "remap", std::to_string (kKeyQ), "dead_grave" }));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const auto storm = [&d] (std::vector<std::string> args)
    {
        args.insert (args.begin(), { helperPath ("tes_key_storm"), "sequence" });
        return d.runOnDisplay (args);
    };

    const auto eventsFrom = t.session().eventLog().size();
    // Keycode 10 is "1" in every layout here.
    ASSERT_TRUE (storm ({ "+47", "+10", "-10", "-47" }));
    EXPECT_EQ (t.takeTypingKeys (kReplyMs), (Keys { { ';', true } }));
    ASSERT_TRUE (t.session().waitForEvent ("editor key 49 char 49"));

    ASSERT_TRUE (storm ({ "+47", "+24", "-47", "-24" }));
    const auto twoKeys = [&t]
    {
        Keys keys;
        while (keys.size() < 2)
        {
            const auto more = t.takeTypingKeys (kReplyMs);
            if (more.empty())
                break;
            keys.insert (keys.end(), more.begin(), more.end());
        }
        return keys;
    };
    EXPECT_EQ (twoKeys(), (Keys { { ';', true }, { 'Q', true } }));
    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    ASSERT_TRUE (d.pressKeycodes ({ kKeyQ, kKeyRightOfL }));
    EXPECT_EQ (twoKeys(), (Keys { { 'Q', true }, { ';', true } }));
    // The plugin had the "1" and nothing of the notes.
    const auto events = pluginKeyEvents (t.session(), eventsFrom);
    EXPECT_EQ (std::count (events.begin(), events.end(), "editor key 49 char 49"), 1);
    EXPECT_EQ (std::count_if (events.begin(), events.end(), [] (const std::string& e) { return e.rfind ("editor key ", 0) == 0; }), 1)
        << ::testing::PrintToString (events);
}

// The same with the editors of other makers' plugins (two of dpf, one of
// LSP, one of IEM), whose keys the test cannot read: the dead key right of
// L under the Greek layout, with the pointer over the plugin, is streamed
// only while typing is on.
TEST (TypingOverPluginEditors, ADeadKeyOverARealPluginsEditorIsStreamed)
{
    const std::pair<const char*, const char*> plugins[] = { { "/usr/lib/vst/MVerb-vst.so", "MVerb" },
                                                            { "/usr/lib/lxvst/DragonflyRoomReverb-vst.so", "Dragonfly Room Reverb" },
                                                            { "/usr/lib/vst/lsp-plugins/compressor-mono.so", "" },
                                                            { "/usr/lib/vst/iem.at/libStereoEncoder.so", "" } };
    for (const auto& [path, title] : plugins)
    {
        SCOPED_TRACE (path);
        if (! fs::exists (path))
        {
            ADD_FAILURE() << path << " is not installed";
            continue;
        }
        KeyboardDesktop d;
        ASSERT_TRUE (d);
        TypingSession t (d, path, title);
        ASSERT_TRUE (t);
        ASSERT_TRUE (d.setLayout ("gr"));
        for (const bool on : { false, true })
        {
            SCOPED_TRACE (on ? "typing on" : "typing off");
            ASSERT_TRUE (t.openEditor (on, false));
            ASSERT_TRUE (t.focusEditor());
            ASSERT_TRUE (t.pointAtPlugin());
            ASSERT_TRUE (d.pressKeycodes ({ kKeyRightOfL }));
            if (on)
                EXPECT_EQ (t.takeTypingKeys (kReplyMs), (Keys { { ';', true } }));
            else
                EXPECT_TRUE (t.takeTypingKeys (500).empty());
            ASSERT_TRUE (t.closeEditor());
        }
        EXPECT_TRUE (t.worker().isRunning());
    }
}

// Thousands of random presses and releases (a pressed key pressed again
// among them) while the layout changes and the editor closes and opens
// again: the worker stays up, and afterwards every dead key is handed over
// on its first press, so no key was left recorded as down.
TEST (TypingStress, RandomKeysAcrossLayoutsWhileTheEditorOpensAndCloses)
{
    Opened o (true);
    ASSERT_TRUE (o) << o.failure;
    auto& t = *o.typing;

    // The four rows, Shift, space, Return, Backspace, Tab, the keypad and the
    // keys beside it; no Alt, Control or function key (window manager chords).
    std::vector<std::string> argv { helperPath ("tes_key_storm"), "15", "4000", "400" };
    for (int k = 10; k <= 62; ++k)
        argv.push_back (std::to_string (k));
    for (int k : { 65, 79, 80, 81, 83, 84, 85, 87, 88, 89, 90, 104, 106, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119 })
        argv.push_back (std::to_string (k));
    const pid_t storm = spawnProcess ({ argv, { { "DISPLAY", o.desktop.name() } } });
    ASSERT_GT (storm, 0);

    const std::pair<const char*, const char*> layouts[] = { { "gr", "" }, { "us", "dvorak-intl" }, { "vn", "fr" }, { "us", "" }, { "ca", "fr-dvorak" } };
    int turns = 0;
    std::optional<coord::ExitStatus> stormEnd;
    while (! (stormEnd = waitForChild (storm, 0)))
    {
        const auto& [layout, variant] = layouts[turns % 5];
        EXPECT_TRUE (o.desktop.setLayout (layout, variant));
        if (turns % 2 == 0)
            EXPECT_TRUE (t.closeEditor());
        else
            EXPECT_TRUE (t.openEditor (true, false) && t.focusEditor());
        ++turns;
        ASSERT_LT (turns, 400) << "the storm does not end";
    }
    EXPECT_TRUE (stormEnd->exitedWith (0));
    EXPECT_GE (turns, 2);

    if (t.window().empty())
        ASSERT_TRUE (t.openEditor (true, false));
    ASSERT_TRUE (t.focusEditor());
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    t.takeTypingKeys (300);

    const LayoutCase dead[] = { { "gr", "", kKeyRightOfL, ';', 39 }, { "us", "dvorak-intl", kKeyQ, 'Q', 16 }, { "vn", "fr", kKey2, '2', 3 } };
    for (const auto& c : dead)
    {
        SCOPED_TRACE (std::string (c.layout) + "(" + c.variant + ")");
        ASSERT_TRUE (o.desktop.setLayout (c.layout, c.variant));
        ASSERT_TRUE (o.desktop.pressKeycodes ({ c.keycode }));
        EXPECT_EQ (t.takeTypingKeys (kReplyMs), (Keys { { c.character, true } }));
    }
    EXPECT_TRUE (t.worker().isRunning());
    EXPECT_TRUE (t.session().barrier());
}

// The key-state lookup opens its own connection on first use (with typing
// off, the first key press; with it on, the grab of the editor's dead keys)
// and tries only once. With the server out of connections then, no key
// counts as a dead key, nothing is grabbed or handed over, not even once
// typing is on, and the worker goes on.
TEST (TypingNoKeyState, WithoutItsOwnConnectionNoKeyIsHandedOverAndTheWorkerGoesOn)
{
    Opened o (false);
    ASSERT_TRUE (o) << o.failure;
    auto& t = *o.typing;
    ASSERT_TRUE (o.desktop.setLayout ("gr"));
    const auto from = t.worker().logCount();
    std::string out;
    ASSERT_TRUE (o.desktop.runOnDisplay ({ helperPath ("tes_key_storm"), "starve", std::to_string (kKeyRightOfL), "1000" }, 20000, &out))
        << out;
    ASSERT_TRUE (o.desktop.pressKeycodes ({ kKeyRightOfL, kKeyRightOfL }));
    ASSERT_TRUE (t.openEditor (true, false));
    ASSERT_TRUE (t.focusEditor());
    ASSERT_TRUE (o.desktop.pressKeycodes ({ kKeyRightOfL }));
    std::this_thread::sleep_for (std::chrono::milliseconds (1000));
    EXPECT_TRUE (t.takeTypingKeys (0).empty());
    EXPECT_TRUE (t.keyLines (from).empty());
    EXPECT_TRUE (t.worker().isRunning());
    EXPECT_TRUE (t.session().barrier());
    EXPECT_TRUE (t.closeEditor());
}
} // namespace
} // namespace tes::e2e::typing
