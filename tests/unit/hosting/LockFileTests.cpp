#include "hosting/LockFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using tes::sbx::LockFile;
using tes::sbx::lifecycleLockFolder;

namespace
{
struct TempFolder
{
    TempFolder() : folder (juce::File::createTempFile ("tes-lockfile"))
    {
        folder.createDirectory();
        ::chmod (path().toRawUTF8(), 0700);
    }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::String path() const { return folder.getFullPathName(); }
    juce::File folder;
};

mode_t modeOf (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

int entriesIn (const juce::File& folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator (folder.getFullPathName().toStdString()))
        ++n;
    return n;
}

struct FolderCase
{
    const char* name;
    const char* runtime; // "ok", "open", "link", "relative", "none"
    bool inRuntime;
};
} // namespace

// The runtime folder only when it is this user's and closed to others, else
// the settings folder; the lock folder itself is always 0700.
TEST (LockFolder, RuntimeFolderOnlyWhenPrivate)
{
    const FolderCase cases[] = {
        { "private runtime folder", "ok", true },
        { "runtime folder open to others", "open", false },
        { "runtime folder through a link", "link", false },
        { "relative runtime path", "relative", false },
        { "no runtime folder", "none", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder t;
        const auto runtime = t.folder.getChildFile ("run");
        ASSERT_TRUE (runtime.createDirectory());
        ::chmod (runtime.getFullPathName().toRawUTF8(), juce::String (c.runtime) == "open" ? 0755 : 0700);
        const auto link = t.folder.getChildFile ("run-link");
        ASSERT_TRUE (runtime.createSymbolicLink (link, true));
        const auto settings = t.folder.getChildFile ("home/.config/Tessivar");

        const juce::String which (c.runtime);
        const std::string named = which == "link" ? link.getFullPathName().toStdString()
                                : which == "relative" ? "run"
                                : runtime.getFullPathName().toStdString();
        const auto folder = lifecycleLockFolder (which == "none" ? nullptr : named.c_str(), settings);

        const auto expected = c.inRuntime ? runtime.getChildFile ("Tessivar/plugin-locks") : settings.getChildFile ("plugin-locks");
        EXPECT_EQ (folder, expected);
        EXPECT_TRUE (folder.isDirectory());
        EXPECT_EQ (modeOf (folder), 0700u);
        EXPECT_EQ (settings.getChildFile ("plugin-locks").exists(), ! c.inRuntime);
    }
}

TEST (LockFolder, AnExistingFolderOpenToOthersIsClosed)
{
    TempFolder t;
    const auto settings = t.folder.getChildFile ("Tessivar");
    ASSERT_TRUE (settings.getChildFile ("plugin-locks").createDirectory());
    ::chmod (settings.getChildFile ("plugin-locks").getFullPathName().toRawUTF8(), 0777);
    const auto folder = lifecycleLockFolder (nullptr, settings);
    EXPECT_EQ (modeOf (folder), 0700u);
}

// A link planted where the lock file belongs is removed, not followed: no
// file appears where it points, and the lock still works.
TEST (LockFile, LinkAtTheNameIsNotFollowed)
{
    TempFolder t;
    const auto target = t.folder.getChildFile ("elsewhere");
    const auto locks = lifecycleLockFolder (nullptr, t.folder.getChildFile ("Tessivar"));
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), locks.getChildFile ("L").getFullPathName().toRawUTF8()), 0);

    LockFile lock (locks, "L");
    EXPECT_TRUE (lock.enter (1000));
    EXPECT_FALSE (target.exists());
    EXPECT_FALSE (locks.getChildFile ("L").isSymbolicLink());
    EXPECT_EQ (modeOf (locks.getChildFile ("L")) & 077, 0u);
}

// Anything but a plain file at the name is refused at once, without the wait.
TEST (LockFile, NoPlainFileAtTheNameIsRefusedAtOnce)
{
    TempFolder t;
    const auto locks = lifecycleLockFolder (nullptr, t.folder.getChildFile ("Tessivar"));
    ASSERT_TRUE (locks.getChildFile ("D").createDirectory());
    ASSERT_EQ (::mkfifo (locks.getChildFile ("F").getFullPathName().toRawUTF8(), 0600), 0);

    for (const char* name : { "D", "F" })
    {
        SCOPED_TRACE (name);
        LockFile lock (locks, name);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE (lock.enter (60000));
        EXPECT_LT (std::chrono::steady_clock::now() - t0, std::chrono::seconds (5));
    }

    // A folder that is not closed to others is not used at all.
    ::chmod (locks.getFullPathName().toRawUTF8(), 0755);
    LockFile open (locks, "X");
    EXPECT_FALSE (open.enter (1000));
    EXPECT_FALSE (locks.getChildFile ("X").exists());
}

// Two objects exclude each other even in one process; a waiter that locked
// the file its holder removed takes the current one instead, so that a third
// still finds the lock taken.
TEST (LockFile, ExcludesAndSurvivesTheRemovalAtRelease)
{
    TempFolder t;
    const auto locks = lifecycleLockFolder (nullptr, t.folder.getChildFile ("Tessivar"));
    LockFile first (locks, "L");
    ASSERT_TRUE (first.enter (1000));
    EXPECT_TRUE (locks.getChildFile ("L").existsAsFile());

    LockFile second (locks, "L");
    EXPECT_FALSE (second.enter (50));

    bool secondGot = false;
    std::thread waiter ([&] { secondGot = second.enter (10000); });
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    first.exit();
    waiter.join();
    ASSERT_TRUE (secondGot);
    EXPECT_TRUE (locks.getChildFile ("L").existsAsFile());

    LockFile third (locks, "L");
    EXPECT_FALSE (third.enter (100)) << "the second holds a file nobody else can find";

    second.exit();
    EXPECT_FALSE (locks.getChildFile ("L").exists()) << "released lock files are removed";
    EXPECT_TRUE (third.enter (100));
}

// Files left by holders that died are swept once there are more than the cap;
// one still held by another process stays.
TEST (LockFile, StaleFilesAreSweptBeyondTheCap)
{
    TempFolder t;
    const auto locks = lifecycleLockFolder (nullptr, t.folder.getChildFile ("Tessivar"));
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE (locks.getChildFile ("stale-" + juce::String (i)).create());

    int ready[2], go[2];
    ASSERT_EQ (::pipe (ready), 0);
    ASSERT_EQ (::pipe (go), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        LockFile held (locks, "held");
        const char ok = held.enter (5000) ? 1 : 0;
        [[maybe_unused]] auto w = ::write (ready[1], &ok, 1);
        char c = 0;
        [[maybe_unused]] auto r = ::read (go[0], &c, 1);
        _exit (0);
    }
    char ok = 0;
    ASSERT_EQ (::read (ready[0], &ok, 1), 1);
    ASSERT_EQ (ok, 1);

    {
        LockFile lock (locks, "mine");
        EXPECT_TRUE (lock.enter (1000));
        EXPECT_LE (entriesIn (locks), (int) LockFile::kSweepAbove);
        EXPECT_TRUE (locks.getChildFile ("held").existsAsFile());
    }

    const char release = 1;
    [[maybe_unused]] auto w = ::write (go[1], &release, 1);
    int status = 0;
    ::waitpid (child, &status, 0);
    for (int fd : { ready[0], ready[1], go[0], go[1] })
        ::close (fd);
}
