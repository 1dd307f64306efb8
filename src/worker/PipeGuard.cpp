/*
 * Checks the two FIFOs behind the handshake name and narrows their access to the owner.
 * securePipeFiles cuts the name out of the command line, turns it into a base path and passes the
 * _in and _out paths to secureOne. A path that is not there passes, while a wrong file type, a
 * foreign owner or a mode that could not be narrowed makes the joint result false.
 */
#include "worker/PipeGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tes
{
namespace
{
juce::String octal (mode_t mode)
{
    char text[8];
    // The mask leaves at most four octal digits, so the longest text, 07777, fits the buffer with
    // its terminator.
    std::snprintf (text, sizeof text, "0%03o", (unsigned) (mode & 07777));
    return text;
}

// The same place juce::NamedPipe puts the pair.
juce::String pipeBase (const juce::String& name)
{
    return juce::File::isAbsolutePath (name) ? name : "/tmp/" + juce::File::createLegalFileName (name);
}

bool secureOne (const juce::String& path, const std::function<void (const juce::String&)>& log)
{
    const auto* p = path.toRawUTF8();
    struct stat seen {};
    if (::lstat (p, &seen) != 0)
        return true; // not there: the join fails by itself

    if (S_ISLNK (seen.st_mode) || ! S_ISFIFO (seen.st_mode))
    {
        log ("pipe refused: " + path + " is not a FIFO" + (S_ISLNK (seen.st_mode) ? " (a symbolic link)" : ""));
        return false;
    }
    if (seen.st_uid != ::geteuid())
    {
        log ("pipe refused: " + path + " is owned by user " + juce::String ((juce::int64) seen.st_uid)
             + ", not by this user (" + juce::String ((juce::int64) ::geteuid()) + ") - not joined");
        return false;
    }
    // 077 covers the group and other bits: 0600 passes here untouched, while 0644 leaves 044 and
    // is narrowed below.
    if ((seen.st_mode & 077) == 0)
        return true;

    // Through a descriptor of the very file looked at. In /tmp (sticky)
    // nobody else can put another file under a name of ours.
    const int fd = ::open (p, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    // The name is looked up twice, by lstat and by open, so device and inode must match before the
    // mode is changed.
    const bool same = fd >= 0 && ::fstat (fd, &opened) == 0 && opened.st_dev == seen.st_dev
                      && opened.st_ino == seen.st_ino && S_ISFIFO (opened.st_mode) && opened.st_uid == ::geteuid();
    // Keeps the owner's bits as they are: 0644 becomes 0600.
    const mode_t narrowed = opened.st_mode & 0700;
    const bool closed = same && ::fchmod (fd, narrowed) == 0;
    // Saved before close, which may overwrite errno.
    const int err = errno;
    if (fd >= 0)
        ::close (fd);
    if (! closed)
    {
        log ("pipe refused: " + path + " (mode " + octal (seen.st_mode) + ") is open to other users and could not be closed to them"
             + (same ? ": " + juce::String (std::strerror (err)) : juce::String()));
        return false;
    }
    log ("pipe " + path + " was open to other users (mode " + octal (seen.st_mode) + "): made " + octal (narrowed));
    return true;
}
} // namespace

bool securePipeFiles (const juce::String& commandLine, const juce::String& handshakeId,
                      const std::function<void (const juce::String&)>& log)
{
    // The name as juce::ChildProcessWorker takes it from the command line.
    const auto prefix = "--" + handshakeId + ":";
    if (! commandLine.trim().startsWith (prefix))
        return true;
    const auto name = commandLine.fromFirstOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf (" ", false, false).trim();
    if (name.isEmpty())
        return true;

    const auto base = pipeBase (name);
    bool ok = true;
    // secureOne stands left of && so that the second FIFO is still checked and logged after the
    // first was refused.
    for (const char* side : { "_in", "_out" })
        ok = secureOne (base + side, log) && ok;
    return ok;
}
} // namespace tes
