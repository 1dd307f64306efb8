/*
 * Creates a uniquely named directory for a test and removes the whole tree again in the
 * destructor. The paths handed out all derive from that root, so plugin links and log files found
 * through it last no longer than the object, unless the environment asks to keep them.
 */
#include "support/PrivateHome.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace tes::e2e
{
PrivateHome::PrivateHome (const std::string& tag)
{
    const char* tmp = std::getenv ("TMPDIR");
    auto pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/tes-e2e-" + tag + "-XXXXXX";
    std::vector<char> buf (pattern.begin(), pattern.end());
    // mkdtemp overwrites the X's in place, so it needs a writable buffer with its own terminator,
    // which the copied range lacks.
    buf.push_back (0);
    if (::mkdtemp (buf.data()) == nullptr)
        throw std::runtime_error ("mkdtemp failed for " + pattern);
    root = buf.data();
}

PrivateHome::~PrivateHome()
{
    if (std::getenv ("TES_KEEP_TEST_HOME") != nullptr)
        return;
    // With an error code a failed removal is ignored; an exception leaving a destructor would end
    // the test program.
    std::error_code ec;
    fs::remove_all (root, ec);
}

std::string PrivateHome::linkPlugin (const std::string& target, const std::string& name) const
{
    return linkInto (root / "plugins", target, name.empty() ? fs::path (target).filename().string() : name).string();
}

fs::path linkInto (const fs::path& folder, const std::string& target, const std::string& name)
{
    fs::create_directories (folder);
    const auto link = folder / name;
    // symlink_status looks at the link itself, so a dangling link also counts as present and is
    // kept, where creating it again would throw.
    if (fs::exists (fs::symlink_status (link)))
        return link;
    if (fs::is_directory (target))
        fs::create_directory_symlink (target, link);
    else
        fs::create_symlink (target, link);
    return link;
}

std::vector<fs::path> PrivateHome::logFiles (const std::string& prefix, const std::string& suffix) const
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator (logDir(), ec))
    {
        const auto name = e.path().filename().string();
        // The length test keeps prefix and suffix from overlapping and the subtraction from
        // wrapping below zero.
        if (name.size() >= prefix.size() + suffix.size() && name.compare (0, prefix.size(), prefix) == 0
            && name.compare (name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back (e.path());
    }
    std::sort (found.begin(), found.end());
    return found;
}
} // namespace tes::e2e
