/*
 * Turns plugin and preset names into file paths, reads and writes the files behind them, builds
 * the menu's rows and records what each plugin instance shows. The path functions take raw names
 * and run them through safeName themselves. A save goes from presetObject to writePresetFile; a
 * listing goes from dirFor through readPresetFile to userNames, and listFor joins the result with
 * the plugin's programs. The registry behind shownRegistry is shared state without a lock.
 */
#include "presets/PluginPresets.h"

#include "app/SettingsFile.h"
#include "protocol/WireConstants.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tes::pluginPresets
{
namespace
{
// getChildFile reads a leading "~" as a home folder; a name is only ever a
// single path element below its parent.
juce::File childOf (const juce::File& parent, const juce::String& name)
{
    return juce::File (parent.getFullPathName() + juce::File::getSeparatorString() + name);
}

// Loops because write may take fewer bytes than asked: if 4 of 10 go out, data moves on by 4 and
// size drops to 6. EINTR means a signal came before the first byte, so the same piece is tried
// again.
bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= (size_t) n;
    }
    return true;
}

// JUCE writes a character beyond U+FFFF as two \u escapes but reads each
// back as a character of its own; joined again, a name read from a file
// names that file.
juce::String joinSurrogates (const juce::String& s)
{
    juce::String out;
    out.preallocateBytes (s.getNumBytesAsUTF8());
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();
        const auto next = *p;
        if (c >= 0xd800 && c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff)
        {
            // Each half carries 10 bits: the pair d83c dfb9 gives 10000 + f000 + 3b9 = 1f3b9 in
            // hex.
            c = 0x10000 + ((c - 0xd800) << 10) + (next - 0xdc00);
            ++p;
        }
        out += c;
    }
    return out;
}

// Makes a rename in this folder last through a power loss, as the entry belongs to the folder and
// not to the file. A failure goes unreported, since the new file is already in place.
void syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}
} // namespace

juce::String safeName (const juce::String& name)
{
    static const juce::String forbidden ("\\/:*?\"<>|");
    juce::String out;
    out.preallocateBytes (name.getNumBytesAsUTF8());

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (forbidden.containsChar (c))
            continue;
        out += (c == '\t' || c == '\r' || c == '\n') ? (juce::juce_wchar) ' ' : c;
    }

    // The second trim matters when the cut at 80 characters lands just after a space.
    out = out.trim().substring (0, 80).trim();

    // "." and ".." would name the folder itself or its parent.
    if (out.containsOnly ("."))
        return {};
    return out;
}

void splitProgram (const juce::String& programName, juce::String& group, juce::String& name)
{
    const auto whole = programName.trim();
    // The first separator decides: "Bass / Deep / Sub" gives "Bass" and "Deep / Sub". At index 0
    // there is no group before it, so the whole name stands.
    const int at = programName.indexOf (" / ");

    if (at > 0)
    {
        group = programName.substring (0, at).trim();
        name = programName.substring (at + 3).trim();
    }
    else
    {
        group = {};
        name = whole;
    }

    // With nothing after the separator, as in "Bass / ", the name becomes the trimmed whole, "Bass
    // /", while group stays "Bass".
    if (name.isEmpty())
        name = whole;
}

juce::File presetsRoot()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Tessivar")
        .getChildFile ("Plugin Presets");
}

juce::File dirFor (const juce::String& pluginKey)
{
    auto folder = safeName (pluginKey);
    // An empty element would make the root itself the plugin's folder.
    if (folder.isEmpty())
        folder = "Plugin";
    return childOf (presetsRoot(), folder);
}

juce::File fileFor (const juce::String& pluginKey, const juce::String& presetName)
{
    return childOf (dirFor (pluginKey), safeName (presetName) + ".json");
}

juce::StringArray userNames (const juce::String& pluginKey, const juce::String& wantedUid)
{
    juce::StringArray names;
    const auto folder = dirFor (pluginKey);
    if (! folder.isDirectory())
        return names;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.json", juce::File::FollowSymlinks::yes))
    {
        const auto text = readPresetFile (f);
        if (! text)
            continue;

        juce::var parsed;
        if (juce::JSON::parse (*text, parsed).failed())
            continue;

        const auto* object = parsed.getDynamicObject();
        if (object == nullptr || ! object->hasProperty ("state"))
            continue;

        // An empty id on either side matches, so a file without a uid is listed whatever id is
        // wanted.
        const auto uid = object->getProperty ("uid").toString();
        if (wantedUid.isNotEmpty() && uid.isNotEmpty() && uid != wantedUid)
            continue;

        auto shownName = joinSurrogates (object->getProperty ("name").toString());
        if (shownName.isEmpty())
            shownName = f.getFileNameWithoutExtension();
        names.addIfNotAlreadyThere (shownName);
    }

    names.sortNatural();
    return names;
}

std::vector<Entry> listFor (const juce::StringArray& programNames, const juce::StringArray& userNames)
{
    std::vector<Entry> rows;
    for (const auto& n : userNames)
        rows.push_back ({ "Your presets", n, true, -1 });

    // A single program is the plugin's current sound, not a choice.
    if (programNames.size() < 2)
        return rows;

    std::vector<Entry> ungrouped;
    juce::StringArray groupOrder;
    // Runs parallel to groupOrder: grouped[g] holds the rows of groupOrder[g], so both must grow
    // together.
    std::vector<std::vector<Entry>> grouped;

    // Each row keeps j as programIndex, so a pick finds its program although empty names are
    // skipped and groups gathered. "Bass / A", "Init", "Lead / B", "Bass / C" come out as Init
    // (1), A (0), C (3), B (2).
    for (int j = 0; j < programNames.size(); ++j)
    {
        juce::String group, name;
        splitProgram (programNames[j], group, name);
        if (name.isEmpty())
            continue;

        if (group.isEmpty())
        {
            ungrouped.push_back ({ {}, name, false, j });
            continue;
        }

        int g = groupOrder.indexOf (group);
        if (g < 0)
        {
            g = groupOrder.size();
            groupOrder.add (group);
            grouped.emplace_back();
        }
        grouped[(size_t) g].push_back ({ group, name, false, j });
    }

    rows.insert (rows.end(), ungrouped.begin(), ungrouped.end());
    for (const auto& g : grouped)
        rows.insert (rows.end(), g.begin(), g.end());
    return rows;
}

juce::var presetObject (const juce::String& pluginName, const juce::String& presetName, const juce::MemoryBlock& state,
                        const juce::String& format, const juce::String& uid)
{
    auto object = juce::DynamicObject::Ptr (new juce::DynamicObject());
    object->setProperty ("plugin", pluginName);
    object->setProperty ("name", presetName);
    object->setProperty ("state", state.toBase64Encoding());
    if (format.isNotEmpty())
        object->setProperty ("format", format);
    if (uid.isNotEmpty())
        object->setProperty ("uid", uid);
    return juce::var (object.get());
}

std::optional<juce::String> readPresetFile (const juce::File& file)
{
    // Base64 makes 4 characters of 3 bytes. The division rounds down and the + 4 pays for the
    // remainder: 100 bytes give 33 * 4 + 4 = 136, enough for the 134 characters they need.
    constexpr std::size_t largest = (std::size_t) tes::sbx::kLargestState / 3 * 4 + 4 + 1024 * 1024;
    return settingsfile::readText (file, largest, settingsfile::appLog());
}

bool writePresetFile (const juce::File& target, const juce::var& object)
{
    const auto folder = target.getParentDirectory();
    if (folder.createDirectory().failed())
        return false;

    // The same bytes File::replaceWithText would write: UTF-8, no BOM, CR LF.
    juce::MemoryOutputStream text;
    if (! text.writeText (juce::JSON::toString (object), false, false, "\r\n"))
        return false;

    // Hidden and not "*.json": a temporary file left by a crash never shows
    // up as a preset. Not derived from the target's name, which may already
    // use most of the 255 bytes a file name can have.
    const juce::String stem (".tes-preset-");
    juce::File temp;
    int fd = -1;
    // O_EXCL makes open fail on a name that exists, so no other file is overwritten. That failure
    // alone draws a new random name, up to 8 times.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        temp = childOf (folder, stem + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + ".tmp");
        fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    // Only a complete, synced file may take the old preset's place.
    bool ok = writeAll (fd, static_cast<const char*> (text.getData()), text.getDataSize());
    // The calls stand before "&& ok" so that they run even after a failed write; otherwise the
    // descriptor would leak. close can report a late write error, so its result counts too.
    ok = ::fsync (fd) == 0 && ok;
    ok = ::close (fd) == 0 && ok;
    // Both paths lie in one folder, so rename swaps the file in one step: a reader finds the old
    // preset or the new one, not a mixture.
    ok = ok && ::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
    {
        ::unlink (temp.getFullPathName().toRawUTF8());
        return false;
    }

    syncFolder (folder);
    return true;
}

std::map<const void*, Shown>& shownRegistry()
{
    // A map keeps references valid while other entries come and go, so a Shown& holds until its
    // own entry is erased.
    static std::map<const void*, Shown> registry;
    return registry;
}

Shown& shownFor (const void* pluginInstance) { return shownRegistry()[pluginInstance]; }

// The key is a bare address. A later instance may get the same one and would inherit the old
// record, so this has to be called when an instance goes away.
void forgetShown (const void* pluginInstance)
{
    if (pluginInstance != nullptr)
        shownRegistry().erase (pluginInstance);
}
} // namespace tes::pluginPresets
