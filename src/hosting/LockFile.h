#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace tes::sbx
{
// The folder of the lifecycle lock files, one only this user can enter
// (0700): "Tessivar/plugin-locks" in the runtime folder when runtimeDir names
// a usable one (absolute, a real folder of this user closed to others), else
// "plugin-locks" in the settings folder. Created when missing; empty when
// neither can be had.
juce::File lifecycleLockFolder (const char* runtimeDir, const juce::File& settingsDir);
// The same for this process: XDG_RUNTIME_DIR and the settings folder.
juce::File lifecycleLockFolder();
// As lifecycleLockFolder, for a folder of another name beside it.
juce::File privateFolder (const char* runtimeDir, const juce::File& settingsDir, const std::string& name);

// An exclusive lock on the file `name` in `folder`, shared by every process
// and every object that names the same file (flock: two objects of one
// process exclude each other too).
//
// The file exists only while someone holds it: the holder removes it before
// letting go, and whoever takes a lock checks that the file it locked is
// still the one at that name (else it was removed meanwhile and a newer file
// counts). Files left by holders that died are removed by the next holder
// of the same name, or by the sweep once the folder holds more than
// kSweepAbove of them.
class LockFile
{
public:
    static constexpr std::size_t kSweepAbove = 64;

    LockFile (const juce::File& folder, const juce::String& name);
    ~LockFile();

    // False when the wait ran out, or at once when the folder or the file
    // cannot be used (not this user's, not closed to others, not a plain
    // file; a symbolic link at the name is removed, never followed).
    bool enter (int timeoutMs);
    void exit();

private:
    int openFolder();
    int openFile();
    bool stillNamed (int fd) const;
    void sweepStaleFiles();

    juce::File folder;
    std::string name;
    int dirFd = -1;
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (LockFile)
};
} // namespace tes::sbx
