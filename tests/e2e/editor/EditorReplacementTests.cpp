// A VST3 plugin replaced while its editor is open and busy: the plugin's
// descriptors, registered with the host's run loop, are let go with the
// instance, and the worker lives on. An embedded editor closed while the
// resize it was given is still settling leaves the worker alive too.

#include "e2e/editor/EditorSupport.h"
#include "support/Spawn.h"

#include <atomic>
#include <thread>

namespace tes::e2e::audio
{
namespace
{
TEST (EditorReplacement, Vst3PluginReplacedWhileItsBusyEditorIsOpenLeavesTheWorkerAlive)
{
    NEEDS_DISPLAY();
    // The editor's 10 ms timer keeps the plugin's descriptors busy, so that
    // one is often ready in the same round as the load that removes it.
    auto s = editorSession ("editor-replace", { { "TPF_STATE_DRIFT", "tick" } });
    ASSERT_TRUE (s && *s);
    const auto vst3 = s->pluginPath (Format::vst3);
    const auto vst2 = s->pluginPath (Format::vst2);

    // The pointer sweeps the editor meanwhile: motion events keep the
    // plugin's own X connection ready to read.
    std::atomic<bool> sweeping { true };
    std::thread sweep ([&sweeping]
    {
        for (int i = 0; sweeping; ++i)
            runsSuccessfully ({ "/usr/bin/xdotool", "mousemove", std::to_string (700 + (i * 37) % 500),
                                std::to_string (380 + (i * 53) % 340) }, 5000);
    });
    struct Join
    {
        std::atomic<bool>& flag;
        std::thread& t;
        ~Join() { flag = false; t.join(); }
    } join { sweeping, sweep };

    for (int round = 0; round < 30; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        auto loaded = s->load (vst3);
        ASSERT_TRUE (loaded && loaded->ok);
        (*s)->clearBacklog(); // the last round's close
        ASSERT_TRUE (openEditor (*s));
        std::this_thread::sleep_for (std::chrono::milliseconds (100 + 7 * round));
        // Closed and replaced in one burst, as a DAW swapping plugins does.
        ASSERT_TRUE (s->send (encodeCloseEditor()));
        auto replaced = s->load (vst2);
        ASSERT_TRUE (replaced && replaced->ok) << "the worker " << ((*s)->isRunning() ? "lives" : "died");
        ASSERT_TRUE (s->send (encodePing()));
        ASSERT_TRUE ((*s)->waitFor (MsgType::Pong, kReplyMs));
    }
}

// VST3 and LV2 editors sit in an embedding component that answers the
// plugin window's configure events later, on the message thread; a close in
// the same turn must not leave that answer pointing at the freed component.
class EmbeddedEditorClosed : public ::testing::TestWithParam<Format>
{
};

TEST_P (EmbeddedEditorClosed, RightAfterAResizeLeavesTheWorkerAlive)
{
    NEEDS_DISPLAY();
    auto s = editorSession ("editor-close-resized", { { "TPF_EDITOR", "400x300" } });
    ASSERT_TRUE (s && *s);
    ASSERT_TRUE (s->loadOk (GetParam()));
    for (int round = 0; round < 120; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        (*s)->clearBacklog();
        ASSERT_TRUE (openEditor (*s)) << "the worker " << ((*s)->isRunning() ? "lives" : "died");
        // Resized and closed in one burst: the plugin window's configure
        // events are read in the round that also delivers the close.
        for (int step = 0; step < 3; ++step)
            ASSERT_TRUE (s->send (encodeSetEditorSize (400 + 10 * ((round + step) % 7), 300 + 10 * step, std::nullopt)));
        ASSERT_TRUE (s->send (encodeCloseEditor()));
        // Answered on the message thread, after whatever the close left queued.
        ASSERT_TRUE (s->barrier()) << "the worker " << ((*s)->isRunning() ? "lives" : "died");
    }
    EXPECT_TRUE ((*s)->isRunning());
}

INSTANTIATE_TEST_SUITE_P (Formats, EmbeddedEditorClosed, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return formatName (info.param); });
} // namespace
} // namespace tes::e2e::audio
