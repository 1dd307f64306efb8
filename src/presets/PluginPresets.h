#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

// The user's presets of each plugin: JSON files under
// Documents/Tessivar/Plugin Presets/<plugin>/<preset>.json, and which preset
// each hosted plugin shows. Message thread only.
namespace tes::pluginPresets
{
// One row of the preset menu.
struct Entry
{
    juce::String group;    // "Your presets", a program group, or empty
    juce::String name;
    bool isUser = false;
    int programIndex = -1; // -1 for user presets
};

// The preset a plugin currently shows.
struct Shown
{
    juce::String name;     // empty: none
    bool isUser = false;
    bool modified = false; // the user touched a parameter since
    bool known = false;    // name is not empty
    int programIndex = -1;
};

// What a pick in the preset menu reports home.
struct Pick
{
    bool isUser = false;
    int programIndex = -1;
    juce::String name, pluginKey;
    juce::String shownName;
    bool shownIsUser = false, shownModified = false, shownKnown = false;
    int shownProgramIndex = -1;
};

// A name fit for a file or folder: no \ / : * ? " < > |, tabs and line
// breaks as spaces, trimmed, at most 80 characters. Names made only of dots
// come out empty, so that no name can climb out of its folder.
juce::String safeName (const juce::String& name);
// "Group / Name" into its two parts; without a group, group is empty.
void splitProgram (const juce::String& programName, juce::String& group, juce::String& name);

// The plugin's folder (not created) and a preset's file in it.
juce::File presetsRoot();
juce::File dirFor (const juce::String& pluginKey);
juce::File fileFor (const juce::String& pluginKey, const juce::String& presetName);

// Display names of the plugin's user presets, each once, in natural order.
// Files that do not parse, are no object or carry no "state" are left out,
// and so are files of another plugin id when both ids are known.
juce::StringArray userNames (const juce::String& pluginKey, const juce::String& wantedUid);
// The menu's rows: user presets, then ungrouped programs, then each group.
std::vector<Entry> listFor (const juce::StringArray& programNames, const juce::StringArray& userNames);

// The JSON object of a preset file, its keys in file order; format and uid
// only when not empty.
juce::var presetObject (const juce::String& pluginName, const juce::String& presetName, const juce::MemoryBlock& state,
                        const juce::String& format, const juce::String& uid);
// Writes a preset object as a whole file (multi-line JSON, CR LF), through
// a temporary file in the same folder so that an old preset of the name is
// only replaced by a complete new one. Creates the folder. True on success.
bool writePresetFile (const juce::File& target, const juce::var& object);
// A preset file's text: nothing when it is missing, no regular file (a FIFO
// or a device would block or never end) or larger than the largest state
// the worker takes could make it (base64 of 256 MB and the JSON around it).
std::optional<juce::String> readPresetFile (const juce::File& file);

// The process-wide record of each plugin instance's shown preset; a lookup
// of an unknown instance creates an empty record.
std::map<const void*, Shown>& shownRegistry();
Shown& shownFor (const void* pluginInstance);
// Drops the record kept for this plugin instance; null does nothing.
void forgetShown (const void* pluginInstance);
} // namespace tes::pluginPresets
