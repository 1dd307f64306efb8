/*
 * Finds what a dead worker left on disk. The captured stderr is asked first, since its crash line
 * names the report outright, and the log folder is searched only when that gives no existing file.
 * That search needs both a recent modification time and the worker's pid inside the report. The
 * path found this way can then be turned into the path of the minidump beside it.
 */
#include "coordinator/CrashReports.h"

namespace tes::coord
{
juce::File workerLogFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tessivar").getChildFile ("Logs");
}

juce::String findCrashReport (const juce::File& workerStderr, const juce::File& logFolder, pid_t pid,
                              juce::Time startedAt)
{
    if (workerStderr.existsAsFile())
    {
        juce::StringArray lines;
        lines.addLines (workerStderr.loadFileAsString());
        // Read from the end, so the last crash line wins. A line whose file is gone is passed over
        // and an earlier one is tried.
        for (int i = lines.size(); --i >= 0;)
        {
            const auto& l = lines[i];
            if (! l.startsWith ("Tessivar crashed (") || ! l.contains (") - report: "))
                continue;
            const auto path = l.fromFirstOccurrenceOf (") - report: ", false, false).trim();
            if (juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
                return path;
        }
    }

    if (! logFolder.isDirectory() || pid <= 0)
        return {};

    // Reports carry a time stamp in their name but no pid; the faulting
    // thread's id is inside, and a crash on the main thread gives the pid.
    const auto since = startedAt - juce::RelativeTime::seconds (1.0);
    const auto threadLine = "thread=" + juce::String ((int) pid);
    juce::String best;
    juce::Time bestTime;
    for (const auto& f : logFolder.findChildFiles (juce::File::findFiles, false, "crash_worker*.txt"))
    {
        const auto modified = f.getLastModificationTime();
        if (modified < since)
            continue;
        juce::StringArray lines;
        // Only the first 4096 characters are searched. The match is on a whole line, so pid 123
        // does not match "thread=1234".
        lines.addLines (f.loadFileAsString().substring (0, 4096));
        if (lines.contains (threadLine) && (best.isEmpty() || modified > bestTime))
        {
            best = f.getFullPathName();
            bestTime = modified;
        }
    }
    return best;
}

juce::String minidumpFor (const juce::String& reportPath)
{
    if (! reportPath.endsWith (".txt"))
        return {};
    const juce::File dump (reportPath.dropLastCharacters (4) + ".dmp");
    return dump.existsAsFile() ? dump.getFullPathName() : juce::String();
}
} // namespace tes::coord
