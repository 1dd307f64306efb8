// The title-bar chips through the real worker. They are never on screen on
// X11, so what shows them is the row the worker logs after a title refresh:
// the chips chained from left to right, with their modes.

#include "e2e/editor/EditorSupport.h"

#include <cstdlib>
#include <functional>

namespace tes::e2e::audio
{
namespace
{
const juce::String kRowTag = "[TypingChip] row: ";

// The rows logged from that log index on, once every step sent before has run.
std::vector<std::string> rowsSince (AudioSession& s, std::size_t from)
{
    std::vector<std::string> rows;
    if (! s.barrier())
    {
        ADD_FAILURE() << "the worker did not answer";
        return rows;
    }
    const auto lines = s->logs();
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].contains (kRowTag))
            rows.push_back (lines[i].fromFirstOccurrenceOf (kRowTag, false, false).toStdString());
    return rows;
}

// The test plugin's maker is not Tessivar, so its editor carries the preset
// pills, which sit right after the reset key (not yet armed, the save key
// off); the chips' own row around them is what these tests fix.
bool sameRow (const std::string& logged, const std::string& chips)
{
    const std::string reset = "reset off";
    const auto at = chips.find (reset);
    if (at == std::string::npos)
        return false;
    auto withPills = chips;
    withPills.insert (at + reset.size(), " > presets off > save off");
    return logged == withPills;
}

// Exactly one row, that one, or none.
void expectRows (const std::vector<std::string>& rows, const std::optional<std::string>& chips)
{
    if (! chips)
    {
        EXPECT_TRUE (rows.empty()) << rows.size() << " rows, the first: " << rows.front();
        return;
    }
    ASSERT_EQ (rows.size(), 1u) << "rows logged for " << *chips;
    EXPECT_TRUE (sameRow (rows.front(), *chips)) << "logged: " << rows.front() << "\nexpected: " << *chips;
}

// --- Every combination at open ----------------------------------------------

struct RowCase
{
    bool padPassthrough;
    bool keysChipShown;
    int bypassState; // -1: no BypassState sent
    const char* row;
};

void PrintTo (const RowCase& c, std::ostream* os)
{
    *os << "pad=" << c.padPassthrough << " keysChip=" << c.keysChipShown << " bypass=" << c.bypassState;
}

class TitleChipsAtOpen : public ::testing::TestWithParam<RowCase> {};

TEST_P (TitleChipsAtOpen, ChainTheShownChipsWithTheirModes)
{
    NEEDS_DISPLAY();
    const auto& c = GetParam();
    auto s = editorSession ("chips");
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (Format::vst3));

    // Kept while no editor is open, applied by the open's title refresh.
    ASSERT_TRUE (s->send (encodeShowKeysChip (c.keysChipShown)));
    ASSERT_TRUE (s->send (encodeKeysShared (true)));
    if (c.bypassState >= 0)
        ASSERT_TRUE (s->send (encodeBypassState (c.bypassState == 1)));
    ASSERT_TRUE (s->barrier());
    EXPECT_TRUE (rowsSince (*s, 0).empty()) << "a row without an editor";

    const auto from = s->worker().logCount();
    ASSERT_TRUE (openEditor (*s, true, c.padPassthrough));
    expectRows (rowsSince (*s, from), std::string (c.row));
}

INSTANTIATE_TEST_SUITE_P (Combinations, TitleChipsAtOpen, ::testing::Values (
    RowCase { false, false, -1, "typing on > reset off" },
    RowCase { false, false, 0, "typing on > reset off > bypass on" },
    RowCase { false, false, 1, "typing on > reset off > bypass off" },
    RowCase { false, true, -1, "typing on > reset off > keys shared on" },
    RowCase { false, true, 0, "typing on > reset off > keys shared on > bypass on" },
    RowCase { false, true, 1, "typing on > reset off > keys shared on > bypass off" },
    RowCase { true, false, -1, "reset off" },
    RowCase { true, false, 0, "reset off > bypass on" },
    RowCase { true, false, 1, "reset off > bypass off" },
    RowCase { true, true, -1, "reset off > keys shared on" },
    RowCase { true, true, 0, "reset off > keys shared on > bypass on" },
    RowCase { true, true, 1, "reset off > keys shared on > bypass off" }));

// --- Messages while the editor is open ----------------------------------------

TEST (TitleChips, MessagesWhileOpenChangeTheRowOnlyWhenItChanges)
{
    NEEDS_DISPLAY();
    auto s = editorSession ("chips");
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (Format::vst3));

    struct Step
    {
        const char* what;
        std::function<bool (AudioSession&)> act;
        std::optional<std::string> row; // none: no new row is logged
    };
    const auto sending = [] (juce::MemoryBlock m) { return [m] (AudioSession& x) { return x.send (m); }; };
    const Step steps[] = {
        { "open", [] (AudioSession& x) { return openEditor (x, true, false); }, "typing on > reset off" },
        { "show the keys chip", sending (encodeShowKeysChip (true)), "typing on > reset off > keys shared off" },
        // The open's second refresh for the keys chip finds the same row.
        { "after the delayed refresh", [] (AudioSession&) { std::this_thread::sleep_for (std::chrono::milliseconds (800)); return true; },
          std::nullopt },
        { "keys shared", sending (encodeKeysShared (true)), "typing on > reset off > keys shared on" },
        { "keys shared again", sending (encodeKeysShared (true)), std::nullopt },
        { "bypass state 0", sending (encodeBypassState (false)), "typing on > reset off > keys shared on > bypass on" },
        { "bypass state 1", sending (encodeBypassState (true)), "typing on > reset off > keys shared on > bypass off" },
        { "keys not shared", sending (encodeKeysShared (false)), "typing on > reset off > keys shared off > bypass off" },
        { "open again, typing off", [] (AudioSession& x) { return openEditor (x, false, false); },
          "typing off > reset off > keys shared off > bypass off" },
        { "open again, pad passthrough", [] (AudioSession& x) { return openEditor (x, false, true); },
          "reset off > keys shared off > bypass off" },
        { "hide the keys chip", sending (encodeShowKeysChip (false)), "reset off > bypass off" },
        { "keys shared while hidden", sending (encodeKeysShared (true)), std::nullopt },
        { "show the keys chip again", sending (encodeShowKeysChip (true)), "reset off > keys shared on > bypass off" },
        { "close", [] (AudioSession& x) { return closeEditor (x); }, std::nullopt },
        { "messages while closed", [] (AudioSession& x) { return x.send (encodeKeysShared (false)) && x.send (encodeBypassState (false)); },
          std::nullopt },
        // A new window logs its row even when it is the last one logged.
        { "reopen", [] (AudioSession& x) { return openEditor (x, false, true); }, "reset off > keys shared off > bypass on" },
        { "close and reopen alike", [] (AudioSession& x) { return closeEditor (x) && openEditor (x, false, true); },
          "reset off > keys shared off > bypass on" },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        const auto from = s->worker().logCount();
        ASSERT_TRUE (step.act (*s));
        expectRows (rowsSince (*s, from), step.row);
    }
}

TEST (TitleChips, SwitchedOffByTheDiagnosticSwitchNoChipIsMade)
{
    NEEDS_DISPLAY();
    auto s = editorSession ("chips", { { "TES_DIAG_OFF", "chips" } });
    ASSERT_TRUE (*s);
    ASSERT_TRUE (s->loadOk (Format::vst3));
    ASSERT_TRUE (s->send (encodeShowKeysChip (true)));
    ASSERT_TRUE (s->send (encodeBypassState (false)));

    const auto from = s->worker().logCount();
    ASSERT_TRUE (openEditor (*s, true, false));
    // The chips' messages find no chips to change.
    ASSERT_TRUE (s->send (encodeKeysShared (true)));
    ASSERT_TRUE (s->send (encodeBypassState (true)));
    ASSERT_TRUE (s->send (encodeShowKeysChip (false)));
    ASSERT_TRUE (openEditor (*s, false, true));
    expectRows (rowsSince (*s, from), std::nullopt);
    EXPECT_EQ (s->countLogs ("[Diag] the title-bar pills OFF (TES_DIAG_OFF)", from), 2u);
    ASSERT_TRUE (closeEditor (*s));
}
} // namespace
} // namespace tes::e2e::audio
