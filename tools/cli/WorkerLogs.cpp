/*
 * Tells log files apart by evidence outside their names: descriptors listed under /proc, the
 * watchdog line near the top of a worker log, birth times from statx, and the text of the lines.
 * ownWorkerLogs gives the candidates by modification time and watchdog line, and workerLogFile
 * narrows them by birth time and by the lines sent home. startupOnlyApplicationLogs takes a
 * separate path through birth time, size and content. Nothing is kept between calls, so each
 * search reads the folder afresh.
 */
#include "cli/WorkerLogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tes::cli
{
namespace
{
// The line every worker writes first, naming the process it watches.
juce::String watchLine()
{
    // The closing space ends the number: without it, a log naming pid 1234 would also match
    // process 123.
    return "parent watchdog armed on pid " + juce::String ((juce::int64) ::getpid()) + " ";
}

bool modifiedSince (const juce::File& f, juce::Time t)
{
    // Whole seconds: the worker's clock and ours may round differently.
    return f.getLastModificationTime().toMilliseconds() >= t.toMilliseconds() - 2000;
}

juce::StringArray linesOf (const juce::File& f)
{
    juce::StringArray lines;
    lines.addLines (f.loadFileAsString());
    return lines;
}

// "HH:MM:SS text": the text.
juce::String textOf (const juce::String& line)
{
    // Only the separators are tested, not the digits. A stamp with nothing after it is 9
    // characters long and comes back whole.
    return line.length() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ' ? line.substring (9) : line;
}

bool isOwnWorkerLog (const juce::StringArray& lines)
{
    const auto watch = watchLine();
    // Up to three other lines may come before the watchdog line; a shorter file is searched to its
    // end.
    for (int i = 0; i < std::min (lines.size(), 4); ++i)
        if (textOf (lines[i]).startsWith (watch))
            return true;
    return false;
}
} // namespace

std::vector<juce::File> openLogFiles (pid_t pid, const juce::File& folder)
{
    std::vector<juce::File> found;
    const juce::File fds ("/proc/" + juce::String ((int) pid) + "/fd");
    for (const auto& entry : juce::RangedDirectoryIterator (fds, false, "*", juce::File::findFilesAndDirectories))
    {
        char target[4096];
        // readlink adds no terminating 0, so the length n has to travel with the buffer.
        const auto n = ::readlink (entry.getFile().getFullPathName().toRawUTF8(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const juce::File f (juce::String::fromUTF8 (target, (int) n));
        // A file open on several descriptors is listed once.
        if (f.getParentDirectory() == folder && f.getFileName().endsWith (".log")
            && std::find (found.begin(), found.end(), f) == found.end())
            found.push_back (f);
    }
    return found;
}

juce::File workerLogFile (const juce::File& folder, juce::Time launched, juce::Time answered,
                          const std::vector<juce::String>& sentHome)
{
    // File times come from the kernel's coarse clock, a tick behind ours.
    const auto fromNs = (launched.toMilliseconds() - 50) * 1000000LL, toNs = (answered.toMilliseconds() + 50) * 1000000LL;
    for (const auto& f : ownWorkerLogs (folder, launched))
    {
        // A birth time of 0 means unknown; such a file stays in and its lines decide.
        if (const auto born = birthNanos (f); born != 0 && (born < fromNs || born > toNs))
            continue;
        const auto lines = linesOf (f);
        // Every line sent home is in the file, in the same order.
        int at = 0;
        bool all = true;
        for (const auto& sent : sentHome)
        {
            // at only moves forward. With file lines A, X, B and sent lines A, B, it goes 0 to 1,
            // skips X, matches B at 2 and ends at 3.
            while (at < lines.size() && textOf (lines[at]) != sent)
                ++at;
            if (at == lines.size())
            {
                all = false;
                break;
            }
            // Stepping past the match makes a line sent twice need two copies in the file.
            ++at;
        }
        // With nothing sent home, all stays true for any file, so an empty list must match none.
        if (all && ! sentHome.empty())
            return f;
    }
    return {};
}

std::vector<juce::File> ownWorkerLogs (const juce::File& folder, juce::Time startedAt)
{
    std::vector<juce::File> own;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "PluginHost_*.log"))
        if (modifiedSince (entry.getFile(), startedAt) && isOwnWorkerLog (linesOf (entry.getFile())))
            own.push_back (entry.getFile());
    return own;
}

std::vector<juce::File> startupOnlyApplicationLogs (const juce::File& folder, juce::Time from, juce::Time to)
{
    std::vector<juce::File> found;
    const auto fromNs = (from.toMilliseconds() - 2000) * 1000000LL, toNs = (to.toMilliseconds() + 2000) * 1000000LL;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "Tessivar_*.log"))
    {
        const auto f = entry.getFile();
        const auto born = birthNanos (f);
        // Unlike in workerLogFile, an unknown birth time (0) falls below fromNs and drops the
        // file.
        if (born < fromNs || born > toNs || f.getSize() > 4096)
            continue;
        bool startupOnly = true;
        for (const auto& line : linesOf (f))
        {
            const auto text = line.fromFirstOccurrenceOf ("] ", false, false);
            // The retention pass's note comes without a time.
            if (line.isNotEmpty() && ! line.startsWith ("[Logger] ")
                && ! (text == "=== Tessivar started ===" || text.startsWith ("Log file: ") || text.startsWith ("[DevFlags] ")
                      || text.startsWith ("[Logger] ")))
                startupOnly = false;
        }
        if (startupOnly)
            found.push_back (f);
    }
    return found;
}

long long birthNanos (const juce::File& f)
{
    struct statx sx {};
    // A successful call is not enough: the mask tells whether the file system supplied a birth
    // time.
    if (::statx (AT_FDCWD, f.getFullPathName().toRawUTF8(), 0, STATX_BTIME, &sx) != 0 || (sx.stx_mask & STATX_BTIME) == 0)
        return 0;
    return (long long) sx.stx_btime.tv_sec * 1000000000LL + sx.stx_btime.tv_nsec;
}

juce::String listFiles (const std::vector<juce::File>& files)
{
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getFullPathName());
    return names.joinIntoString (", ");
}
} // namespace tes::cli
