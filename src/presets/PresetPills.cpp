/*
 * Drives the two preset chips of a title bar: what the label says, what the menu offers and what a
 * pick or a prompt does. placeAfter attaches the chips and starts the timer that keeps the label
 * current. A click runs showMenu, buildMenu and menuResult, which lead to pickRow, a prompt or the
 * folder. A pick is reported through onPick, while save, rename and delete change the files here,
 * then the record behind shown() and the label.
 */
#include "presets/PresetPills.h"

#include "pills/PillLook.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace tes::pluginPresets;

namespace
{
// Row ids are index + 1 and share one number space with these three, which menuResult tests first,
// so the row count has to stay below 100000.
constexpr int kRenameItem = 100000, kDeleteItem = 100001, kOpenFolderItem = 100002;
constexpr int kMaxPrograms = 4096;

juce::String quoted (const juce::String& s) { return "\"" + s + "\""; }
} // namespace

// The plugin is kept as a bare pointer and used from the timer and the menu, so the instance has
// to outlive this object.
PresetPills::PresetPills (juce::AudioPluginInstance& p) : plugin (&p)
{
    const auto d = p.getPluginDescription();
    format = d.pluginFormatName;
    uid = uidFor (d);
    pluginKey = keyFor (d, p.getName());
    saveKey.makeSavePresetKey();
    presetPill.onClick = [this] { showMenu(); };
    saveKey.onClick = [this] { promptSave(); };
}

// The record behind shown() is left in place, so pills made later for the same instance show the
// same preset; dropping it is up to forgetShown.
PresetPills::~PresetPills()
{
    stopTimer();
    armed = false;
    promptWindow.reset();
    entries.clear();
    onPick = nullptr;
    presetStateGetter = nullptr;
    onRelayout = nullptr;
    onLog = nullptr;
}

// Builds the id that userNames compares with the "uid" in a file. For VST, 0 or the hash of the
// path counts as no id, and the empty result turns that comparison off. An id of 0x1234 gives
// "v2.00001234" for VST and "1234" otherwise.
juce::String PresetPills::uidFor (const juce::PluginDescription& d)
{
    if (d.pluginFormatName == "VST")
    {
        if (d.uniqueId == 0 || d.uniqueId == d.fileOrIdentifier.hashCode())
            return {};
        return "v2." + juce::String::toHexString ((juce::uint32) d.uniqueId).paddedLeft ('0', 8);
    }
    const int id = d.uniqueId != 0 ? d.uniqueId : d.deprecatedUid;
    return juce::String::toHexString ((juce::uint32) id);
}

juce::String PresetPills::keyFor (const juce::PluginDescription& d, const juce::String& pluginName)
{
    auto name = pluginName;
    if (d.pluginFormatName == "VST" && d.descriptiveName.trim().isNotEmpty())
        name = d.descriptiveName.trim();

    if (d.pluginFormatName == "VST" || d.pluginFormatName == "AudioUnit")
    {
        // dirFor runs the key through safeName again, which cuts at 80. With 72 characters and the
        // 7 of " (VST2)" it has at most 79, so the suffix that keeps formats apart survives.
        auto key = safeName (name).substring (0, 72).trim();
        if (key.isEmpty())
            key = "Plugin";
        return key + (d.pluginFormatName == "VST" ? " (VST2)" : " (AU)");
    }
    const auto key = safeName (name);
    return key.isEmpty() ? juce::String ("Plugin") : key;
}

Shown& PresetPills::shown() { return shownFor (plugin); }

// Takes the shown preset's name, else the current program's name without its group, else
// "Presets". force hands the label to the pill again even when it is the same, while the log and
// the new layout wait for a real change.
void PresetPills::syncLabel (bool force)
{
    const auto& s = shown();
    juce::String text;
    if (s.known)
        text = s.name;
    else if (plugin != nullptr && plugin->getNumPrograms() >= 2)
    {
        juce::String group;
        splitProgram (plugin->getProgramName (plugin->getCurrentProgram()), group, text);
    }

    auto next = text.isEmpty() ? juce::String ("Presets") : text;
    // 28 characters are shown whole; from 29 on, at most 26 and three dots remain. The star is
    // added after the cut, so a long name can't push it out.
    if (text.length() >= 29)
        next = text.substring (0, 26).trimEnd() + "...";
    if (s.known && s.modified)
        next << " *";

    if (! force && next == label)
        return;
    const bool changed = next != label;
    label = next;
    presetPill.setLabels (label, label, 1);
    if (! changed)
        return;
    if (onLog)
        onLog ("[Presets] label " + quoted (label));
    if (hostWindow != nullptr)
    {
        saveKey.reposition();
        if (onRelayout)
            onRelayout();
    }
}

// Polling catches a program change made inside the plugin and a record changed through shown(),
// neither of which calls syncLabel.
void PresetPills::timerCallback() { syncLabel (false); }

juce::StringArray PresetPills::programNames() const
{
    juce::StringArray names;
    if (plugin == nullptr)
        return names;
    const int n = std::min (plugin->getNumPrograms(), kMaxPrograms);
    for (int i = 0; i < n; ++i)
        names.add (plugin->getProgramName (i));
    return names;
}

juce::PopupMenu PresetPills::buildMenu()
{
    // Menu results are positions in entries, so the rows have to stay as built until the result
    // arrives.
    entries = listFor (programNames(), userNames (pluginKey, uid));
    const auto& s = shown();

    int ticked = -1;
    // User presets match by name, programs by index, because two programs may bear the same name.
    if (s.known)
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].isUser == s.isUser
                && (s.isUser ? entries[i].name == s.name : entries[i].programIndex == s.programIndex))
            {
                ticked = (int) i;
                break;
            }

    return menuFor (entries, ticked, s.known && s.isUser && fileFor (pluginKey, s.name).existsAsFile());
}

juce::PopupMenu PresetPills::menuFor (const std::vector<Entry>& rows, int ticked, bool shownIsUserFile)
{
    juce::PopupMenu menu;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& e = rows[i];
        // A heading is set where the group changes. A user preset, then "Init" without a group,
        // then "Deep" in "Bass" gives header, item 1, separator, item 2, header, item 3.
        if (i == 0 || e.group != rows[i - 1].group)
        {
            if (e.group.isNotEmpty())
                menu.addSectionHeader (e.group);
            else if (i != 0)
                menu.addSeparator();
        }
        // Ids start at 1 because a dismissed menu returns 0.
        menu.addItem ((int) i + 1, e.name, true, (int) i == ticked);
    }
    if (rows.empty())
        menu.addItem (-1, "No presets yet - press + to save one", false, false);

    menu.addSeparator();
    if (shownIsUserFile)
    {
        menu.addItem (kRenameItem, "Rename this preset...");
        menu.addItem (kDeleteItem, "Delete this preset");
    }
    menu.addItem (kOpenFolderItem, "Open the presets folder");
    return menu;
}

void PresetPills::showMenu()
{
    if (plugin == nullptr)
        return;
    auto menu = buildMenu();
    menu.setLookAndFeel (&tes::pills::menuLook());
    // presetPill is a member, so a null pill means this object is gone too and must not be
    // touched.
    juce::Component::SafePointer<TypingModeChip> pill (&presetPill);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetPill), [this, pill] (int result)
    {
        if (pill != nullptr && result > 0)
            menuResult (result);
    });
}

void PresetPills::menuResult (int result)
{
    if (result == kRenameItem)
        promptRename();
    else if (result == kDeleteItem)
        promptDelete();
    else if (result == kOpenFolderItem)
    {
        // The folder may not exist before the first save, so it is made here; if that fails,
        // nothing is opened.
        const auto folder = dirFor (pluginKey);
        folder.createDirectory();
        if (folder.isDirectory())
            openFolder (folder);
    }
    else if (result >= 1 && (size_t) result <= entries.size())
        pickRow ((size_t) result - 1);
}

bool PresetPills::openFolder (const juce::File& folder)
{
    // JUCE's Process::openDocument hands the path to /bin/sh inside double
    // quotes, where a plugin's name could run a command. The grandchild is
    // reparented at once, so nothing is left to reap.
    const auto path = folder.getFullPathName().toStdString();
    // argv points into path and is filled before fork, so the child need not allocate: in a
    // process with threads that could hang on a lock another thread held.
    const char* const argv[] = { "xdg-open", path.c_str(), nullptr };
    const auto child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        setsid();
        // If this second fork fails, the child just exits with 0, so true from openFolder means
        // that the first child started, not that a file manager opened.
        if (fork() == 0)
        {
            execvp (argv[0], const_cast<char* const*> (argv));
            _exit (127);
        }
        _exit (0);
    }
    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR) {}
    return true;
}

void PresetPills::pickRow (std::size_t row)
{
    if (row >= entries.size())
        return;
    const auto e = entries[row];
    const auto& s = shown();

    // The record is copied before onPick runs, since the receiver may change it; the pick still
    // tells what was shown before.
    Pick pick;
    pick.isUser = e.isUser;
    pick.programIndex = e.programIndex;
    pick.name = e.name;
    pick.pluginKey = pluginKey;
    pick.shownName = s.name;
    pick.shownIsUser = s.isUser;
    pick.shownModified = s.modified;
    pick.shownKnown = s.known;
    pick.shownProgramIndex = s.programIndex;

    if (onLog)
        onLog ("[Presets] picked " + juce::String (e.isUser ? "your preset " : "program ") + quoted (e.name)
               + (e.isUser ? juce::String() : " (" + juce::String (e.programIndex) + ")") + " for " + pluginKey);
    if (onPick)
        onPick (pick);

    if (presetPill.getPeer() != nullptr && hostWindow != nullptr && hostWindow->getPeer() != nullptr)
        arm();
}

tes::sbx::PresetPicked PresetPills::toMessage (const Pick& p)
{
    tes::sbx::PresetPicked m;
    m.isUser = p.isUser;
    m.programIndex = p.programIndex;
    m.name = p.name;
    m.pluginKey = p.pluginKey;
    m.shownKnown = p.shownKnown;
    m.shownName = p.shownName;
    m.shownIsUser = p.shownIsUser;
    m.shownModified = p.shownModified;
    m.shownProgramIndex = p.shownProgramIndex;
    return m;
}

void PresetPills::arm()
{
    // Kept here as well as in the chip, because placeAfter sets the pill's mode from it at each
    // call.
    armed = true;
    presetPill.setMode (true);
}

void PresetPills::prompt (const juce::String& title, const juce::String& message, const juce::String& buttonText,
                          bool withText, const juce::String& initialText, std::function<void (const juce::String&)> onOk)
{
    // One prompt at a time: a second request brings the open one forward, and its own onOk is
    // dropped.
    if (promptWindow != nullptr)
    {
        promptWindow->toFront (true);
        return;
    }

    promptWindow = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon);
    if (withText)
        promptWindow->addTextEditor ("name", initialText);
    promptWindow->addButton (buttonText, 1, juce::KeyPress (juce::KeyPress::returnKey));
    promptWindow->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    promptWindow->setAlwaysOnTop (true);

    juce::Component::SafePointer<TypingModeChip> pill (&presetPill);
    auto* window = promptWindow.get();
    // The final false leaves ownership with promptWindow. The text is read at once, while deleting
    // the window is posted so that it does not happen inside its own modal callback; the
    // comparison there spares any other prompt that has taken its place.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([this, pill, window, onOk] (int result)
    {
        // The pills may be gone, and the window with them.
        if (pill == nullptr)
            return;
        const auto text = window->getTextEditor ("name") != nullptr ? window->getTextEditorContents ("name") : juce::String();
        juce::MessageManager::callAsync ([this, pill, window]
        {
            if (pill != nullptr && promptWindow.get() == window)
                promptWindow.reset();
        });
        if (result == 1 && onOk)
            onOk (text);
    }), false);
}

void PresetPills::promptSave()
{
    if (plugin == nullptr || ! presetStateGetter)
        return;
    // A shown user preset's name is filled in, so confirming saves over it; a program leaves the
    // field empty.
    const auto& s = shown();
    prompt ("Save preset", "Name this " + plugin->getName() + " preset", "Save", true,
            s.known && s.isUser ? s.name : juce::String(), [this] (const juce::String& t) { saveAs (t); });
}

void PresetPills::saveAs (const juce::String& text)
{
    const auto name = safeName (text);
    if (name.isEmpty() || plugin == nullptr)
        return;

    juce::MemoryBlock state;
    if (! presetStateGetter || ! presetStateGetter (state) || state.getSize() == 0)
    {
        if (onLog)
            onLog ("[Presets] save " + quoted (name) + ": the plugin gave no settings");
        return;
    }

    const auto target = fileFor (pluginKey, name);
    const bool replacing = target.existsAsFile();
    if (writePresetFile (target, presetObject (plugin->getName(), name, state, format, uid)))
    {
        // The name has been through safeName, so fileFor leads from the record back to this file.
        // A fresh save is unmodified and belongs to no program.
        shown() = { name, true, false, name.isNotEmpty(), -1 };
        syncLabel (true);
        if (onLog)
            onLog ("[Presets] saved " + quoted (name) + " for " + pluginKey + " (" + juce::String ((juce::int64) state.getSize())
                   + " bytes" + (replacing ? ", replacing the old one)" : ")"));
    }
    else if (onLog)
        onLog ("[Presets] save " + quoted (name) + " FAILED - " + target.getFullPathName());
}

void PresetPills::promptRename()
{
    // OK renames the preset the prompt named, whatever is shown by then.
    const auto old = shown().name;
    prompt ("Rename preset", "A new name for " + quoted (old), "Rename", true, old,
            [this, old] (const juce::String& t) { renameTo (old, t); });
}

void PresetPills::renameTo (const juce::String& text)
{
    renameTo (shown().name, text);
}

void PresetPills::renameTo (juce::String old, const juce::String& text)
{
    const auto next = safeName (text);
    if (next.isEmpty() || next == old)
        return;

    bool ok = false;
    // Both names can lead to one file, as "Lead: Soft" and "Lead Soft" do; then no file is moved.
    if (safeName (next) == safeName (old))
        ok = true;
    else
    {
        const auto source = fileFor (pluginKey, old);
        const auto target = fileFor (pluginKey, next);
        if (source.existsAsFile() && ! target.existsAsFile())
        {
            // A file that is no JSON object would be rewritten as whatever the
            // parser made of it, and the original deleted: refused instead.
            auto parsed = juce::JSON::parse (readPresetFile (source).value_or (juce::String()));
            if (auto* object = parsed.getDynamicObject())
            {
                // The object belongs to parsed, so the new name is in what gets written. The old
                // file goes only after the new one is in place, so a failed write leaves it
                // untouched.
                object->setProperty ("name", next);
                ok = writePresetFile (target, parsed) && source.deleteFile();
            }
        }
    }

    if (ok)
    {
        // Another preset shown meanwhile keeps its record.
        if (auto& s = shown(); s.name == old)
        {
            // The modified mark carries over, as a rename leaves the plugin's settings alone.
            s = { next, true, s.modified, next.isNotEmpty(), -1 };
            syncLabel (true);
        }
        if (onLog)
            onLog ("[Presets] renamed " + quoted (old) + " -> " + quoted (next) + " for " + pluginKey);
    }
    else if (onLog)
        onLog ("[Presets] rename " + quoted (old) + " -> " + quoted (next) + "\" refused (the name is taken, or the file would not move)");
}

void PresetPills::promptDelete()
{
    // OK deletes the preset the prompt named, whatever is shown by then.
    const auto old = shown().name;
    prompt ("Delete preset", "Delete " + quoted (old) + "? The plugin keeps its settings.", "Delete", false, {},
            [this, old] (const juce::String&) { deletePreset (old); });
}

void PresetPills::deleteShown()
{
    deletePreset (shown().name);
}

// The name is a copy because clearing the record would empty a reference to it. deleteFile also
// succeeds when the file is already gone, so a stale record is cleared too.
void PresetPills::deletePreset (juce::String old)
{
    if (! fileFor (pluginKey, old).deleteFile())
        return;
    // Another preset shown meanwhile keeps its record.
    if (shown().name == old)
    {
        shown() = {};
        syncLabel (true);
    }
    if (onLog)
        onLog ("[Presets] deleted " + quoted (old) + " for " + pluginKey);
}

// Chains the chips as previous, presetPill, saveKey and hands back the last as the next anchor. It
// may be called again at each refresh: a running timer is not restarted, which would put off its
// next tick.
TypingModeChip* PresetPills::placeAfter (juce::Component* host, TypingModeChip* previous)
{
    hostWindow = host;
    presetPill.anchor = previous;
    saveKey.anchor = &presetPill;
    presetPill.attachTo (host);
    saveKey.attachTo (host);
    syncLabel (false);
    presetPill.setMode (armed);
    saveKey.setMode (false);
    if (! isTimerRunning())
        startTimer (250);
    return &saveKey;
}

bool PresetPills::promptOwnsWindow (void* nativeWindow) const
{
    if (promptWindow == nullptr || nativeWindow == nullptr)
        return false;
    // The native window belongs to the nearest component on the desktop, which may be the alert
    // itself or a parent, so the search climbs from the alert.
    juce::Component* c = promptWindow.get();
    while (c != nullptr && ! c->isOnDesktop())
        c = c->getParentComponent();
    if (c == nullptr)
        return false;
    auto* peer = c->getPeer();
    return peer != nullptr && peer->getNativeHandle() == nativeWindow;
}
