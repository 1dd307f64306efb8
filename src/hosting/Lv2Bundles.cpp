#include "hosting/Lv2Bundles.h"

#include "lilv/lilv.h"

#include <cstdlib>
#include <memory>

namespace tes::lv2
{
namespace
{
struct WorldFree { void operator() (LilvWorld* w) const noexcept { lilv_world_free (w); } };
struct NodeFree { void operator() (LilvNode* n) const noexcept { lilv_node_free (n); } };
using World = std::unique_ptr<LilvWorld, WorldFree>;
using Node = std::unique_ptr<LilvNode, NodeFree>;

juce::String withoutTrailingSlash (juce::String path)
{
    while (path.length() > 1 && path.endsWithChar ('/'))
        path = path.dropLastCharacters (1);
    return path;
}

// lilv wants a bundle as a file URI ending in a slash.
Node bundleUri (LilvWorld* world, const juce::String& folder)
{
    const auto path = juce::File::addTrailingSeparator (withoutTrailingSlash (folder));
    return Node (lilv_new_file_uri (world, nullptr, path.toRawUTF8()));
}

juce::String folderOfBundleUri (const LilvNode* uri)
{
    char* path = lilv_file_uri_parse (lilv_node_as_uri (uri), nullptr);
    if (path == nullptr)
        return {};
    const auto folder = withoutTrailingSlash (juce::String::fromUTF8 (path));
    lilv_free (path);
    return folder;
}
} // namespace

bool isBundleFolder (const juce::String& path)
{
    const auto trimmed = withoutTrailingSlash (path);
    return trimmed.endsWithIgnoreCase (".lv2") && juce::File::isAbsolutePath (trimmed)
           && juce::File (trimmed).isDirectory();
}

namespace
{
// Nesting of blank nodes and collections, outside comments, IRIs and strings
// (a long string's quotes are read as empty strings around it: brackets
// inside it then count, which errs only towards refusing). An IRI or a string
// ends at a line end too: left open, it would hide the rest of the file from
// the count, and a lax reader may give up on that line and read on.
bool turtleNestingWithin (juce::InputStream& in, int limit)
{
    enum class In { text, comment, iri, string } where = In::text;
    char quote = 0;
    bool escaped = false;
    int depth = 0;
    char buffer[65536];
    for (;;)
    {
        const auto n = in.read (buffer, (int) sizeof (buffer));
        if (n <= 0)
            return true;
        for (int i = 0; i < n; ++i)
        {
            const char c = buffer[i];
            switch (where)
            {
                case In::comment: if (c == '\n' || c == '\r') where = In::text; break;
                case In::iri: if (c == '>' || c == '\n' || c == '\r') where = In::text; break;
                case In::string:
                    if (c == '\n' || c == '\r') { where = In::text; escaped = false; }
                    else if (escaped) escaped = false;
                    else if (c == '\\') escaped = true;
                    else if (c == quote) where = In::text;
                    break;
                case In::text:
                    if (c == '#') where = In::comment;
                    else if (c == '<') where = In::iri;
                    else if (c == '"' || c == '\'') { where = In::string; quote = c; }
                    else if (c == '[' || c == '(') { if (++depth > limit) return false; }
                    else if ((c == ']' || c == ')') && depth > 0) --depth;
                    break;
            }
        }
    }
}

bool turtleNestingWithin (const juce::File& file, int limit)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return true; // lilv reports what it cannot read
    return turtleNestingWithin (in, limit);
}

juce::String tooDeep (const juce::File& file)
{
    return file.getFullPathName() + " nests deeper than " + juce::String (kMaxTurtleDepth) + " levels";
}
} // namespace

juce::String stateProblem (const void* data, std::size_t size)
{
    juce::MemoryInputStream in (data, size, false);
    return turtleNestingWithin (in, kMaxTurtleDepth) ? juce::String()
                                                     : "Turtle nested deeper than " + juce::String (kMaxTurtleDepth) + " levels";
}

juce::String damagedManifest (const juce::String& bundleFolder)
{
    const auto manifest = juce::File (bundleFolder).getChildFile ("manifest.ttl");
    return turtleNestingWithin (manifest, kMaxTurtleDepth) ? juce::String() : tooDeep (manifest);
}

juce::String damagedManifestIn (const juce::StringArray& folders)
{
    for (const auto& folder : folders)
    {
        const juce::File dir (folder);
        if (! juce::File::isAbsolutePath (folder) || ! dir.isDirectory())
            continue;
        for (const auto& bundle : dir.findChildFiles (juce::File::findDirectories, false))
            if (const auto manifest = bundle.getChildFile ("manifest.ttl");
                manifest.existsAsFile() && ! turtleNestingWithin (manifest, kMaxTurtleDepth))
                return tooDeep (manifest);
    }
    return {};
}

bool looksLikeUri (const juce::String& text)
{
    // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    const auto letter = [] (juce::juce_wchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (! letter (text[0]))
        return false;
    for (int i = 1; i < text.length(); ++i)
    {
        const auto c = text[i];
        if (c == ':')
            return true;
        if (! (letter (c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return false;
    }
    return false;
}

juce::StringArray pluginUrisInBundle (const juce::String& bundleFolder)
{
    juce::StringArray uris;
    World world (lilv_world_new());
    if (world == nullptr)
        return uris;

    auto bundle = bundleUri (world.get(), bundleFolder);
    if (bundle == nullptr)
        return uris;
    lilv_world_load_bundle (world.get(), bundle.get());

    const auto* plugins = lilv_world_get_all_plugins (world.get());
    LILV_FOREACH (plugins, i, plugins)
    {
        const auto* plugin = lilv_plugins_get (plugins, i);
        if (lilv_node_equals (lilv_plugin_get_bundle_uri (plugin), bundle.get()))
            uris.add (juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (plugin))));
    }
    uris.sort (false);
    return uris;
}

juce::String damagedPluginData (const juce::String& bundleFolder, const juce::StringArray& uris)
{
    World world (lilv_world_new());
    if (world == nullptr || uris.isEmpty())
        return {};
    auto bundle = bundleUri (world.get(), bundleFolder);
    if (bundle == nullptr)
        return {};
    lilv_world_load_bundle (world.get(), bundle.get());

    const auto manifest = juce::File (bundleFolder).getChildFile ("manifest.ttl");
    const auto* plugins = lilv_world_get_all_plugins (world.get());
    for (const auto& uri : uris)
    {
        Node uriNode (lilv_new_uri (world.get(), uri.toRawUTF8()));
        const auto* plugin = uriNode != nullptr ? lilv_plugins_get_by_uri (plugins, uriNode.get()) : nullptr;
        if (plugin == nullptr)
            continue;
        const auto* data = lilv_plugin_get_data_uris (plugin);
        LILV_FOREACH (nodes, i, data)
        {
            char* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_nodes_get (data, i)), nullptr);
            if (path == nullptr)
                continue;
            const juce::File file (juce::String::fromUTF8 (path));
            lilv_free (path);
            if (file != manifest && ! turtleNestingWithin (file, kMaxTurtleDepth))
                return tooDeep (file);
        }
    }
    return {};
}

juce::StringArray searchFolders()
{
    juce::StringArray folders;
    if (const char* env = std::getenv ("LV2_PATH"))
        folders.addTokens (juce::String::fromUTF8 (env), ":", {});
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    folders.addArray ({ home + "/.lv2", "/usr/lib/lv2", "/usr/local/lib/lv2" });
    folders.removeEmptyStrings();
    folders.removeDuplicates (false);
    return folders;
}

juce::String bundleFolderOfUri (const juce::String& uri)
{
    World world (lilv_world_new());
    if (world == nullptr)
        return {};

    const auto path = searchFolders().joinIntoString (":");
    Node pathNode (lilv_new_string (world.get(), path.toRawUTF8()));
    lilv_world_set_option (world.get(), LILV_OPTION_LV2_PATH, pathNode.get());
    lilv_world_load_all (world.get());

    Node uriNode (lilv_new_uri (world.get(), uri.toRawUTF8()));
    if (uriNode == nullptr)
        return {};
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uriNode.get());
    return plugin != nullptr ? folderOfBundleUri (lilv_plugin_get_bundle_uri (plugin)) : juce::String();
}
} // namespace tes::lv2
