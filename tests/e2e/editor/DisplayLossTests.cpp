// The X server goes away under a worker whose editor is open while blocks
// flow: the worker forgets its windows, says the editor closed, answers
// every block and message after it, and ends cleanly on Goodbye.

#include "e2e/editor/EditorSupport.h"
#include "support/Spawn.h"

#include <csignal>
#include <cstdlib>
#include <thread>

namespace tes::e2e::audio
{
namespace
{
constexpr const char* kLostLine = "[Display] the X display connection was lost";
constexpr const char* kRefusedLine = "  -> the X display was lost (the X server went away): the editor is not opened";

// An X server of this test's own (the shared one must outlive the test),
// with or without a window manager.
struct PrivateServer
{
    PrivateHome home { "xserver" };
    pid_t xvfb = -1, wm = -1;
    std::string display;

    explicit PrivateServer (bool withWindowManager)
    {
        display = startPrivateXServer (home.path() / "display", privateDisplayNumber() + 11, xvfb);
        if (! display.empty() && withWindowManager)
            wm = startWindowManager (display, home.path());
    }

    void killServer()
    {
        if (xvfb > 0)
        {
            ::kill (xvfb, SIGKILL);
            waitForChild (xvfb, 5000);
            xvfb = -1;
        }
    }

    ~PrivateServer()
    {
        for (const pid_t pid : { wm, xvfb })
            if (pid > 0)
            {
                ::kill (pid, SIGKILL);
                waitForChild (pid, 5000);
            }
    }
};

struct LossCase
{
    const char* name;
    const char* plugin; // empty: the VST3 test plugin
    bool windowManager;
    bool closedBefore;  // the editor was opened and closed before, not left open
    bool hasEditor = true;
    bool openGlEditor = false;
};

class DisplayLoss : public ::testing::TestWithParam<LossCase>
{
};

TEST_P (DisplayLoss, TheWorkerOutlivesItsXServer)
{
    const auto& c = GetParam();
    if (c.plugin[0] != 0 && ! fs::exists (c.plugin))
        GTEST_SKIP() << c.plugin << " is not installed";
    if (access ("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "no Xvfb";
    // The kept editor's OpenGL state lives in driver modules unloaded at
    // exit: the leak checker counts it, though the editor is kept on purpose.
    if (c.openGlEditor && std::getenv ("TES_SANITIZED") != nullptr)
        GTEST_SKIP() << "an OpenGL editor kept after the loss reads as a leak under the sanitizers";

    PrivateServer server (c.windowManager);
    ASSERT_FALSE (server.display.empty()) << "no private X server";

    AudioSession s ({ { "DISPLAY", server.display }, { "TPF_EDITOR", "400x300" } }, "xloss");
    ASSERT_TRUE (s);
    const auto path = c.plugin[0] != 0 ? s.privateHome().linkPlugin (c.plugin) : s.pluginPath (Format::vst3);
    auto loaded = s.load (path);
    ASSERT_TRUE (loaded && loaded->ok) << (loaded ? loaded->error : juce::String ("no LoadResult"));
    ASSERT_TRUE (s.prepare (48000.0, 64, 2));

    ASSERT_TRUE (s.send (encodeOpenEditor (false, false)));
    auto opened = s->waitFor (MsgType::EditorState, kReplyMs);
    ASSERT_TRUE (opened && opened->data == editorStateBytes (true, c.hasEditor));
    if (c.closedBefore)
    {
        ASSERT_TRUE (s.send (encodeCloseEditor()));
        auto closed = s->waitFor (MsgType::EditorState, kReplyMs);
        ASSERT_TRUE (closed && closed->data == editorStateBytes (false, c.hasEditor));
    }
    // Let the editor paint and the plugin run its idle work for a while.
    std::uint32_t seq = 0;
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE (s.process (++seq, taggedBlock (2, 64, (int) seq))) << "block " << seq;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    const auto fromLog = s->logCount();
    server.killServer();

    // Every block is answered while the worker finds the server gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    while (std::chrono::steady_clock::now() < until)
    {
        ++seq;
        auto r = s.process (seq, taggedBlock (2, 64, (int) seq));
        ASSERT_TRUE (r.has_value()) << "block " << seq << " unanswered; the worker "
                                    << (s->isRunning() ? "runs" : "has ended");
        EXPECT_EQ (r->seq, seq);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    if (! c.closedBefore)
    {
        auto closed = s->waitFor (MsgType::EditorState, kReplyMs);
        ASSERT_TRUE (closed.has_value());
        EXPECT_EQ (closed->data, editorStateBytes (false, c.hasEditor));
    }
    EXPECT_TRUE (s.waitForLog (kLostLine, kReplyMs, fromLog));

    // A later OpenEditor is refused with the reason; everything else goes on.
    const auto fromOpen = s->logCount();
    ASSERT_TRUE (s.send (encodeOpenEditor (false, false)));
    auto refused = s->waitFor (MsgType::EditorState, kReplyMs);
    ASSERT_TRUE (refused.has_value());
    EXPECT_EQ (refused->data, editorStateBytes (false, c.hasEditor));
    EXPECT_EQ (s.countLogs (kRefusedLine, fromOpen), 1u);
    EXPECT_TRUE (s.getState().has_value());
    EXPECT_TRUE (s.process (++seq, taggedBlock (2, 64, (int) seq)).has_value());

    ASSERT_TRUE (s.send (encodeGoodbye()));
    s->closePipe();
    auto status = s->waitForExit (kReplyMs);
    ASSERT_TRUE (status.has_value());
    EXPECT_TRUE (status->exitedWith (0)) << status->describe();
    EXPECT_TRUE (s.privateHome().logFiles ("crash_", "").empty());
}

INSTANTIATE_TEST_SUITE_P (Servers, DisplayLoss, ::testing::Values (
    LossCase { "TestPluginVst3", "", true, false },
    LossCase { "TestPluginVst3NoWindowManager", "", false, false },
    LossCase { "TestPluginVst3ClosedBefore", "", true, true },
    LossCase { "MVerb", "/usr/lib/vst/MVerb-vst.so", true, false, true, true },
    LossCase { "MVerbNoWindowManager", "/usr/lib/vst/MVerb-vst.so", false, false, true, true },
    // An instrument without an editor of its own: the window opens empty.
    LossCase { "KarsEmptyWindow", "/usr/lib/vst/Kars-vst.so", true, false, false }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e::audio
