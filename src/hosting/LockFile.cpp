#include "hosting/LockFile.h"

#include "app/DevFlags.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tes::sbx
{
namespace
{
bool isOwnFolder (const struct stat& st)
{
    return S_ISDIR (st.st_mode) && st.st_uid == ::geteuid();
}

// A folder of this user's, made when missing, closed to others if closedToOthers.
bool ownFolder (const std::string& path, bool closedToOthers)
{
    ::mkdir (path.c_str(), 0700);
    struct stat st {};
    if (::lstat (path.c_str(), &st) != 0 || ! isOwnFolder (st))
        return false;
    if (closedToOthers && (st.st_mode & 077) != 0)
        return ::chmod (path.c_str(), 0700) == 0;
    return true;
}

bool sameFile (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void closeQuietly (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}
} // namespace

juce::File lifecycleLockFolder (const char* runtimeDir, const juce::File& settingsDir)
{
    return privateFolder (runtimeDir, settingsDir, "plugin-locks");
}

juce::File privateFolder (const char* runtimeDir, const juce::File& settingsDir, const std::string& name)
{
    // The runtime folder counts only as the user's private one: anyone's
    // folder named there would put the locks back where others can reach them.
    if (runtimeDir != nullptr && runtimeDir[0] == '/')
    {
        struct stat st {};
        if (::lstat (runtimeDir, &st) == 0 && isOwnFolder (st) && (st.st_mode & 077) == 0)
        {
            const auto base = std::string (runtimeDir) + "/Tessivar";
            const auto locks = base + "/" + name;
            if (ownFolder (base, false) && ownFolder (locks, true))
                return juce::File (locks);
        }
    }

    if (settingsDir.getFullPathName().isEmpty() || ! settingsDir.createDirectory())
        return {};
    const auto locks = settingsDir.getChildFile (juce::String (name)).getFullPathName().toStdString();
    return ownFolder (locks, true) ? juce::File (locks) : juce::File();
}

juce::File lifecycleLockFolder()
{
    return lifecycleLockFolder (std::getenv ("XDG_RUNTIME_DIR"), tes::settingsDirectory());
}

LockFile::LockFile (const juce::File& f, const juce::String& n)
    : folder (f), name (n.toStdString())
{
}

LockFile::~LockFile()
{
    exit();
}

int LockFile::openFolder()
{
    if (folder.getFullPathName().isEmpty() || name.empty() || name.find ('/') != std::string::npos)
        return -1;

    int d = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (d >= 0 && (::fstat (d, &st) != 0 || ! isOwnFolder (st) || (st.st_mode & 077) != 0))
        closeQuietly (d);
    return d;
}

int LockFile::openFile()
{
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        // Never through a link: the file would be made wherever it points.
        // O_NONBLOCK: a FIFO at the name must not hold the open.
        int f = ::openat (dirFd, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (f < 0)
        {
            if (errno == ELOOP && attempt == 0 && ::unlinkat (dirFd, name.c_str(), 0) == 0)
                continue;
            return -1;
        }

        struct stat st {};
        if (::fstat (f, &st) != 0 || ! S_ISREG (st.st_mode) || st.st_uid != ::geteuid())
            closeQuietly (f);
        return f;
    }
    return -1;
}

bool LockFile::stillNamed (int f) const
{
    struct stat held {}, named {};
    return ::fstat (f, &held) == 0 && ::fstatat (dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
           && sameFile (held, named);
}

void LockFile::sweepStaleFiles()
{
    const int listFd = ::openat (dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir (listFd);
    if (dir == nullptr)
    {
        ::close (listFd);
        return;
    }

    std::vector<std::string> names;
    while (const auto* e = ::readdir (dir))
        if (std::string n (e->d_name); n != "." && n != "..")
            names.push_back (std::move (n));
    ::closedir (dir);

    if (names.size() <= kSweepAbove)
        return;

    // A file nobody holds belongs to a holder that died: removing it under
    // its lock is safe, since a waiter for it checks the name afterwards.
    for (const auto& n : names)
    {
        int f = ::openat (dirFd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (f < 0)
            continue;
        struct stat held {}, named {};
        if (::fstat (f, &held) == 0 && S_ISREG (held.st_mode) && ::flock (f, LOCK_EX | LOCK_NB) == 0
            && ::fstatat (dirFd, n.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile (held, named))
            ::unlinkat (dirFd, n.c_str(), 0);
        ::close (f);
    }
}

bool LockFile::enter (int timeoutMs)
{
    if (fd >= 0)
        return true;

    dirFd = openFolder();
    if (dirFd < 0)
        return false;

    sweepStaleFiles();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        int f = openFile();
        if (f < 0)
            break;

        bool locked = false;
        for (;;)
        {
            if (::flock (f, LOCK_EX | LOCK_NB) == 0)
            {
                locked = true;
                break;
            }
            if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline)
                break;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        // Locked, but removed or replaced while this waited: the newer file counts.
        if (locked && stillNamed (f))
        {
            fd = f;
            return true;
        }

        closeQuietly (f);
        if (! locked || Clock::now() >= deadline)
            break;
    }

    closeQuietly (dirFd);
    return false;
}

void LockFile::exit()
{
    if (fd < 0)
        return;

    // Removed while still held, so that nobody can lock it after this and
    // believe it current.
    if (stillNamed (fd))
        ::unlinkat (dirFd, name.c_str(), 0);
    closeQuietly (fd);
    closeQuietly (dirFd);
}
} // namespace tes::sbx
