/*
 * Answers questions about LV2 bundles through lilv, and looks over Turtle text before lilv's
 * recursive, in-memory reader parses it. Each lookup builds a fresh lilv world and copies what it
 * finds into juce strings, so nothing is cached or shared between calls. The checks return an
 * empty string for no problem, else a message about the first one found. Order matters to callers:
 * the functions that load a bundle do not check its manifest themselves, so damagedManifest comes
 * before pluginUrisInBundle and damagedPluginData, and damagedManifestIn over searchFolders()
 * before bundleFolderOfUri.
 */
#include "hosting/Lv2Bundles.h"

#include "lilv/lilv.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace tes::lv2
{
namespace
{
// Nodes need their world to be freed. The functions below therefore declare the World before any
// Node, so that reverse destruction releases the nodes first.
struct WorldFree { void operator() (LilvWorld* w) const noexcept { lilv_world_free (w); } };
struct NodeFree { void operator() (LilvNode* n) const noexcept { lilv_node_free (n); } };
using World = std::unique_ptr<LilvWorld, WorldFree>;
using Node = std::unique_ptr<LilvNode, NodeFree>;

// Drops every trailing slash but keeps a lone "/": "/x/a.lv2//" becomes "/x/a.lv2", while "/"
// stays as it is.
juce::String withoutTrailingSlash (juce::String path)
{
    while (path.length() > 1 && path.endsWithChar ('/'))
        path = path.dropLastCharacters (1);
    return path;
}

// lilv wants a bundle as a file URI ending in a slash.
Node bundleUri (LilvWorld* world, const juce::String& folder)
{
    // Stripped first, then one slash added, so "a.lv2", "a.lv2/" and "a.lv2//" give the same URI.
    // pluginUrisInBundle compares this URI with lilv's own.
    const auto path = juce::File::addTrailingSeparator (withoutTrailingSlash (folder));
    return Node (lilv_new_file_uri (world, nullptr, path.toRawUTF8()));
}

juce::String folderOfBundleUri (const LilvNode* uri)
{
    // The path is allocated by lilv and must go back through lilv_free, after the text has been
    // copied. A URI that is not a file URI gives null, hence an empty folder.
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
    // With its slash left on, "/x/a.lv2/" would fail the suffix test. The absolute test comes
    // before juce::File, which expects an absolute path.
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
    // This state lives outside the read loop, so a string, an escape or a comment cut by the end
    // of one 64 KiB buffer goes on in the next.
    enum class In { text, comment, iri, string } where = In::text;
    char quote = 0;
    bool escaped = false;
    int depth = 0;
    char buffer[65536];
    for (;;)
    {
        const auto n = in.read (buffer, (int) sizeof (buffer));
        // The end of the input and a failed read look alike here: both pass, as does empty input.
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
                    // Tested before the escape, so a backslash at the end of a line cannot carry
                    // the string over to the next one.
                    if (c == '\n' || c == '\r') { where = In::text; escaped = false; }
                    else if (escaped) escaped = false;
                    else if (c == '\\') escaped = true;
                    else if (c == quote) where = In::text;
                    break;
                case In::text:
                    // With a limit of 200, the 200th open bracket passes and the 201st refuses.
                    // The depth stops at zero: otherwise stray closing brackets would drive it
                    // negative and let as many extra levels through later.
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

juce::String tooLarge (const juce::File& file)
{
    // Integer division, 16777216 / 1048576 = 16: a limit that is not a whole number of MiB would
    // be reported rounded down.
    return file.getFullPathName() + " is larger than " + juce::String (kMaxTurtleBytes / (1024 * 1024)) + " MiB";
}

juce::String tooDeep (const juce::File& file)
{
    return file.getFullPathName() + " nests deeper than " + juce::String (kMaxTurtleDepth) + " levels";
}

// The size first: it costs a stat, and spares reading a huge file at all.
// A device or a FIFO has no size and may never end (a link to /dev/zero).
juce::String turtleFileProblem (const juce::File& file)
{
    // The error_code overloads report failure instead of throwing. Both calls follow links, so the
    // target's type decides. A missing file passes this test, has size 0 and cannot be opened, so
    // it ends up as no problem.
    std::error_code error;
    const std::filesystem::path path (file.getFullPathName().toStdString());
    if (std::filesystem::exists (path, error) && ! std::filesystem::is_regular_file (path, error))
        return file.getFullPathName() + " is not a regular file";
    if (file.getSize() > kMaxTurtleBytes)
        return tooLarge (file);
    return turtleNestingWithin (file, kMaxTurtleDepth) ? juce::String() : tooDeep (file);
}

// Lexically, as lilv opens it: a link inside the bundle to a file elsewhere
// is how distributions install shared libraries, and stays allowed.
bool insideFolder (const juce::String& path, const juce::String& folder)
{
    const auto normal = [] (const juce::String& p)
    {
        return juce::String (std::filesystem::path (p.toStdString()).lexically_normal().string());
    };
    // The separator at the end keeps "/x/a.lv2-old/p.ttl" from counting as inside "/x/a.lv2".
    // Normalising first turns "/x/a.lv2/../b.ttl" into "/x/b.ttl", which is outside.
    const auto root = juce::File::addTrailingSeparator (normal (folder));
    return normal (path).startsWith (root);
}
} // namespace

juce::String stateProblem (const void* data, std::size_t size)
{
    // The stream reads the caller's memory without copying it (false). Just the nesting is judged
    // here, not kMaxTurtleBytes.
    juce::MemoryInputStream in (data, size, false);
    return turtleNestingWithin (in, kMaxTurtleDepth) ? juce::String()
                                                     : "Turtle nested deeper than " + juce::String (kMaxTurtleDepth) + " levels";
}

juce::String damagedManifest (const juce::String& bundleFolder)
{
    return turtleFileProblem (juce::File (bundleFolder).getChildFile ("manifest.ttl"));
}

juce::String damagedManifestIn (const juce::StringArray& folders)
{
    for (const auto& folder : folders)
    {
        const juce::File dir (folder);
        // LV2_PATH can hold anything, so relative or missing entries are skipped, not reported.
        if (! juce::File::isAbsolutePath (folder) || ! dir.isDirectory())
            continue;
        // Direct subfolders count whatever their name, as long as they hold a manifest. The first
        // bad one ends the search.
        for (const auto& bundle : dir.findChildFiles (juce::File::findDirectories, false))
            if (const auto manifest = bundle.getChildFile ("manifest.ttl"); manifest.existsAsFile())
                if (auto problem = turtleFileProblem (manifest); problem.isNotEmpty())
                    return problem;
    }
    return {};
}

bool looksLikeUri (const juce::String& text)
{
    // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    const auto letter = [] (juce::juce_wchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // Empty text reads as character 0 here and is refused. "urn:x" passes at its colon, "/usr/lib"
    // fails at once, and "Foo.lv2" runs to the end without a colon and fails too.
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
    // This reads the manifest alone; lilv opens a plugin's data files later, when a query needs
    // them.
    lilv_world_load_bundle (world.get(), bundle.get());

    const auto* plugins = lilv_world_get_all_plugins (world.get());
    LILV_FOREACH (plugins, i, plugins)
    {
        const auto* plugin = lilv_plugins_get (plugins, i);
        if (lilv_node_equals (lilv_plugin_get_bundle_uri (plugin), bundle.get()))
            uris.add (juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (plugin))));
    }
    // Case-sensitive, so the order does not depend on how lilv lists them.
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

    // What lilv and JUCE's host open for a plugin: its binary, its UIs'
    // binaries, its data and its presets' data. Each inside the bundle, and
    // no Turtle file too large or nested too deep for lilv.
    const auto outside = [&] (const LilvNode* node) -> juce::String
    {
        // An absent node or one that is no URI names no file, so there is nothing to refuse.
        if (node == nullptr || ! lilv_node_is_uri (node))
            return {};
        char* path = lilv_file_uri_parse (lilv_node_as_uri (node), nullptr);
        const bool isFile = path != nullptr;
        // A URI that is not a file, such as an http one, has no path: it is refused as outside,
        // and the message shows the URI itself.
        const auto file = juce::String::fromUTF8 (isFile ? path : lilv_node_as_uri (node));
        lilv_free (path);
        if (isFile && insideFolder (file, withoutTrailingSlash (bundleFolder)))
            return {};
        return manifest.getFullPathName() + " points outside its bundle: " + file;
    };
    const auto turtleProblem = [&] (const LilvNode* node) -> juce::String
    {
        // The location is judged first, so a file outside the bundle is reported without being
        // opened.
        if (auto problem = outside (node); problem.isNotEmpty())
            return problem;
        char* path = lilv_file_uri_parse (lilv_node_as_uri (node), nullptr);
        if (path == nullptr)
            return {};
        const juce::File file (juce::String::fromUTF8 (path));
        lilv_free (path);
        // lilv has already read the manifest by now, and damagedManifest is the check for it.
        return file == manifest ? juce::String() : turtleFileProblem (file);
    };

    const auto* plugins = lilv_world_get_all_plugins (world.get());
    Node seeAlso (lilv_new_uri (world.get(), LILV_NS_RDFS "seeAlso"));
    Node presetClass (lilv_new_uri (world.get(), "http://lv2plug.in/ns/ext/presets#Preset"));
    for (const auto& uri : uris)
    {
        Node uriNode (lilv_new_uri (world.get(), uri.toRawUTF8()));
        // A URI that is malformed or not declared by this bundle is passed over without a problem.
        const auto* plugin = uriNode != nullptr ? lilv_plugins_get_by_uri (plugins, uriNode.get()) : nullptr;
        if (plugin == nullptr)
            continue;
        // These files are checked before the library, UI and preset queries, because such queries
        // make lilv parse them. The list belongs to the plugin and is not freed here, unlike the
        // UIs and presets below.
        const auto* data = lilv_plugin_get_data_uris (plugin);
        LILV_FOREACH (nodes, i, data)
            if (auto problem = turtleProblem (lilv_nodes_get (data, i)); problem.isNotEmpty())
                return problem;
        if (auto problem = outside (lilv_plugin_get_library_uri (plugin)); problem.isNotEmpty())
            return problem;

        // The data files above are read: the UIs and presets they name can
        // be checked now.
        std::unique_ptr<LilvUIs, void (*) (LilvUIs*)> uis (lilv_plugin_get_uis (plugin), lilv_uis_free);
        LILV_FOREACH (uis, i, uis.get())
            if (auto problem = outside (lilv_ui_get_binary_uri (lilv_uis_get (uis.get(), i))); problem.isNotEmpty())
                return problem;
        std::unique_ptr<LilvNodes, void (*) (LilvNodes*)> presets (lilv_plugin_get_related (plugin, presetClass.get()), lilv_nodes_free);
        LILV_FOREACH (nodes, i, presets.get())
        {
            // A preset names its Turtle files through rdfs:seeAlso; the null object matches any
            // value. The files are scanned here, not loaded into the world.
            std::unique_ptr<LilvNodes, void (*) (LilvNodes*)> files (
                lilv_world_find_nodes (world.get(), lilv_nodes_get (presets.get(), i), seeAlso.get(), nullptr), lilv_nodes_free);
            LILV_FOREACH (nodes, j, files.get())
                if (auto problem = turtleProblem (lilv_nodes_get (files.get(), j)); problem.isNotEmpty())
                    return problem;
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
    // The first of two equal entries stays, so LV2_PATH keeps its precedence: "/a::/usr/lib/lv2"
    // gives /a, /usr/lib/lv2, ~/.lv2, /usr/local/lib/lv2. The comparison is on text: "/a" and
    // "/a/" both stay.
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
    // Set before lilv_world_load_all, which takes its folders from this option, so lilv searches
    // exactly the list that searchFolders gives.
    lilv_world_set_option (world.get(), LILV_OPTION_LV2_PATH, pathNode.get());
    lilv_world_load_all (world.get());

    Node uriNode (lilv_new_uri (world.get(), uri.toRawUTF8()));
    if (uriNode == nullptr)
        return {};
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uriNode.get());
    return plugin != nullptr ? folderOfBundleUri (lilv_plugin_get_bundle_uri (plugin)) : juce::String();
}
} // namespace tes::lv2
