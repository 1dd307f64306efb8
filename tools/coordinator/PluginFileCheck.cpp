#include "coordinator/PluginFileCheck.h"

#include <sys/stat.h>

#include <elf.h>

#include <cstring>
#include <glob.h>
#include <vector>

namespace tes::coord
{
namespace
{
#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
constexpr const char* kArchFolder = "x86_64-linux";
constexpr const char* kMultiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
constexpr const char* kArchFolder = "aarch64-linux";
constexpr const char* kMultiarch = "aarch64-linux-gnu";
#else
// No ELF header can hold -1 in its unsigned machine field, so on other processors every 64-bit
// library is reported as built for another machine.
constexpr int kMachine = -1;
constexpr const char* kArchFolder = "";
constexpr const char* kMultiarch = "";
#endif

juce::String machineName (int m)
{
    switch (m)
    {
        case EM_X86_64: return "x86-64";
        case EM_386: return "32-bit x86";
        case EM_AARCH64: return "64-bit ARM";
        case EM_ARM: return "32-bit ARM";
        case EM_RISCV: return "RISC-V";
        case EM_PPC64: return "64-bit PowerPC";
        default: return "machine " + juce::String (m);
    }
}

// Collects the folders listed in a loader configuration file and, by calling itself, in the files
// it includes. The depth limit ends the recursion when files include each other: depths 0 to 4 are
// read.
void addConfFolders (const juce::String& path, juce::StringArray& folders, int depth)
{
    if (depth > 4)
        return;
    juce::StringArray lines;
    juce::File (path).readLines (lines);
    for (auto line : lines)
    {
        line = line.upToFirstOccurrenceOf ("#", false, false).trim();
        if (line.startsWith ("include "))
        {
            auto pattern = line.fromFirstOccurrenceOf ("include ", false, false).trim();
            if (! pattern.startsWith ("/"))
                pattern = juce::File (path).getParentDirectory().getChildFile (pattern).getFullPathName();
            glob_t g {};
            if (::glob (pattern.toRawUTF8(), 0, nullptr, &g) == 0)
                for (std::size_t i = 0; i < g.gl_pathc; ++i)
                    addConfFolders (g.gl_pathv[i], folders, depth + 1);
            ::globfree (&g);
        }
        else if (line.startsWith ("/"))
            folders.addIfNotAlreadyThere (line);
    }
}

// Where the dynamic loader looks, close enough to name what it cannot find.
juce::StringArray librarySearchPath (const juce::File& binary, const juce::StringArray& rpaths)
{
    juce::StringArray folders;
    const auto origin = binary.getParentDirectory().getFullPathName();
    // The file's own folders, as many as a real library names at most and
    // no longer than a path can be (they come from outside bytes).
    for (const auto& r : rpaths)
        for (auto f : juce::StringArray::fromTokens (r, ":", ""))
            if (folders.size() < 64 && f.getNumBytesAsUTF8() <= 4096)
                folders.addIfNotAlreadyThere (f.replace ("$ORIGIN", origin).replace ("${ORIGIN}", origin));
    if (const char* env = std::getenv ("LD_LIBRARY_PATH"))
        folders.addTokens (env, ":", "");
    addConfFolders ("/etc/ld.so.conf", folders, 0);
    for (const auto* f : { "/lib", "/usr/lib", "/lib64", "/usr/lib64" })
        folders.add (f);
    folders.add (juce::String ("/lib/") + kMultiarch);
    folders.add (juce::String ("/usr/lib/") + kMultiarch);
    folders.removeEmptyStrings();
    return folders;
}

// Only what the manifest's own text shows: a binary it names that is not
// there. Anything else (a plugin the worker refused, one that failed to
// start) the worker's answer says better.
juce::String whyLv2BundleCannotLoad (const juce::File& bundle)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl");
    if (! manifest.existsAsFile())
        return "the LV2 bundle has no manifest.ttl";
    // A FIFO would never end its read; the worker refuses larger Turtle files unread.
    struct stat info {};
    if (::stat (manifest.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode)
        || info.st_size > 16 * 1024 * 1024)
        return {};
    const auto text = manifest.loadFileAsString();
    for (int at = text.indexOf ("binary"); at >= 0; at = text.indexOf (at + 6, "binary"))
    {
        auto rest = text.substring (at + 6);
        if (rest.startsWithChar ('>')) // the end of the full IRI lv2core#binary
            rest = rest.substring (1);
        rest = rest.trimStart();
        if (! rest.startsWithChar ('<'))
            continue;
        const auto name = rest.substring (1).upToFirstOccurrenceOf (">", false, false);
        if (name.isEmpty() || name.containsChar (':') || juce::File::isAbsolutePath (name))
            continue;
        if (! bundle.getChildFile (name).existsAsFile())
            return "the LV2 bundle's binary " + name + " is missing";
    }
    return {};
}
} // namespace

juce::File pluginBinaryOf (const juce::File& plugin)
{
    if (! plugin.isDirectory())
        return plugin;
    // The bundle's own name joined literally ("~Tilde.vst3" holds "~Tilde.so").
    const auto inner = juce::File (plugin.getChildFile ("Contents").getChildFile (kArchFolder).getFullPathName() + "/"
                                   + plugin.getFileNameWithoutExtension() + ".so");
    if (inner.existsAsFile())
        return inner;
    // A bundle whose binary is named otherwise: the one .so in the folder.
    const auto found = plugin.getChildFile ("Contents").getChildFile (kArchFolder).findChildFiles (juce::File::findFiles, false, "*.so");
    return found.size() == 1 ? found[0] : inner;
}

juce::String whyPluginCannotLoad (const juce::File& plugin)
{
    if (plugin.isDirectory() && plugin.hasFileExtension ("lv2"))
        return whyLv2BundleCannotLoad (plugin);
    const auto binary = pluginBinaryOf (plugin);
    if (plugin.isDirectory() && ! binary.existsAsFile())
    {
        const auto contents = plugin.getChildFile ("Contents");
        juce::StringArray archs;
        for (const auto& d : contents.findChildFiles (juce::File::findDirectories, false, "*-linux"))
            archs.add (d.getFileName());
        return "the bundle has no " + juce::String (kArchFolder) + " binary"
               + (archs.isEmpty() ? juce::String() : " (only " + archs.joinIntoString (", ") + ")");
    }
    juce::MemoryBlock bytes;
    if (! binary.loadFileAsData (bytes))
        return "cannot read " + binary.getFullPathName();
    return whyLibraryCannotLoad (bytes.getData(), bytes.getSize(), plugin.isDirectory() || plugin.hasFileExtension ("vst3"), binary);
}

juce::String whyLibraryCannotLoad (const void* bytes, std::size_t size, bool vst3, const juce::File& binary)
{
    const auto* data = static_cast<const unsigned char*> (bytes);
    if (size < EI_NIDENT || std::memcmp (data, ELFMAG, SELFMAG) != 0)
        return "not a shared library (not an ELF file)";
    if (data[EI_CLASS] != ELFCLASS64 || size < sizeof (Elf64_Ehdr))
        return "a 32-bit library; this machine loads 64-bit " + machineName (kMachine) + " plugins";
    Elf64_Ehdr eh;
    std::memcpy (&eh, data, sizeof eh);
    if (eh.e_machine != kMachine)
        return "built for " + machineName (eh.e_machine) + "; this machine is " + machineName (kMachine);
    if (eh.e_type != ET_DYN)
        return "an ELF file but not a shared library (type " + juce::String (eh.e_type) + ")";

    const auto inFile = [&] (std::uint64_t off, std::uint64_t len) { return off <= size && len <= size - off; };
    if (! inFile (eh.e_shoff, (std::uint64_t) eh.e_shnum * sizeof (Elf64_Shdr)))
        return "a damaged shared library (its section table lies past the end)";
    std::vector<Elf64_Shdr> sections (eh.e_shnum);
    if (! sections.empty())
        std::memcpy (sections.data(), data + eh.e_shoff, sections.size() * sizeof (Elf64_Shdr));

    juce::StringArray needed, rpaths, symbols;
    const auto text = [&] (const Elf64_Shdr& strtab, std::uint64_t at) {
        if (at >= strtab.sh_size || ! inFile (strtab.sh_offset, strtab.sh_size))
            return juce::String();
        const auto* s = reinterpret_cast<const char*> (data + strtab.sh_offset + at);
        return juce::String::fromUTF8 (s, (int) strnlen (s, (size_t) (strtab.sh_size - at)));
    };
    for (const auto& sh : sections)
    {
        if (sh.sh_link >= sections.size() || ! inFile (sh.sh_offset, sh.sh_size))
            continue;
        const auto& strtab = sections[sh.sh_link];
        if (sh.sh_type == SHT_DYNAMIC)
            for (std::uint64_t at = 0; at + sizeof (Elf64_Dyn) <= sh.sh_size; at += sizeof (Elf64_Dyn))
            {
                Elf64_Dyn d;
                std::memcpy (&d, data + sh.sh_offset + at, sizeof d);
                if (d.d_tag == DT_NEEDED)
                    needed.add (text (strtab, d.d_un.d_val));
                else if (d.d_tag == DT_RPATH || d.d_tag == DT_RUNPATH)
                    rpaths.add (text (strtab, d.d_un.d_val));
            }
        else if (sh.sh_type == SHT_DYNSYM)
            for (std::uint64_t at = 0; at + sizeof (Elf64_Sym) <= sh.sh_size; at += sizeof (Elf64_Sym))
            {
                Elf64_Sym s;
                std::memcpy (&s, data + sh.sh_offset + at, sizeof s);
                if (s.st_shndx != SHN_UNDEF && ELF64_ST_TYPE (s.st_info) == STT_FUNC)
                    symbols.add (text (strtab, s.st_name));
            }
    }

    // The file's own lists, bounded: a damaged or hostile file can name a
    // thousand libraries and paths of kilobytes, and every pair costs a look
    // on disk (one file took 14 s). Real plugins name a few of each.
    constexpr int kMostNames = 64;
    const auto bounded = [] (juce::StringArray list)
    {
        list.removeDuplicates (false);
        list.removeRange (kMostNames, list.size());
        return list;
    };
    needed = bounded (needed);
    juce::StringArray missing;
    const auto folders = librarySearchPath (binary, bounded (rpaths));
    for (const auto& lib : needed)
    {
        // No file name is longer than NAME_MAX, no path longer than PATH_MAX.
        if (lib.getNumBytesAsUTF8() > (lib.startsWith ("/") ? 4096u : 255u))
        {
            missing.add (lib.substring (0, 64) + "...");
            continue;
        }
        // Asked of the kernel as written: the name comes from the plugin file,
        // getChildFile would take "~name" for a home folder, and juce::File
        // normalises a path in time that grows with its square.
        const auto isFile = [] (const juce::String& path)
        {
            struct stat info {};
            return ::stat (path.toRawUTF8(), &info) == 0 && ! S_ISDIR (info.st_mode);
        };
        bool found = lib.startsWith ("/") && isFile (lib);
        for (int i = 0; ! found && i < folders.size(); ++i)
            found = isFile (folders[i] + "/" + lib);
        if (! found)
            missing.add (lib);
    }
    if (! missing.isEmpty())
        return "needs " + juce::String (missing.size()) + " librar" + (missing.size() == 1 ? "y" : "ies")
               + " that cannot be found: " + missing.joinIntoString (", ");

    const bool entry = vst3 ? symbols.contains ("GetPluginFactory")
                            : symbols.contains ("VSTPluginMain") || symbols.contains ("main") || symbols.contains ("main_plugin");
    if (! entry)
        return vst3 ? "no VST3 entry point (GetPluginFactory) in the library"
                    : "no VST2 entry point (VSTPluginMain or main) in the library";
    return {};
}
} // namespace tes::coord
