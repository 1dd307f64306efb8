// A VST3 plugin replaced while its editor is open and busy: the plugin's
// descriptors, registered with the host's run loop, are let go with the
// instance, and the worker lives on.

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
} // namespace
} // namespace tes::e2e::audio
