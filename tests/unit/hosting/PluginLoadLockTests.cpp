/*
 * Tests how a plugin key is turned into a shared path, an override entry and a lock name, and then
 * how the lock behaves between two processes. The first three tests are pure text work. The last
 * one points the runtime folder at a temporary one, lets a forked child hold the lock file for a
 * key, and expects PluginLoadLock to wait for it and to report the wait.
 */
#include "hosting/PluginLoadLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tes::sbx::PluginLoadLock;

TEST (PluginLoadLock, KeyNormalisation)
{
    struct Case { const char* key; const char* normalised; };
    // The result is what several keys of one plugin share: a module inside a bundle is cut back to
    // the bundle folder, with either slash and any letter case, and a shell's sub-plugin number
    // after the bar goes. A key without a known prefix comes back whole.
    const Case cases[] = {
        { "vst3:/usr/lib/vst3/Foo.vst3/Contents/x86_64-linux/Foo.so", "/usr/lib/vst3/Foo.vst3" },
        { "vst3:C:\\VST3\\Foo.VST3\\CONTENTS\\x86_64-win\\Foo.vst3", "C:\\VST3\\Foo.VST3" },
        { "vst3:/usr/lib/vst3/Foo.vst3", "/usr/lib/vst3/Foo.vst3" },
        { "vst3:.vst3/Contents/x", ".vst3/Contents/x" },      // found at 0: kept whole
        { "vst2:/opt/vst/Shell.so|1234", "/opt/vst/Shell.so" },
        { "vst2:/opt/a|b/Shell.so|99", "/opt/a|b/Shell.so" },  // cut at the last "|"
        { "vst2:/opt/vst/Plain.so", "/opt/vst/Plain.so" },
        { "VST3:/x.vst3/Contents/y", "VST3:/x.vst3/Contents/y" }, // prefixes are case-sensitive
        { "/usr/lib/vst/MVerb-vst.so", "/usr/lib/vst/MVerb-vst.so" },
    };

    for (auto& c : cases)
        EXPECT_EQ (PluginLoadLock::normaliseKey (c.key), juce::String (c.normalised)) << c.key;
}

TEST (PluginLoadLock, OverridesFile)
{
    // The split is at the last tab, so a path may contain one. Paths come back lower-cased and
    // trimmed, while the word nolock must match in case: the Caps.so line is dropped.
    const auto set = PluginLoadLock::parseOverrides ("/usr/lib/vst3/Foo.vst3\tnolock\n"
                                                     "  /opt/vst/shell.so \t  nolock  \n"
                                                     "/opt/vst/Caps.so\tNoLock\n"
                                                     "/opt/a\tb\tnolock\n"
                                                     "nolock\n"
                                                     "\tnolock\n"
                                                     "/opt/other.so\tsomething-else\n");

    EXPECT_EQ (set, (std::set<std::string> { "/usr/lib/vst3/foo.vst3", "/opt/vst/shell.so", "/opt/a\tb", "nolock" }));
}

TEST (PluginLoadLock, LockNameIsTheCaseSensitiveHashOfTheWholeKey)
{
    // h = 101 h + c over the code points, modulo 2^64.
    juce::uint64 h = 0;
    // Unsigned arithmetic wraps by itself, which gives the modulo. The prefix and the |7 are
    // hashed too, unlike in normaliseKey.
    for (auto c : juce::String ("vst2:/opt/Shell.so|7"))
        h = 101 * h + (juce::uint64) c;

    EXPECT_EQ (PluginLoadLock::lockNameFor ("vst2:/opt/Shell.so|7"), "TS-plugin-lifecycle-" + juce::String::toHexString ((juce::int64) h));
    EXPECT_NE (PluginLoadLock::lockNameFor ("/opt/foo.so"), PluginLoadLock::lockNameFor ("/opt/Foo.so"));
    // Lower-cased, the two paths are one key, although their lock names differ.
    EXPECT_EQ (PluginLoadLock::normaliseKey ("/opt/foo.so").toLowerCase(), PluginLoadLock::normaliseKey ("/opt/Foo.so").toLowerCase());
}

TEST (PluginLoadLock, WaitsForAnotherProcessAndSaysSo)
{
    // A runtime folder of the test's own, so that the locks stay out of the user's.
    const auto runtime = juce::File::createTempFile ("tes-lock-run");
    ASSERT_TRUE (runtime.createDirectory());
    ASSERT_EQ (::chmod (runtime.getFullPathName().toRawUTF8(), 0700), 0);
    const char* previous = std::getenv ("XDG_RUNTIME_DIR");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
    // Runs on an early return from a failed ASSERT as well; had keeps an unset variable apart from
    // one set to empty text.
    struct Restore
    {
        juce::File folder;
        bool had;
        std::string value;
        ~Restore()
        {
            if (had)
                ::setenv ("XDG_RUNTIME_DIR", value.c_str(), 1);
            else
                ::unsetenv ("XDG_RUNTIME_DIR");
            folder.deleteRecursively();
        }
    } restore { runtime, previous != nullptr, saved };

    const juce::String key = "/tmp/tes-lock-test-" + juce::String (getpid()) + ".so";
    int ready[2];
    ASSERT_EQ (pipe (ready), 0);

    // The fork comes after setenv so that the child inherits the variable and resolves the same
    // lock folder.
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        tes::sbx::LockFile held (tes::sbx::lifecycleLockFolder(), PluginLoadLock::lockNameFor (key));
        const char ok = held.enter (5000) ? 1 : 0;
        [[maybe_unused]] auto w = write (ready[1], &ok, 1);
        // Holding for 800 ms against the 500 ms expected below leaves 300 ms for the parent to be
        // scheduled late.
        usleep (800 * 1000);
        held.exit();
        // Leaves without running destructors, so the inherited restore does not delete the folder
        // the parent still uses.
        _exit (0);
    }

    char ok = 0;
    // Blocks until the child has tried the lock, so the wait measured next starts while it is
    // held.
    ASSERT_EQ (read (ready[0], &ok, 1), 1);
    ASSERT_EQ (ok, 1);

    {
        PluginLoadLock lock (key);
        EXPECT_TRUE (lock.isAcquired());
        EXPECT_GE (lock.waitedMs(), 500.0);
        const auto line = lock.report ("load");
        EXPECT_TRUE (line.startsWith ("load: waited ")) << line;
        EXPECT_TRUE (line.endsWith (" ms for the plugin lifecycle lock (another process was loading or unloading this plugin)")) << line;
    }

    int status = 0;
    waitpid (child, &status, 0);
    close (ready[0]);
    close (ready[1]);

    // Uncontended: nothing to say.
    PluginLoadLock again (key);
    EXPECT_TRUE (again.isAcquired());
    EXPECT_TRUE (again.report ("scan").isEmpty());
}
