#include "hosting/Lv2Resources.h"

#include "app/DevFlags.h"
#include "hosting/LockFile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tes::lv2
{
std::optional<std::uint64_t> processStartTime (int pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces and parentheses: the fields
    // after it start at the last ')'.
    const auto close = text.rfind (')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields (text.substr (close + 1));
    std::string field;
    // Field 3 (the state) comes first; the start time is field 22.
    for (int i = 3; i <= 22; ++i)
        if (! (fields >> field))
            return std::nullopt;
    char* end = nullptr;
    const auto value = std::strtoull (field.c_str(), &end, 10);
    if (end == field.c_str() || *end != 0)
        return std::nullopt;
    return value;
}

int sweepResourceFolders (const juce::File& root)
{
    int removed = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        const auto dash = name.indexOfChar ('-');
        if (dash <= 0 || ! name.substring (0, dash).containsOnly ("0123456789")
            || ! name.substring (dash + 1).containsOnly ("0123456789") || dash + 1 >= name.length())
            continue;
        const auto pid = name.substring (0, dash).getIntValue();
        const auto start = (std::uint64_t) name.substring (dash + 1).getLargeIntValue();
        const auto running = processStartTime (pid);
        if (running == std::optional<std::uint64_t> (start))
            continue;
        // A process of that pid whose start cannot be read (/proc mounted
        // with hidepid) may be the worker itself: its folder is left alone.
        if (! running && (::kill (pid, 0) == 0 || errno == EPERM))
            continue;
        if (entry.getFile().deleteRecursively (false))
            ++removed;
    }
    return removed;
}

juce::File prepareResourceFolder()
{
    const auto root = tes::sbx::privateFolder (std::getenv ("XDG_RUNTIME_DIR"), tes::settingsDirectory(), "lv2-resources");
    if (root == juce::File())
        return {};
    sweepResourceFolders (root);
    const auto start = processStartTime ((int) ::getpid());
    if (! start)
        return {};
    const auto own = root.getChildFile (juce::String ((int) ::getpid()) + "-" + juce::String ((juce::int64) *start));
    if (::mkdir (own.getFullPathName().toRawUTF8(), 0700) != 0 && ! own.isDirectory())
        return {};
    return own;
}
} // namespace tes::lv2
