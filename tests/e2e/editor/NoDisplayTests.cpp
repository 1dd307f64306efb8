// Without an X display the editor is never opened: one log line, EditorState
// (0, hasEditor), and the plugin goes on processing. Real plugin editors
// (MVerb's among them) crash or end the process when opened without one.

#include "e2e/audio/AudioSupport.h"

namespace tes::e2e::audio
{
namespace
{
constexpr const char* kNoDisplayLine = "  -> no X display (DISPLAY is not set or cannot be opened): the editor is not opened";
constexpr const char* kMVerb = "/usr/lib/vst/MVerb-vst.so";

// EditorState as it stands on the wire: type, open, hasEditor.
juce::MemoryBlock editorStateBytes (bool open, bool hasEditor)
{
    const juce::uint8 b[] = { (juce::uint8) tes::sbx::toByte (MsgType::EditorState), (juce::uint8) open, (juce::uint8) hasEditor };
    return { b, sizeof (b) };
}

struct NoDisplayCase
{
    const char* name;
    std::optional<std::string> display; // nullopt: DISPLAY not set at all
};

class NoDisplay : public ::testing::TestWithParam<NoDisplayCase>
{
protected:
    std::unique_ptr<AudioSession> session (const Switches& extra = {})
    {
        Switches sw = extra;
        std::vector<std::string> unset;
        if (GetParam().display)
            sw["DISPLAY"] = *GetParam().display;
        else
            unset.push_back ("DISPLAY");
        return std::make_unique<AudioSession> (sw, "nodisplay", unset);
    }

    // OpenEditor answered with EditorState (0, hasEditor), the one line logged,
    // then a block still processed at the plugin's gain.
    void expectNothingOpens (AudioSession& s, bool hasEditor, float gain)
    {
        const auto from = s->logCount();
        ASSERT_TRUE (s.send (encodeOpenEditor (false, false)));
        auto m = s->waitFor (MsgType::EditorState, kReplyMs);
        ASSERT_TRUE (m.has_value());
        EXPECT_EQ (m->data, editorStateBytes (false, hasEditor));
        EXPECT_EQ (s.countLogs (kNoDisplayLine, from), 1u);
        EXPECT_EQ (s.countLogs ("editor window created", from), 0u);

        const auto in = taggedBlock (2, 64, 7);
        auto r = s.process (1, in);
        ASSERT_TRUE (r.has_value());
        EXPECT_TRUE (samplesEqual (r->audio, in, gain));
    }
};

TEST_P (NoDisplay, TheTestPluginsEditorIsNotOpened)
{
    auto s = session();
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (Format::vst3));
    ASSERT_TRUE (s->prepare());
    expectNothingOpens (*s, true, 0.5f);

    // Asking again changes nothing; CloseEditor still answers.
    expectNothingOpens (*s, true, 0.5f);
    ASSERT_TRUE (s->send (encodeCloseEditor()));
    auto closed = s->worker().waitFor (MsgType::EditorState, kReplyMs);
    ASSERT_TRUE (closed.has_value());
    EXPECT_EQ (closed->data, editorStateBytes (false, true));
    EXPECT_TRUE (s->worker().isRunning());
}

TEST_P (NoDisplay, APluginWithoutAnEditorSaysSo)
{
    auto s = session ({ { "TPF_EDITOR", "none" } });
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (Format::vst2));
    ASSERT_TRUE (s->prepare());
    expectNothingOpens (*s, false, 0.5f);
}

// MVerb's editor segfaults when opened without a display.
TEST_P (NoDisplay, ARealPluginWhoseEditorNeedsADisplaySurvives)
{
    if (! fs::exists (kMVerb))
        GTEST_SKIP() << kMVerb << " is not installed";
    auto s = session();
    ASSERT_TRUE (*s);
    auto r = s->load (s->privateHome().linkPlugin (kMVerb));
    ASSERT_TRUE (r && r->ok);
    ASSERT_TRUE (s->prepare());

    const auto from = (*s)->logCount();
    ASSERT_TRUE (s->send (encodeOpenEditor (true, false)));
    auto m = s->worker().waitFor (MsgType::EditorState, kReplyMs);
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (m->data, editorStateBytes (false, true));
    EXPECT_EQ (s->countLogs (kNoDisplayLine, from), 1u);
    auto block = s->process (1, taggedBlock (2, 64, 3));
    EXPECT_TRUE (block.has_value());
    EXPECT_TRUE (s->worker().isRunning());
}

INSTANTIATE_TEST_SUITE_P (Displays, NoDisplay, ::testing::Values (
    NoDisplayCase { "Unset", std::nullopt },
    NoDisplayCase { "Empty", std::string() },
    NoDisplayCase { "CannotBeOpened", std::string (":65535") }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace tes::e2e::audio
