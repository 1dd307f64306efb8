// The preset pill and save key driven directly under a real X server: labels,
// the menu's rows, picks, the prompts and the preset files they write, with a
// plugin of our own whose programs and state each test chooses.

#include "presets/PresetPills.h"
#include "unit/GuiSuite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace tes::pluginPresets;

namespace
{
// Its public fields are its whole behaviour: a test sets the programs, the state or the names and
// the overrides hand them back unchanged, while the audio, MIDI and editor overrides do nothing.
// Nothing here announces a change, so code that follows the plugin has to ask again to notice one.
class FakePlugin : public juce::AudioPluginInstance
{
public:
    // The name reaches further than the description: folder() in the fixture spells it out and the
    // expected log lines end in "for Fake Synth", so all of them have to change together.
    juce::String name = "Fake Synth", format = "VST3", descriptive, manufacturer = "Fixture Works";
    // Saved presets carry this id as the hex text "1234abcd", which the save test compares.
    int uid = 0x1234abcd, deprecated = 0;
    juce::StringArray programs;
    int current = 0;
    juce::MemoryBlock state;

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = name;
        d.descriptiveName = descriptive;
        d.pluginFormatName = format;
        d.manufacturerName = manufacturer;
        d.fileOrIdentifier = "/plugins/" + name;
        d.uniqueId = uid;
        d.deprecatedUid = deprecated;
    }
    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return programs.size(); }
    int getCurrentProgram() override { return current; }
    void setCurrentProgram (int i) override { current = i; }
    // StringArray gives an empty string for an index outside the list, so a current that fits no
    // program yields an empty name instead of a crash.
    const juce::String getProgramName (int i) override { return programs[i]; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& out) override { out = state; }
    // The block copies the bytes, so state stays valid after the caller's buffer is gone.
    void setStateInformation (const void* d, int n) override { state = juce::MemoryBlock (d, (size_t) n); }
};

// A pill set-up as the worker makes it, its log lines and picks collected.
struct Pills
{
    // The order matters: the callbacks are in place before syncLabel, so the first label line is
    // collected too. They capture this, so the object has to stay where it was built. A record
    // meant to show in the first label must be set with shownFor before construction.
    explicit Pills (FakePlugin& plugin) : pills (std::make_unique<PresetPills> (plugin))
    {
        pills->onLog = [this] (const juce::String& line) { log.add (line); };
        pills->onPick = [this] (const Pick& p) { picks.push_back (p); };
        // Returns false when the plugin's state is empty, which leads a save to log "the plugin
        // gave no settings" instead of writing a file. The plugin is held by reference and has to
        // outlive the pills; as a member of the fixture it does.
        pills->presetStateGetter = [&plugin] (juce::MemoryBlock& out)
        {
            plugin.getStateInformation (out);
            return out.getSize() > 0;
        };
        pills->syncLabel (true);
    }
    PresetPills* operator->() { return pills.get(); }
    bool logged (const juce::String& line) const { return log.contains (line); }

    std::unique_ptr<PresetPills> pills;
    juce::StringArray log;
    std::vector<Pick> picks;
};

// A key as the window system hands it to the prompt's window.
bool press (juce::Component* window, int keyCode)
{
    // Handing the key to the peer sends it through JUCE's own focus handling. A window without a
    // peer gives false, so the caller's EXPECT_TRUE fails instead of the test crashing.
    auto* peer = window->getPeer();
    return peer != nullptr && peer->handleKeyPress (juce::KeyPress (keyCode));
}

// Timers, posted messages and modal callbacks are delivered while this loop runs, so a test that
// awaits one has to call it before looking at the outcome. It does not return early when the
// awaited event has come.
void runLoop (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Every row of a menu as one line: "# Group", "---", or "id text", with
// " (off)" for a disabled row and " (ticked)".
std::vector<std::string> rowsOf (const juce::PopupMenu& menu)
{
    std::vector<std::string> rows;
    // The iterator stays on the top level of the menu; a submenu would show up as a single row.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Headers and separators are written without an id, so each id in the expected rows
        // belongs to an item, as in "3 w (ticked)" or the greyed row with id -1.
        if (item.isSectionHeader)
            rows.push_back ("# " + item.text.toStdString());
        else if (item.isSeparator)
            rows.push_back ("---");
        else
            rows.push_back (std::to_string (item.itemID) + " " + item.text.toStdString() + (item.isEnabled ? "" : " (off)")
                            + (item.isTicked ? " (ticked)" : ""));
    }
    return rows;
}

// googletest builds a new fixture object for each test, so plugin starts with its default fields.
// HOME and the shownFor records belong to the whole process, and have to be reset or one test
// would leak into the next.
class PresetPillsTest : public tes::test::GuiSuite
{
protected:
    // Every test writes presets into a fresh home of its own.
    void SetUp() override
    {
        // getenv returns null for an unset variable, and a std::string must not be assigned from
        // null.
        if (const char* h = std::getenv ("HOME"))
            oldHome = h;
        // createTempFile picks an unused name but creates nothing, hence the createDirectory that
        // follows.
        home = juce::File::createTempFile ("pills-home");
        ASSERT_TRUE (home.createDirectory());
        // This has to happen before a test saves or writes a preset, or the files would land in
        // the real user's home.
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        // Ten bytes: four escapes, a space and "state". The length is passed because the 0 byte
        // would end a C string early. The 0 and the 0xff also check that a save keeps binary data
        // whole.
        plugin.state = juce::MemoryBlock ("\x01\x02\x00\xff state", 10);
    }
    void TearDown() override
    {
        // As the worker does when the plugin goes: the next test's plugin may
        // live at the same address.
        forgetShown (&plugin);
        setenv ("HOME", oldHome.c_str(), 1);
        home.deleteRecursively();
    }

    // The path is written out here, not asked of PresetPills, so a changed location makes the
    // tests fail. Calling this creates nothing on disk.
    juce::File folder() const { return home.getChildFile ("Documents/Tessivar/Plugin Presets/Fake Synth"); }
    void writeFile (const juce::String& fileName, const juce::String& text) const
    {
        // An ASSERT in a helper returns from the helper alone: the failure is recorded, but the
        // calling test carries on.
        ASSERT_TRUE (folder().createDirectory());
        ASSERT_TRUE (folder().getChildFile (fileName).replaceWithText (text));
    }

    std::string oldHome;
    juce::File home;
    FakePlugin plugin;
};
} // namespace

TEST_F (PresetPillsTest, LabelNamesTheShownPresetOrTheCurrentProgram)
{
    // The part after " / " has 36 characters, so the label is its first 26, "Warm Strings Ensemble
    // Delu", plus three dots.
    const juce::String longProgram = "Pads / Warm Strings Ensemble Deluxe Edition";
    const struct
    {
        const char* what;
        juce::StringArray programs;
        int current;
        // The values stand in the order name, isUser, modified, known, programIndex. With known
        // false the rest counts for nothing: the last case sets isUser and modified and still gets
        // the program's name without a star.
        Shown shown;
        // Up to 28 characters stay whole and longer names keep 26 plus the dots. In
        // "abcdefghijklmnopqrstuvwxy z123" the 26th character is the space, so trimming leaves 25
        // letters before the dots. With fewer than two programs the program's name is not used and
        // the label is "Presets".
        juce::String label;
    } cases[] = {
        { "one program, nothing shown", { "Init" }, 0, {}, "Presets" },
        { "no programs", {}, 0, {}, "Presets" },
        { "the current program's name part", { "Init", "Pads / Warm" }, 1, {}, "Warm" },
        { "a long program name is cut", { "Init", longProgram }, 1, {}, "Warm Strings Ensemble Delu..." },
        { "28 characters stay whole", { "Init", "abcdefghijklmnopqrstuvwxyz12" }, 1, {}, "abcdefghijklmnopqrstuvwxyz12" },
        { "29 are cut to 26", { "Init", "abcdefghijklmnopqrstuvwxyz123" }, 1, {}, "abcdefghijklmnopqrstuvwxyz..." },
        { "the cut is trimmed", { "Init", "abcdefghijklmnopqrstuvwxy z123" }, 1, {}, "abcdefghijklmnopqrstuvwxy..." },
        { "a known preset wins over the program", { "Init", "Pads / Warm" }, 1, { "My Lead", true, false, true, -1 }, "My Lead" },
        { "modified gains a star", { "Init" }, 0, { "My Lead", true, true, true, -1 }, "My Lead *" },
        { "an unknown record's flags are ignored", { "Init", "Bass" }, 1, { "", true, true, false, -1 }, "Bass" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        plugin.programs = c.programs;
        plugin.current = c.current;
        // The record is keyed by the plugin's address and has to be set before Pills is built, as
        // its constructor already works out the first label.
        shownFor (&plugin) = c.shown;
        Pills p (plugin);
        EXPECT_EQ (p->getLabel(), c.label);
        EXPECT_EQ (p->presetPill.labelFor (true), c.label);
        EXPECT_EQ (p->presetPill.labelFor (false), c.label);
        EXPECT_EQ (p->presetPill.labelStyle(), 1);
        EXPECT_TRUE (p.logged ("[Presets] label \"" + c.label + "\""));
        forgetShown (&plugin);
    }
}

TEST_F (PresetPillsTest, TheTimerFollowsTheProgramOnceTheTitlePlacesThePills)
{
    plugin.programs = { "Init", "Pads / Warm", "Keys / Bright" };
    Pills p (plugin);
    ASSERT_EQ (p->getLabel(), "Init");

    juce::Component host;
    // Of the two items placed, the save key is the one returned, and it hangs on the pill through
    // its anchor.
    EXPECT_EQ (p->placeAfter (&host, nullptr), &p->saveKey);
    EXPECT_EQ (p->saveKey.anchor, &p->presetPill);
    EXPECT_FALSE (p->presetPill.getMode()) << "not armed: the pill is off";
    EXPECT_FALSE (p->saveKey.getMode());

    // The field is set with no notification, so the label can follow only if the pills look again
    // by themselves while the loop runs.
    plugin.current = 2;
    runLoop (600);
    EXPECT_EQ (p->getLabel(), "Bright");
    EXPECT_EQ (p.log.joinIntoString ("|"), "[Presets] label \"Init\"|[Presets] label \"Bright\"")
        << "a label is logged once, when it changes";
}

TEST_F (PresetPillsTest, MenuRowsIdsTicksAndSections)
{
    // Action ids start at 100000 while presets and programs count from 1, so the id alone tells an
    // action from a pick.
    const std::string openFolder = "100002 Open the presets folder";
    const struct
    {
        const char* what;
        juce::StringArray programs;
        // The two names may differ. A row shows the name property, while rename and delete depend
        // on a file named after the shown preset: with "Other.json" holding the name "Mine" the
        // row is ticked but both actions are absent.
        std::vector<std::pair<juce::String, juce::String>> files; // file name, name property
        Shown shown;
        // Ids follow the order of the rows, not the program index: of "A / x", "y", "B / z", "A /
        // w" the ungrouped y comes first as 1, then x as 2, w as 3 and z as 4. "pad 2" stands
        // before "Pad 10", which a plain text comparison would reverse. A plugin with a single
        // program gets no program rows.
        std::vector<std::string> rows;
    } cases[] = {
        { "one program, no presets", { "Init" }, {}, {},
          { "-1 No presets yet - press + to save one (off)", "---", openFolder } },
        { "programs in groups, in order of first appearance", { "A / x", "y", "B / z", "A / w" }, {}, { "w", false, false, true, 3 },
          { "1 y", "# A", "2 x", "3 w (ticked)", "# B", "4 z", "---", openFolder } },
        { "user presets first, then a separator before ungrouped programs", { "One", "Two" },
          { { "b.json", "Pad 10" }, { "a.json", "pad 2" } }, {},
          { "# Your presets", "1 pad 2", "2 Pad 10", "---", "3 One", "4 Two", "---", openFolder } },
        { "a shown user preset with its file: ticked, rename and delete", { "Init" }, { { "Mine.json", "Mine" } },
          { "Mine", true, false, true, -1 },
          { "# Your presets", "1 Mine (ticked)", "---", "100000 Rename this preset...", "100001 Delete this preset", openFolder } },
        { "a shown user preset whose file is gone: no rename or delete", { "Init" }, { { "Other.json", "Mine" } },
          { "Mine", true, false, true, -1 }, { "# Your presets", "1 Mine (ticked)", "---", openFolder } },
        { "a program shown is not ticked among user presets", { "Init" }, { { "Init.json", "Init" } },
          { "Init", false, false, true, 0 }, { "# Your presets", "1 Init", "---", openFolder } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Files of the previous case would add rows to this one. A case without files then runs
        // with no folder at all, which has to read as no presets.
        folder().deleteRecursively();
        for (const auto& [file, name] : c.files)
            writeFile (file, "{\"plugin\": \"Fake Synth\", \"name\": \"" + name + "\", \"state\": \"1.A\"}");
        plugin.programs = c.programs;
        shownFor (&plugin) = c.shown;
        Pills p (plugin);
        EXPECT_EQ (rowsOf (p->buildMenu()), c.rows);
        forgetShown (&plugin);
    }
}

TEST_F (PresetPillsTest, APickReportsTheRowAndTheRecordBeforeIt)
{
    plugin.programs = { "Init", "Pads / Warm" };
    writeFile ("Mine.json", "{\"name\": \"Mine\", \"state\": \"1.A\"}");
    // A known program at index 0, modified. The encoded pick below has to carry exactly these
    // values as the state before the pick.
    shownFor (&plugin) = { "Init", false, true, true, 0 };
    Pills p (plugin);
    // This fills the entries that pickRow looks up, so it has to come first even though the menu
    // itself is dropped.
    p->buildMenu();
    // Three entries: the user preset Mine, then Init and Warm. Section headers and separators are
    // not counted.
    ASSERT_EQ (p->getEntries().size(), 3u);

    // Rows count from 0 here while menu ids start at 1: row 2 is Warm, row 0 is Mine, and row 3 is
    // one past the end and adds no pick.
    p->pickRow (2);
    p->pickRow (0);
    p->pickRow (3); // out of range
    ASSERT_EQ (p.picks.size(), 2u);
    EXPECT_TRUE (p.logged ("[Presets] picked program \"Warm\" (1) for Fake Synth"));
    EXPECT_TRUE (p.logged ("[Presets] picked your preset \"Mine\" for Fake Synth"));

    // The message is compared byte for byte, so a change of field order, width or byte order in
    // the encoder fails here.
    const auto bytes = tes::sbx::encodePresetPicked (PresetPills::toMessage (p.picks[0]));
    juce::MemoryOutputStream expected;
    expected.writeByte ((char) 159);
    expected.writeByte (0);                 // a program
    // Index 1 as four bytes, lowest first. The length is given because the text holds 0 bytes.
    expected.write ("\x01\x00\x00\x00", 4); // its index
    // Five bytes for four letters: text is sent with its closing 0, just as "Fake Synth" takes 11
    // bytes for 10.
    expected.write ("Warm", 5);
    expected.write ("Fake Synth", 11);
    expected.writeByte (1);                 // known
    expected.write ("Init", 5);
    expected.writeByte (0);                 // not a user preset
    expected.writeByte (1);                 // modified
    // The program index in the record from before the pick, 0.
    expected.write ("\x00\x00\x00\x00", 4);
    EXPECT_EQ (bytes, expected.getMemoryBlock());

    EXPECT_TRUE (p.picks[1].isUser);
    // A user preset has no program index; -1 says so because 0 is a valid one.
    EXPECT_EQ (p.picks[1].programIndex, -1);
    EXPECT_EQ (shownFor (&plugin).name, "Init") << "the coordinator answers a pick; the record waits for it";
    EXPECT_FALSE (p->isArmed()) << "a pill that is not on screen is not armed";
}

TEST_F (PresetPillsTest, SavesWriteWholeFilesAndSayWhatHappened)
{
    plugin.programs = { "Init" };
    Pills p (plugin);

    // The name is cleaned first: the outer spaces and the colon go, and the resulting "Lead One"
    // is used for the file, its name property, the log and the label alike.
    p->saveAs ("  Lead: One  ");
    const auto file = folder().getChildFile ("Lead One.json");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (p.logged ("[Presets] saved \"Lead One\" for Fake Synth (10 bytes)"));
    const auto parsed = juce::JSON::parse (file);
    EXPECT_EQ (parsed["plugin"].toString(), "Fake Synth");
    EXPECT_EQ (parsed["name"].toString(), "Lead One");
    EXPECT_EQ (parsed["format"].toString(), "VST3");
    EXPECT_EQ (parsed["uid"].toString(), "1234abcd");
    juce::MemoryBlock decoded;
    // fromBase64Encoding reads JUCE's own text form, with the size before a dot, so the state has
    // to be written by its counterpart and not as standard base64.
    ASSERT_TRUE (decoded.fromBase64Encoding (parsed["state"].toString()));
    EXPECT_EQ (decoded, plugin.state);
    EXPECT_EQ (p->getLabel(), "Lead One");
    const auto& s = shownFor (&plugin);
    EXPECT_TRUE (s.known && s.isUser && ! s.modified);
    EXPECT_EQ (s.programIndex, -1);

    // Saving under the same name replaces the file without a question; three bytes instead of ten
    // make the new content easy to tell from the old.
    plugin.state = juce::MemoryBlock ("new", 3);
    p->saveAs ("Lead One");
    EXPECT_TRUE (p.logged ("[Presets] saved \"Lead One\" for Fake Synth (3 bytes, replacing the old one)"));
    ASSERT_TRUE (decoded.fromBase64Encoding (juce::JSON::parse (file)["state"].toString()));
    EXPECT_EQ (decoded, plugin.state);

    // An empty state makes presetStateGetter return false. The save has to end there, before it
    // touches the disk.
    plugin.state.reset();
    p->saveAs ("Empty");
    EXPECT_TRUE (p.logged ("[Presets] save \"Empty\": the plugin gave no settings"));
    EXPECT_FALSE (folder().getChildFile ("Empty.json").exists());

    const auto before = p.log.size();
    // Spaces are trimmed and "/", ":" and "*" dropped, and dots alone make no name, so none of
    // these four leaves anything to save under.
    for (auto* name : { "", "  ", "..", "/:*" })
        p->saveAs (name);
    EXPECT_EQ (p.log.size(), before) << "names that come out empty end silently";
    // Files and folders are both counted and the one expected is "Lead One.json", so a temporary
    // file left behind by a save would fail here.
    EXPECT_EQ (folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    // The count above does not cover the parent folder, so a file made of the extension alone is
    // looked for there separately.
    EXPECT_FALSE (home.getChildFile ("Documents/Tessivar/Plugin Presets/.json").exists());
}

TEST_F (PresetPillsTest, ASaveIntoAFolderThatCannotBeWrittenFails)
{
    ASSERT_TRUE (home.getChildFile ("Documents/Tessivar").createDirectory());
    // A file where the presets folder should be.
    ASSERT_TRUE (home.getChildFile ("Documents/Tessivar/Plugin Presets").replaceWithText ("x"));
    Pills p (plugin);
    p->saveAs ("Lead");
    EXPECT_TRUE (p.logged ("[Presets] save \"Lead\" FAILED - " + folder().getChildFile ("Lead.json").getFullPathName()));
    // A failed save must leave the record alone, so the label does not move to "Lead".
    EXPECT_EQ (p->getLabel(), "Presets");
}

TEST_F (PresetPillsTest, RenameMovesTheFileOrRefusesAndKeepsBoth)
{
    Pills p (plugin);
    p->saveAs ("Lead");
    p->saveAs ("Bass");
    ASSERT_TRUE (folder().getChildFile ("Bass.json").existsAsFile());
    // Kept to show that a refused rename leaves the other preset's content untouched, not merely
    // its file in place.
    const auto bassText = folder().getChildFile ("Bass.json").loadFileAsString();

    // renameTo works on the shown record. The last save made that Bass, so it is pointed back at
    // Lead, this time as modified.
    shownFor (&plugin) = { "Lead", true, true, true, -1 };
    p->renameTo ("Bass");
    EXPECT_TRUE (p.logged ("[Presets] rename \"Lead\" -> \"Bass\"\" refused (the name is taken, or the file would not move)"));
    EXPECT_TRUE (folder().getChildFile ("Lead.json").existsAsFile());
    EXPECT_EQ (folder().getChildFile ("Bass.json").loadFileAsString(), bassText);

    p->renameTo ("Lead 2");
    EXPECT_TRUE (p.logged ("[Presets] renamed \"Lead\" -> \"Lead 2\" for Fake Synth"));
    EXPECT_FALSE (folder().getChildFile ("Lead.json").exists());
    // The name is held twice, as the file name and inside the file, so a rename has to change both
    // and carry the state over.
    const auto moved = juce::JSON::parse (folder().getChildFile ("Lead 2.json"));
    EXPECT_EQ (moved["name"].toString(), "Lead 2");
    juce::MemoryBlock decoded;
    ASSERT_TRUE (decoded.fromBase64Encoding (moved["state"].toString()));
    EXPECT_EQ (decoded, plugin.state);
    EXPECT_EQ (p->getLabel(), "Lead 2 *") << "the rename keeps the modified flag";

    // The coordinator may name a preset by a form that is not safe yet.
    shownFor (&plugin) = { "Lead 2?", true, false, true, -1 };
    p->renameTo ("Lead 2");
    EXPECT_TRUE (p.logged ("[Presets] renamed \"Lead 2?\" -> \"Lead 2\" for Fake Synth"));
    EXPECT_TRUE (folder().getChildFile ("Lead 2.json").existsAsFile());

    const auto before = p.log.size();
    p->renameTo ("Lead 2");
    p->renameTo ("  ");
    EXPECT_EQ (p.log.size(), before) << "the same name or an empty one ends silently";

    // A file that is no JSON object is not rewritten as something else.
    writeFile ("Broken.json", "[1, 2");
    shownFor (&plugin) = { "Broken", true, false, true, -1 };
    p->renameTo ("Fixed");
    EXPECT_TRUE (p.logged ("[Presets] rename \"Broken\" -> \"Fixed\"\" refused (the name is taken, or the file would not move)"));
    EXPECT_EQ (folder().getChildFile ("Broken.json").loadFileAsString(), "[1, 2");
    EXPECT_FALSE (folder().getChildFile ("Fixed.json").exists());
}

TEST_F (PresetPillsTest, DeleteRemovesTheFileAndForgetsTheRecord)
{
    plugin.programs = { "Init" };
    Pills p (plugin);
    p->saveAs ("Lead");
    ASSERT_EQ (p->getLabel(), "Lead");
    // A delete removes the file but must not alter the plugin's settings, which are compared with
    // this copy.
    const auto stateBefore = plugin.state;

    p->deleteShown();
    EXPECT_TRUE (p.logged ("[Presets] deleted \"Lead\" for Fake Synth"));
    EXPECT_FALSE (folder().getChildFile ("Lead.json").exists());
    EXPECT_FALSE (shownFor (&plugin).known);
    EXPECT_EQ (p->getLabel(), "Presets");
    EXPECT_EQ (plugin.state, stateBefore);
}

TEST_F (PresetPillsTest, PromptsOneAtATimeReturnAndEscape)
{
    Pills p (plugin);
    p->promptSave();
    // A borrowed pointer: the prompt goes once it is answered, so first must not be used after the
    // loop below has run.
    auto* first = p->openPrompt();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getName(), "Save preset");
    EXPECT_TRUE (first->isCurrentlyModal());
    ASSERT_NE (first->getTextEditor ("name"), nullptr);
    EXPECT_EQ (first->getTextEditorContents ("name"), "");

    p->promptDelete();
    EXPECT_EQ (p->openPrompt(), first) << "a second prompt only raises the first";

    ASSERT_NE (first->getPeer(), nullptr);
    // Ownership is decided by native handle: the prompt's own matches, while null and the address
    // of something else do not.
    EXPECT_TRUE (p->promptOwnsWindow (first->getPeer()->getNativeHandle()));
    EXPECT_FALSE (p->promptOwnsWindow (nullptr));
    EXPECT_FALSE (p->promptOwnsWindow (&plugin));

    first->getTextEditor ("name")->setText ("Typed Name");
    // The answer is acted on from the message loop, so the file can be expected only after
    // runLoop.
    EXPECT_TRUE (press (first, juce::KeyPress::returnKey));
    runLoop (300);
    EXPECT_TRUE (folder().getChildFile ("Typed Name.json").existsAsFile());
    EXPECT_EQ (p->openPrompt(), nullptr) << "the prompt goes once it is answered";

    // The save prompt offers the shown user preset's name.
    p->promptSave();
    ASSERT_NE (p->openPrompt(), nullptr);
    EXPECT_EQ (p->openPrompt()->getTextEditorContents ("name"), "Typed Name");
    p->openPrompt()->getTextEditor ("name")->setText ("Escaped");
    EXPECT_TRUE (press (p->openPrompt(), juce::KeyPress::escapeKey));
    runLoop (300);
    EXPECT_EQ (p->openPrompt(), nullptr);
    EXPECT_FALSE (folder().getChildFile ("Escaped.json").exists());

    p->promptDelete();
    ASSERT_NE (p->openPrompt(), nullptr);
    // The delete prompt has no text field, so the lookup gives null and Return confirms it
    // directly.
    EXPECT_EQ (p->openPrompt()->getTextEditor ("name"), nullptr);
    EXPECT_TRUE (press (p->openPrompt(), juce::KeyPress::returnKey));
    runLoop (300);
    EXPECT_FALSE (folder().getChildFile ("Typed Name.json").exists());
    EXPECT_TRUE (p.logged ("[Presets] deleted \"Typed Name\" for Fake Synth"));
}

// A PresetShown may arrive while a prompt is open: OK acts on the preset the
// prompt named, and the newly shown preset keeps its record.
TEST_F (PresetPillsTest, PromptsActOnThePresetTheyNamedWhenTheShownOneChanges)
{
    Pills p (plugin);
    // Each save makes its preset the shown one, so the record names Bass after the loop.
    for (const char* name : { "Lead", "Pad", "Bass" })
        p->saveAs (name);
    ASSERT_EQ (p->getLabel(), "Bass");

    p->promptDelete();
    ASSERT_NE (p->openPrompt(), nullptr);
    // From here the record says Lead while the open prompt still asks about Bass. An answer that
    // looked the name up again would delete Lead.json.
    shownFor (&plugin) = { "Lead", true, false, true, -1 };
    p->syncLabel (true);
    EXPECT_TRUE (press (p->openPrompt(), juce::KeyPress::returnKey));
    runLoop (300);
    EXPECT_TRUE (p.logged ("[Presets] deleted \"Bass\" for Fake Synth"));
    EXPECT_FALSE (folder().getChildFile ("Bass.json").exists());
    EXPECT_TRUE (folder().getChildFile ("Lead.json").existsAsFile());
    // A delete may clear the record only while it still names the deleted preset; Lead was put
    // there in the meantime and has to stay.
    EXPECT_EQ (shownFor (&plugin).name, "Lead");
    EXPECT_EQ (p->getLabel(), "Lead");

    p->promptRename();
    ASSERT_NE (p->openPrompt(), nullptr);
    // With modified set, the final label "Pad *" would give away a rename that replaced or cleared
    // this record.
    shownFor (&plugin) = { "Pad", true, true, true, -1 };
    p->syncLabel (true);
    p->openPrompt()->getTextEditor ("name")->setText ("Lead 2");
    EXPECT_TRUE (press (p->openPrompt(), juce::KeyPress::returnKey));
    runLoop (300);
    EXPECT_TRUE (p.logged ("[Presets] renamed \"Lead\" -> \"Lead 2\" for Fake Synth"));
    EXPECT_FALSE (folder().getChildFile ("Lead.json").exists());
    EXPECT_TRUE (folder().getChildFile ("Lead 2.json").existsAsFile());
    EXPECT_TRUE (folder().getChildFile ("Pad.json").existsAsFile());
    EXPECT_EQ (shownFor (&plugin).name, "Pad");
    EXPECT_EQ (p->getLabel(), "Pad *");
}

TEST_F (PresetPillsTest, APromptAnsweredAfterThePillsWentDoesNothing)
{
    Pills p (plugin);
    p->promptSave();
    auto* window = p->openPrompt();
    ASSERT_NE (window, nullptr);
    window->getTextEditor ("name")->setText ("Too Late");
    // This ends the prompt with result 1, but JUCE delivers the modal callback later, from the
    // message loop.
    window->exitModalState (1);
    // The pills are destroyed between the answer and its callback. The callback runs in the loop
    // below and has to notice that its owner is gone; otherwise it would save through a dangling
    // pointer.
    p.pills.reset();
    runLoop (300);
    EXPECT_FALSE (folder().getChildFile ("Too Late.json").exists());
}

TEST_F (PresetPillsTest, IdsAndFolderKeysFromThePluginsDescription)
{
    const struct
    {
        const char* what;
        const char* format;
        juce::String name, descriptive;
        int uid, deprecated;
        // An id equal to the hash of the plugin's path says nothing about the plugin itself, so it
        // counts as no id and the expected text is empty.
        bool uidIsFileHash;
        // VST3 ids are plain hex, 0x00ab12cd giving "ab12cd", and -2 is read as 32 unsigned bits,
        // "fffffffe". VST2 ids get a prefix and eight digits, 0xabc giving "v2.00000abc". The "
        // (VST2)" suffix keeps both formats of one plugin in separate folders; it is added after
        // the cut to 72, so such a key can reach 79 characters.
        juce::String expectUid, expectKey;
    } cases[] = {
        { "VST3 id in hex without leading zeros", "VST3", "Synth", "", 0x00ab12cd, 0, false, "ab12cd", "Synth" },
        { "VST3 falls back to the deprecated id", "VST3", "Synth", "", 0, 0x77, false, "77", "Synth" },
        { "a negative id is read unsigned", "VST3", "Synth", "", -2, 0, false, "fffffffe", "Synth" },
        { "VST2 id padded to 8", "VST", "Comp", "", 0xabc, 0, false, "v2.00000abc", "Comp (VST2)" },
        { "VST2 without an id", "VST", "Comp", "", 0, 0, false, "", "Comp (VST2)" },
        { "VST2 whose id is only its file's hash", "VST", "Comp", "", 0, 0, true, "", "Comp (VST2)" },
        { "VST2 prefers its descriptive name", "VST", "comp", "  Big Comp  ", 1, 0, false, "v2.00000001", "Big Comp (VST2)" },
        { "unsafe characters go", "VST3", "A/B: C?", "", 1, 0, false, "1", "AB C" },
        { "a name of dots is no folder", "VST3", "..", "", 1, 0, false, "1", "Plugin" },
        { "VST2 of dots", "VST", "..", "", 1, 0, false, "v2.00000001", "Plugin (VST2)" },
        { "VST2 names are cut to 72 before the suffix", "VST", juce::String::repeatedString ("x", 90), "", 1, 0, false,
          "v2.00000001", juce::String::repeatedString ("x", 72) + " (VST2)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::PluginDescription d;
        d.pluginFormatName = c.format;
        d.name = c.name;
        d.descriptiveName = c.descriptive;
        d.fileOrIdentifier = "/plugins/x.so";
        // The hash is taken from fileOrIdentifier, so the path has to be set before this line.
        d.uniqueId = c.uidIsFileHash ? d.fileOrIdentifier.hashCode() : c.uid;
        d.deprecatedUid = c.deprecated;
        EXPECT_EQ (PresetPills::uidFor (d), c.expectUid);
        EXPECT_EQ (PresetPills::keyFor (d, c.name), c.expectKey);
    }
}
