/*
 * Turns folders and single paths into a list of plugin files without duplicates, and condenses a
 * plugin on disk into a size and a time that can be compared later. One walker serves all paths of
 * a search, so its two sets of real paths catch repeats between paths as well as within one.
 * Folders are recursed into depth first, and plugin bundles end the descent. File system errors
 * come back as error codes or return values, so an unreadable entry costs only itself or the rest
 * of its folder.
 */
#include "coordinator/PluginFileFinder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>

namespace tes::coord
{
namespace fs = std::filesystem;

namespace
{
bool hasExtension (const fs::path& p, const char* ext)
{
    // A name that is only a dot and a word has no extension here, so the folder "~/.vst3" is
    // searched while "Synth.vst3" or "Synth.VST3" is a bundle.
    return juce::String (p.extension().string()).equalsIgnoreCase (ext);
}

std::string realPathOf (const fs::path& p)
{
    std::error_code ec;
    const auto r = fs::canonical (p, ec);
    // A path that cannot be resolved stands for itself, so it still matches the same spelling.
    return ec ? p.string() : r.string();
}

std::int64_t mtimeNsOf (const struct stat& st)
{
    return (std::int64_t) st.st_mtim.tv_sec * 1000000000 + (std::int64_t) st.st_mtim.tv_nsec;
}

class Walker
{
public:
    FoundPlugins result;

    // named is passed as false for everything found inside a folder, so only the caller's own
    // paths can add to problems.
    void visit (const fs::path& p, bool named)
    {
        std::error_code ec;
        const auto status = fs::status (p, ec); // follows links
        if (ec || ! fs::exists (status))
        {
            if (named)
                result.problems.add (juce::String (p.string()) + ": no such file or folder");
            return;
        }

        if (fs::is_directory (status))
        {
            // An LV2 bundle is one plugin file too: the binaries inside it
            // are no VST2 plugins.
            if (hasExtension (p, ".vst3") || hasExtension (p, ".lv2"))
            {
                add (p);
                return;
            }
            // Inserted before the children are visited: a link back to a parent folder then finds
            // its target already in the set and the recursion ends.
            if (! enteredFolders.insert (realPathOf (p)).second)
                return; // a link loop, or a folder reached twice

            std::vector<fs::path> children;
            // An error ends the listing, but the children read up to then are still visited. A
            // folder without read permission counts as empty and sets no error.
            for (fs::directory_iterator it (p, fs::directory_options::skip_permission_denied, ec), end; ! ec && it != end; it.increment (ec))
                children.push_back (it->path());
            if (ec && named)
                result.problems.add (juce::String (p.string()) + ": " + juce::String (ec.message()));
            // A stable order, whatever the file system hands out.
            std::sort (children.begin(), children.end());
            for (const auto& c : children)
                visit (c, false);
            return;
        }

        if (fs::is_regular_file (status) && (hasExtension (p, ".so") || hasExtension (p, ".vst3")))
        {
            add (p);
            return;
        }

        if (named)
            result.problems.add (juce::String (p.string()) + ": not a plugin (a .vst3 bundle or file, a VST2 .so or an .lv2 bundle)");
    }

private:
    void add (const fs::path& p)
    {
        // The real path is only the key; the file is listed under the path that reached it.
        if (seenFiles.insert (realPathOf (p)).second)
            result.files.push_back (juce::File (juce::String (p.string())));
    }

    std::set<std::string> enteredFolders, seenFiles;
};

void addPathList (std::vector<juce::File>& to, const char* variable)
{
    const char* value = std::getenv (variable);
    if (value == nullptr)
        return;
    // Empty parts, as in "/a::/b", and relative ones are dropped, because juce::File expects an
    // absolute path.
    for (const auto& part : juce::StringArray::fromTokens (juce::String (juce::CharPointer_UTF8 (value)), ":", ""))
        if (part.trim().isNotEmpty() && juce::File::isAbsolutePath (part.trim()))
            to.push_back (juce::File (part.trim()));
}
} // namespace

std::vector<juce::File> standardPluginFolders()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    std::vector<juce::File> folders {
        home.getChildFile (".vst3"),     juce::File ("/usr/lib/vst3"),  juce::File ("/usr/local/lib/vst3"),
        home.getChildFile (".vst"),      juce::File ("/usr/lib/vst"),   juce::File ("/usr/local/lib/vst"),
        home.getChildFile (".lxvst"),    juce::File ("/usr/lib/lxvst"), juce::File ("/usr/local/lib/lxvst"),
        home.getChildFile (".lv2"),      juce::File ("/usr/lib/lv2"),   juce::File ("/usr/local/lib/lv2"),
    };
    addPathList (folders, "VST3_PATH");
    addPathList (folders, "VST_PATH");
    addPathList (folders, "LV2_PATH");

    // Compares paths as text and keeps the first. Order matters: a plugin reachable from two
    // folders is reported under the earlier one.
    std::vector<juce::File> unique;
    for (const auto& f : folders)
        if (std::find (unique.begin(), unique.end(), f) == unique.end())
            unique.push_back (f);
    return unique;
}

FoundPlugins findPluginFiles (const std::vector<juce::File>& paths, bool reportMissing)
{
    Walker w;
    for (const auto& p : paths)
        w.visit (fs::path (p.getFullPathName().toStdString()), reportMissing);
    // A member is not moved implicitly on return, so without std::move the lists would be copied.
    return std::move (w.result);
}

FileStamp stampOf (const juce::File& plugin)
{
    const auto path = plugin.getFullPathName().toStdString();
    struct stat st {};
    // The default stamp has size -1, so valid() is false.
    if (::stat (path.c_str(), &st) != 0)
        return {};

    FileStamp s;
    if (! S_ISDIR (st.st_mode))
    {
        s.size = (std::int64_t) st.st_size;
        s.mtimeNs = mtimeNsOf (st);
        return s;
    }

    // A bundle: replacing the binary inside leaves the bundle folder's own
    // time alone, so every file inside counts.
    s.size = 0;
    s.mtimeNs = mtimeNsOf (st);
    std::error_code ec;
    // Linked folders are not entered, but stat follows links: a linked folder adds its target's
    // time, a linked file also its target's size. Files of 100 and 50 bytes give size 150.
    for (fs::recursive_directory_iterator it (path, fs::directory_options::skip_permission_denied, ec), end; ! ec && it != end; it.increment (ec))
    {
        struct stat inner {};
        if (::stat (it->path().c_str(), &inner) != 0)
            continue;
        s.mtimeNs = std::max (s.mtimeNs, mtimeNsOf (inner));
        if (S_ISREG (inner.st_mode))
            s.size += (std::int64_t) inner.st_size;
    }
    return s;
}
} // namespace tes::coord
