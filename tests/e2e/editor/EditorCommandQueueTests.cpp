// Bursts of OpenEditor and CloseEditor sent without waiting, through the real
// worker under a real X server: every command is answered with the EditorState
// it always had, in order, while a command that the next one in the queue
// overtakes builds no window; the last command decides how the editor stands.

#include "e2e/editor/EditorSupport.h"

#include <string>

namespace tes::e2e::audio
{
namespace
{
struct BurstCase
{
    const char* name;
    std::string commands; // O: OpenEditor, C: CloseEditor, T: EditorOnTop (a step between them)
    std::size_t fewestWindows, mostWindows;
};

void PrintTo (const BurstCase& c, std::ostream* os) { *os << c.name; }

class EditorCommandQueue : public ::testing::TestWithParam<BurstCase> {};

std::string pairs (int n, const char* tail = "")
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "OC";
    return out + tail;
}

TEST_P (EditorCommandQueue, AnswersEveryCommandAndSkipsTheOvertakenWork)
{
    NEEDS_DISPLAY();
    const auto& c = GetParam();
    auto s = editorSession ("editorqueue");
    ASSERT_TRUE (s && *s);
    ASSERT_TRUE (s->loadOk (Format::vst3));
    ASSERT_TRUE (s->prepare());
    const auto from = s->worker().logCount();

    for (const char k : c.commands)
        ASSERT_TRUE (s->send (k == 'O' ? encodeOpenEditor (false, false) : k == 'C' ? encodeCloseEditor() : encodeEditorOnTop (true)));
    ASSERT_TRUE (s->barrier());

    bool open = false;
    for (std::size_t i = 0; i < c.commands.size(); ++i)
    {
        if (c.commands[i] == 'T')
            continue;
        open = c.commands[i] == 'O';
        auto m = s->worker().waitFor (MsgType::EditorState, kReplyMs);
        ASSERT_TRUE (m.has_value()) << "no answer to command " << i;
        EXPECT_EQ (m->data, editorStateBytes (open, true)) << "command " << i;
    }
    EXPECT_FALSE (s->worker().waitFor (MsgType::EditorState, 300).has_value()) << "an answer too many";

    const auto made = s->countLogs ("  -> creating editor window", from);
    EXPECT_GE (made, c.fewestWindows);
    EXPECT_LE (made, c.mostWindows);
    EXPECT_TRUE (waitForWindowCount (s->worker().pid(), "TesTestPlugin", open ? 1 : 0));
    if (open)
        EXPECT_TRUE (s->worker().waitFor (MsgType::StateHash, kReplyMs).has_value()) << "the open editor has no state poll";
}

// The first open of a burst may start before the next command is posted.
INSTANTIATE_TEST_SUITE_P (Bursts, EditorCommandQueue,
                          ::testing::Values (BurstCase { "TwentyPairs", pairs (20), 0, 2 },
                                             BurstCase { "TwentyPairsThenAnOpen", pairs (20, "O"), 1, 2 },
                                             BurstCase { "AStepBetweenKeepsTheWork", "OTC", 1, 1 }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e::audio
