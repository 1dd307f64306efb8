// The editor window under a real X server with a window manager: opened with
// the plugin's name as its title, raised (not duplicated) by a second open,
// gone after CloseEditor, EditorState after each change; an idle worker holds
// no connection to the server.

#include "e2e/editor/EditorSupport.h"
#include "support/Spawn.h"

#include <cstdlib>

namespace tes::e2e::audio
{
namespace
{
// Gives each test its own worker, as GoogleTest builds a new fixture per test. Tests talk to it
// through s, take a log position before acting, and later check only the lines after that
// position.
class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* display = std::getenv ("DISPLAY");
        // Skipping leaves SetUp with s still null, which is fine because GoogleTest doesn't run
        // the test body after a skip or a fatal failure in SetUp.
        if (display == nullptr || *display == 0)
            GTEST_SKIP() << "needs an X server (scripts/with-display.sh)";
        s = std::make_unique<AudioSession> (Switches { { "DISPLAY", display }, { "TPF_EDITOR", "400x300" } }, "editor");
        ASSERT_TRUE (*s);
    }

    // Sends a request and returns the raw bytes of the EditorState that follows. A failed send or
    // a timeout gives nullopt, which compares unequal to any expected block, so callers need no
    // separate check.
    std::optional<juce::MemoryBlock> editorState (const juce::MemoryBlock& request)
    {
        if (! s->send (request))
            return std::nullopt;
        auto m = s->worker().waitFor (MsgType::EditorState, kReplyMs);
        return m ? std::optional<juce::MemoryBlock> (m->data) : std::nullopt;
    }

    // Each needle found in the log after `from`, one after the other.
    void expectLinesInOrder (std::size_t from, const std::vector<juce::String>& needles)
    {
        // This is a copy taken once, without waiting. Lines that may arrive late have to be
        // awaited before the call.
        const auto lines = s->worker().logs();
        std::size_t at = from;
        for (const auto& n : needles)
        {
            // Needles match as prefixes, and other lines may stand between them, so variable
            // endings such as a window position can be left off.
            while (at < lines.size() && ! lines[at].startsWith (n))
                ++at;
            EXPECT_LT (at, lines.size()) << "missing or out of order: " << n;
            // Stepping past the match means a needle listed twice needs two lines. Once one is
            // missing, at stays at the end and every later needle fails too.
            if (at < lines.size())
                ++at;
        }
    }

    std::unique_ptr<AudioSession> s;
};

// Walks one worker through open, second open, audio, close and reopen, checking each step by
// reply, by window list and by log.
TEST_F (EditorWindow, OpensOnceRaisesAndCloses)
{
    const auto pid = s->worker().pid();
    EXPECT_EQ (xServerConnections (pid), 0) << "an idle worker must not hold an X connection";
    ASSERT_TRUE (s->loadOk (Format::vst3));
    ASSERT_TRUE (s->prepare());
    // The baseline is taken after loading, so that connections made by the load itself aren't
    // credited to the editor window.
    const int loaded = xServerConnections (pid);

    const auto from = s->worker().logCount();
    EXPECT_EQ (editorState (encodeOpenEditor (false, false)), editorStateBytes (true, true));
    ASSERT_TRUE (waitForWindowCount (pid, "TesTestPlugin", 1));
    EXPECT_GT (xServerConnections (pid), loaded);
    // The fit is logged on a turn after the window's creation, so the EditorState reply can be
    // here before it. Waiting for that line first makes the ordered check below see the full
    // sequence.
    ASSERT_TRUE (s->waitForLog ("  -> editor window fit: 400x300 at ", kReplyMs, from));
    expectLinesInOrder (from, { "openEditor requested (musicalTyping=0 padPassthrough=0)",
                                "  -> creating editor window (hasUI=1)",
                                "  -> editor window created 400x300 (fit follows on the next turn)",
                                "  -> editor raised",
                                "  -> editor window fit: 400x300 at " });

    // A second open raises the same window.
    const auto second = s->worker().logCount();
    EXPECT_EQ (editorState (encodeOpenEditor (true, false)), editorStateBytes (true, true));
    // The checks below include one for something that must not have happened, so the worker is
    // synchronised with before the window and log counts are read.
    EXPECT_TRUE (s->barrier());
    EXPECT_EQ (windowsOf (pid, "TesTestPlugin").size(), 1u);
    EXPECT_EQ (s->countLogs ("  -> creating editor window", second), 0u);
    expectLinesInOrder (second, { "openEditor requested (musicalTyping=1 padPassthrough=0)", "  -> editor raised" });

    // Audio goes on with the window open.
    const auto in = taggedBlock (2, 64, 5);
    auto r = s->process (1, in);
    ASSERT_TRUE (r.has_value());
    EXPECT_TRUE (samplesEqual (r->audio, in, 0.5f));

    const auto closing = s->worker().logCount();
    EXPECT_EQ (editorState (encodeCloseEditor()), editorStateBytes (false, true));
    // The reply and the window manager's list change independently, hence a wait and not a single
    // look.
    EXPECT_TRUE (waitForWindowCount (pid, "TesTestPlugin", 0));
    expectLinesInOrder (closing, { "closeEditor requested" });
    EXPECT_TRUE (s->worker().isRunning());

    // Opening again after the close gives a fresh window.
    EXPECT_EQ (editorState (encodeOpenEditor (false, false)), editorStateBytes (true, true));
    EXPECT_TRUE (waitForWindowCount (pid, "TesTestPlugin", 1));
    EXPECT_EQ (editorState (encodeCloseEditor()), editorStateBytes (false, true));
    EXPECT_TRUE (waitForWindowCount (pid, "TesTestPlugin", 0));
}

// Closes the window from the window manager's side. The worker must notice by itself, report it
// and stay usable.
TEST_F (EditorWindow, TheWindowManagersCloseClosesIt)
{
    ASSERT_TRUE (s->loadOk (Format::vst2));
    const auto pid = s->worker().pid();
    EXPECT_EQ (editorState (encodeOpenEditor (false, false)), editorStateBytes (true, true));
    ASSERT_TRUE (waitForWindowCount (pid, "TesTestPlugin", 1));
    // Valid only because the assertion above has just seen exactly one such window; at would throw
    // on an empty list.
    const auto window = windowsOf (pid, "TesTestPlugin").at (0);

    const auto from = s->worker().logCount();
    ASSERT_TRUE (runsSuccessfully ({ helperPath ("tes_window_close"), window }, 20000));
    // No request was sent for this message, so it is awaited directly and not through editorState.
    auto m = s->worker().waitFor (MsgType::EditorState, kReplyMs);
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (m->data, editorStateBytes (false, true));
    EXPECT_TRUE (waitForWindowCount (pid, "TesTestPlugin", 0));
    expectLinesInOrder (from, { "editor closed by user" });
    // Tells the two ways of closing apart: the user's close must not be logged as a CloseEditor
    // request.
    EXPECT_EQ (s->countLogs ("closeEditor requested", from), 0u);

    // The worker goes on: a new open makes a new window.
    EXPECT_EQ (editorState (encodeOpenEditor (false, false)), editorStateBytes (true, true));
    EXPECT_TRUE (waitForWindowCount (pid, "TesTestPlugin", 1));
    EXPECT_TRUE (s->worker().isRunning());
}

// The plugin's editor gets its window once per open, under both formats. A
// window made resizable after the editor went in rebuilt its native window,
// and the plugin's editor was closed and opened again in a new one.
TEST_F (EditorWindow, EachOpenGivesThePluginsEditorOneWindow)
{
    const auto windowsMade = [this]
    {
        const auto log = s->eventLog();
        std::size_t n = 0;
        for (auto at = log.find (" editor window made"); at != std::string::npos; at = log.find (" editor window made", at + 1))
            ++n;
        return n;
    };
    const auto pid = s->worker().pid();
    for (const auto format : { Format::vst3, Format::vst2, Format::lv2 })
    {
        SCOPED_TRACE (formatName (format));
        ASSERT_TRUE (s->loadOk (format));
        for (int open = 1; open <= 2; ++open)
        {
            SCOPED_TRACE (open);
            const auto before = windowsMade();
            const auto from = s->worker().logCount();
            EXPECT_EQ (editorState (encodeOpenEditor (false, false)), editorStateBytes (true, true));
            ASSERT_TRUE (waitForWindowCount (pid, "TesTestPlugin", 1));
            // What follows the open (the fit, on-top) must not rebuild it either.
            ASSERT_TRUE (s->waitForLog ("  -> editor window fit: ", kReplyMs, from));
            ASSERT_TRUE (s->barrier());
            EXPECT_EQ (windowsMade(), before + 1) << s->eventLog();
            EXPECT_EQ (editorState (encodeCloseEditor()), editorStateBytes (false, true));
            ASSERT_TRUE (waitForWindowCount (pid, "TesTestPlugin", 0));
        }
    }
}

// Debian's dpf plugins: their editors open in our window titled with their name and close again.
TEST_F (EditorWindow, RealPluginEditorsOpenAndClose)
{
    for (const std::string name : { "MVerb", "3BandEQ" })
    {
        SCOPED_TRACE (name);
        const std::string file = "/usr/lib/vst/" + name + "-vst.so";
        // The skip returns from the whole test, so a missing first plugin also leaves the second
        // untried.
        if (! fs::exists (file))
            GTEST_SKIP() << file << " is not installed";
        auto r = s->load (s->privateHome().linkPlugin (file));
        ASSERT_TRUE (r && r->ok);
        ASSERT_TRUE (s->prepare());
        const auto pid = s->worker().pid();
        EXPECT_EQ (editorState (encodeOpenEditor (false, false)), editorStateBytes (true, true));
        EXPECT_TRUE (waitForWindowCount (pid, name, 1));
        auto block = s->process (1, taggedBlock (2, 64, 9));
        EXPECT_TRUE (block.has_value());
        EXPECT_EQ (editorState (encodeCloseEditor()), editorStateBytes (false, true));
        // Both plugins run in the same worker, so the first window has to be gone before the next
        // round loads another plugin.
        EXPECT_TRUE (waitForWindowCount (pid, name, 0));
    }
}

// A new plugin while the editor is open: the window closes first (it holds the
// old instance's editor), EditorState says so, the new plugin loads.
TEST_F (EditorWindow, LoadingAnotherPluginClosesTheEditorFirst)
{
    ASSERT_TRUE (s->loadOk (Format::vst3));
    const auto pid = s->worker().pid();
    EXPECT_EQ (editorState (encodeOpenEditor (false, false)), editorStateBytes (true, true));
    ASSERT_TRUE (waitForWindowCount (pid, "TesTestPlugin", 1));

    const auto from = s->worker().logCount();
    // Sent as a plain message so that the test can take the two answers one by one, EditorState
    // before LoadResult.
    ASSERT_TRUE (s->send (encodeLoadPlugin (s->pluginPath (Format::vst2), std::nullopt, std::nullopt)));
    auto m = s->worker().waitFor (MsgType::EditorState, kReplyMs);
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (m->data, editorStateBytes (false, true));
    auto loaded = s->worker().waitFor (MsgType::LoadResult, kReplyMs);
    ASSERT_TRUE (loaded.has_value());
    EXPECT_TRUE (decodeLoadResult (loaded->data)->ok);
    // Both formats use the same window title, so 0 also shows that the new plugin's editor was not
    // opened in place of the old one.
    EXPECT_TRUE (waitForWindowCount (pid, "TesTestPlugin", 0));
    // The test sent no CloseEditor, so the first line can only come from the worker's handling of
    // the load, and it must precede the load's own line.
    expectLinesInOrder (from, { "closeEditor requested", "loadPlugin: " });
    // The streamed details are evaluated only on failure; the exit status is tested first because
    // a worker may have none.
    EXPECT_TRUE (s->worker().isRunning()) << (s->worker().exitStatus() ? s->worker().exitStatus()->describe().toStdString() : std::string())
                                          << "\n" << readFileBytes (s->privateHome().path() / "worker-stderr.txt");
}

// An open request without a plugin still gets an answer, with both flags 0, and the worker must
// not connect to the X server on the way.
TEST_F (EditorWindow, WithoutAPluginNothingOpens)
{
    const auto from = s->worker().logCount();
    EXPECT_EQ (editorState (encodeOpenEditor (false, false)), editorStateBytes (false, false));
    EXPECT_EQ (s->countLogs ("  -> no plugin", from), 1u);
    EXPECT_EQ (xServerConnections (s->worker().pid()), 0);
}
} // namespace
} // namespace tes::e2e::audio
