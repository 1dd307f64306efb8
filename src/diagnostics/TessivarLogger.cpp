/*
 * Queues stamped, escaped lines in memory and has one detached thread write them out in batches,
 * so that file output happens away from the callers of log(). Construction reserves the first
 * part, starts the writer and then launches a background clean-up of old diagnostic files. Before
 * writing a batch the writer compares the bytes written so far with the roll limit; once that is
 * reached it moves to a new part, which repeats the launch lines seen early in the run. queueMutex
 * guards the pending text and fileMutex covers writing and rolling; the writer releases the first
 * before it takes the second.
 */
#include "diagnostics/TessivarLogger.h"

#include "diagnostics/CrashHandler.h"
#include "diagnostics/LogText.h"

#include "diagnostics/CrashLogName.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace
{
constexpr juce::int64 kMiB = 1048576;
constexpr juce::int64 kMaxRollMiB = 1024;
constexpr int kNameAttempts = 9;
constexpr std::size_t kCarriedLineMax = 4000;
// A line containing one of these texts counts as a launch line. The wording must match what is
// logged, or new parts will not repeat that line.
constexpr const char* kCarryMarkers[] = { "[Main] launched with:", "[CrashReport] this run's build: " };
// Despite the name, these are the extensions that expiry may delete; files with other extensions
// stay whatever their age.
constexpr const char* kRetainedExtensions = "log;txt;dmp;wav;json;csv;etl";

juce::String nameStamp (juce::Time when)
{
    return when.formatted ("%Y-%m-%d_%H-%M-%S");
}

std::string pathOf (const juce::File& f)
{
    return f.getFullPathName().toStdString();
}

std::string nameOf (const juce::File& f)
{
    return f.getFileName().toStdString();
}

void publishCurrentName (const juce::File& f)
{
    // The raw pointer belongs to a temporary string that lives until this statement ends, which is
    // enough because publish() copies the bytes.
    tes::crashlog::publish (f.getFileName().toRawUTF8());
}
} // namespace

juce::File tsLogDirectory()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile ("Tessivar")
                      .getChildFile ("Logs");
    (void) folder.createDirectory();
    return folder;
}

//==============================================================================
juce::File TessivarLogger::AtomicFile::load() const
{
    const auto p = path.load();
    return p != nullptr ? *p : juce::File();
}

void TessivarLogger::AtomicFile::store (const juce::File& f)
{
    // Replacing a pointer to an immutable File means a reader gets the old path or the new one
    // whole, and its own reference keeps the old one alive.
    path.store (std::make_shared<const juce::File> (f));
}

//==============================================================================
TessivarLogger& TessivarLogger::getInstance()
{
    // Deliberately leaked: the writer thread runs until the process ends.
    static TessivarLogger* const instance = new TessivarLogger();
    return *instance;
}

TessivarLogger::TessivarLogger()
{
    logFolder = tsLogDirectory();
    (void) logFolder.createDirectory();

    const auto startMs = juce::Time::currentTimeMillis();
    auto first = claimLogName (logFolder, juce::Time (startMs));

    if (first == juce::File())
        first = logFolder.getChildFile ("Tessivar_" + nameStamp (juce::Time (startMs)) + ".log");

    out.open (pathOf (first), std::ios::out | std::ios::trunc | std::ios::binary);
    const bool opened = out.is_open();

    parts.firstFile = first;
    parts.currentFile.store (first);
    parts.previousFile = juce::File();
    parts.lastRoll = startMs;
    parts.partNumber = 1;
    parts.carried.clear();
    written = 0;
    carryBudget = kCarryScanBytes;

    if (opened)
        publishCurrentName (first);

    rollBytes = rollBytesFor (std::getenv ("TES_LOG_ROLL_MB"));
    rollAt = rollBytes;

    // Must come before startWriter(), whose failure path turns it off again. The part fields above
    // are also filled before any second thread exists, so they need no lock here.
    enabled = opened;

    startWriter();

    if (opened)
    {
        log ("=== Tessivar started ===");
        log ("Log file: " + first.getFullPathName());
    }

    startRetention();
}

//==============================================================================
void TessivarLogger::log (const juce::String& message)
{
    // Enabled never turns on after construction, so a disabled log skips the work.
    if (! enabled.load (std::memory_order_relaxed))
        return;

    std::string line = lineStamp (juce::Time (juce::Time::currentTimeMillis()));
    line += tes::escapeForLog (message).toStdString();
    line += '\n';

    {
        const std::lock_guard<std::mutex> lock (queueMutex);

        // Checked again under the lock because a failed startWriter() clears the flag and the
        // queue under the same mutex; without this a line could be queued afterwards and never
        // drained.
        if (enabled.load (std::memory_order_relaxed))
            pending += line;
    }

    // Set without holding wakeMutex, so a notification can fall between the writer's check and its
    // sleep. The writer's 50 ms timeout bounds the delay in that case.
    wakeFlag = true;
    wakeCondition.notify_one();
}

//==============================================================================
juce::File TessivarLogger::claimLogName (const juce::File& folder, juce::Time when)
{
    if (folder.getFullPathName().isEmpty())
        return {};

    // One generator per thread, since juce::Random is not meant to be shared between threads
    // without a lock.
    thread_local juce::Random random = []
    {
        juce::Random r;
        r.setSeedRandomly();
        return r;
    }();

    const auto base = "Tessivar_" + nameStamp (when);

    for (int attempt = 0; attempt < kNameAttempts; ++attempt)
    {
        const auto name = attempt == 0 ? base + ".log"
                                       : base + "_" + juce::String::toHexString (random.nextInt (65535)) + ".log";
        const auto candidate = folder.getChildFile (name);

        // O_EXCL makes creating the file the test for a free name, so two processes starting in
        // the same second cannot both reserve it; the loser goes on to a suffixed name.
        const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (fd >= 0)
        {
            ::close (fd);
            return candidate;
        }

        // Only a clash with another file of that name is worth another try.
        if (! candidate.exists() || candidate.isDirectory())
            return {};
    }

    return {};
}

// Surrounding spaces are ignored and the rest must be digits only: " 5 " gives 5242880 bytes, "0"
// gives 0, "5MB" and "-1" give the default. "99999" stops at 9999, the first value above 1024, and
// is capped to 1024 MiB.
juce::int64 TessivarLogger::rollBytesFor (const char* value)
{
    std::string_view v = value != nullptr ? value : "";

    const auto isSpace = [] (char c) { return std::isspace ((unsigned char) c) != 0; };

    while (! v.empty() && isSpace (v.front()))
        v.remove_prefix (1);
    while (! v.empty() && isSpace (v.back()))
        v.remove_suffix (1);

    if (v.empty() || ! std::all_of (v.begin(), v.end(), [] (char c) { return c >= '0' && c <= '9'; }))
        return kDefaultRollBytes;

    juce::int64 mib = 0;

    for (char c : v)
    {
        mib = mib * 10 + (c - '0');

        if (mib > kMaxRollMiB)
            break; // anything larger is capped; stopping here also avoids overflow
    }

    if (mib < 1)
        return 0;

    return std::min (mib, kMaxRollMiB) * kMiB;
}

std::string TessivarLogger::lineStamp (juce::Time when)
{
    const auto ms = when.toMilliseconds();
    auto secs = (std::time_t) (ms / 1000);
    auto milli = (int) (ms % 1000);

    // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1
    // ms, corrected to -1 s and 999 ms.
    if (milli < 0)
    {
        milli += 1000;
        --secs;
    }

    std::tm local {};
    localtime_r (&secs, &local);

    char buf[32];
    std::snprintf (buf, sizeof (buf), "[%02d:%02d:%02d.%03d] ", local.tm_hour, local.tm_min, local.tm_sec, milli);
    return buf;
}

//==============================================================================
bool TessivarLogger::rollParts (std::ofstream& stream, Parts& p, juce::Time now)
{
    // At least one second after the last roll, because names only resolve seconds and the clock
    // may step back. With a last roll at 12:00:05.400 and now at 12:00:05.900, the name uses
    // 12:00:06.400, hence 12-00-06.
    const auto stampMs = std::max (p.lastRoll + 1000, now.toMilliseconds());
    const auto current = p.currentFile.load();

    const auto next = claimLogName (current.getParentDirectory(), juce::Time (stampMs));

    if (next == juce::File())
        return false;

    // The new part is opened before the old one is touched, so a failure up to here leaves the
    // caller logging to the old part.
    std::ofstream nextStream (pathOf (next), std::ios::out | std::ios::trunc | std::ios::binary);

    if (! nextStream.is_open())
    {
        (void) next.deleteFile(); // our own empty reservation
        return false;
    }

    const auto stamp = lineStamp (now);

    stream << stamp << "[Logger] the log goes on in " << nameOf (next) << "\n";
    stream.close(); // a failed close only marks the old stream bad

    stream = std::move (nextStream);

    // Opening part 3 deletes part 1, opening part 4 deletes part 2. The comparisons keep the part
    // just finished and the new one from being removed.
    if (p.previousFile != juce::File() && p.previousFile != current && p.previousFile != next)
        (void) p.previousFile.deleteFile();

    p.previousFile = current;
    p.currentFile.store (next);
    p.lastRoll = stampMs;
    ++p.partNumber;

    stream << stamp << "=== Tessivar log, part " << std::to_string (p.partNumber)
           << " - continued from " << nameOf (p.previousFile)
           << " (this run began in " << nameOf (p.firstFile) << ") ===\n";

    static constexpr const char* carriedPrefix = "[Logger] carried from the run's first part: ";

    if (p.carried.empty())
    {
        stream << stamp << carriedPrefix << "none (this process wrote no launch line)\n";
    }
    else
    {
        std::size_t pos = 0;

        while (pos < p.carried.size())
        {
            auto end = p.carried.find ('\n', pos);

            if (end == std::string::npos)
                end = p.carried.size();

            stream << stamp << carriedPrefix;
            stream.write (p.carried.data() + pos, (std::streamsize) (end - pos));
            stream << "\n";
            pos = end + 1;
        }
    }

    stream.flush();
    return true;
}

void TessivarLogger::noteCarried (std::string& carried, juce::int64& budget, const std::string& batch)
{
    // Tested only on entry, so a batch that begins within the budget is searched whole even if it
    // runs past it.
    if (budget < 1)
        return;

    for (const char* marker : kCarryMarkers)
    {
        // Only the first line for each marker is kept; later ones are ignored.
        if (carried.find (marker) != std::string::npos)
            continue;

        const auto at = batch.find (marker);

        if (at == std::string::npos)
            continue;

        // A match at 0 is handled apart because at - 1 would wrap to the largest index and make
        // rfind search the whole batch, finding a newline after the marker.
        const auto newlineBefore = at == 0 ? std::string::npos : batch.rfind ('\n', at - 1);
        const auto start = newlineBefore == std::string::npos ? 0 : newlineBefore + 1;
        auto end = batch.find ('\n', at);

        if (end == std::string::npos)
            end = batch.size();

        auto line = batch.substr (start, end - start);

        if (line.size() > kCarriedLineMax)
        {
            // Never end inside a UTF-8 sequence: back up to a byte whose successor
            // starts a character.
            auto cut = kCarriedLineMax;

            // A three-byte character starting at index 3999 has a continuation byte at 4000, so
            // the cut moves back to 3999 and drops the character whole.
            while (cut > 0 && ((unsigned char) line[cut] & 0xC0) == 0x80)
                --cut;

            line.resize (cut);
        }

        if (! line.empty() && line.back() == '\r')
            line.pop_back();

        carried += line;
        carried += '\n';
    }

    budget -= (juce::int64) batch.size();

    // Once both markers are found, a zero budget makes later calls return at once.
    if (std::all_of (std::begin (kCarryMarkers), std::end (kCarryMarkers),
                     [&] (const char* m) { return carried.find (m) != std::string::npos; }))
        budget = 0;
}

//==============================================================================
void TessivarLogger::startWriter()
{
    try
    {
        writer = std::thread ([this]
        {
            CrashHandler::guaranteeOnThisThread();
            writerLoop();
        });
        writer.detach();
    }
    catch (...)
    {
        // Without a writer the queue would only grow.
        const std::lock_guard<std::mutex> lock (queueMutex);
        enabled = false;
        pending.clear();
    }
}

void TessivarLogger::writerLoop()
{
    std::string batch;

    for (;;)
    {
        try
        {
            {
                std::unique_lock<std::mutex> lock (wakeMutex);
                wakeCondition.wait_for (lock, std::chrono::milliseconds (50), [this] { return wakeFlag.load(); });
                wakeFlag = false;
            }

            // Needed before the swap: the old text would otherwise go back into the queue and be
            // written a second time. Swapping also hands the buffer's capacity back for reuse.
            batch.clear();

            {
                const std::lock_guard<std::mutex> lock (queueMutex);
                // The lock is held only for the swap, so log() is not blocked while the batch goes
                // to disk.
                batch.swap (pending);
            }

            if (batch.empty())
                continue;

            const std::lock_guard<std::mutex> lock (fileMutex);

            if (! out.is_open())
                continue;

            const auto at = rollAt.load();

            // The size is checked before the write and batches are not split, so a part may exceed
            // the limit by its last batch. A limit of 0 disables rolling.
            if (at > 0 && written.load() >= at)
            {
                if (rollParts (out, parts, juce::Time::getCurrentTime()))
                {
                    // Counts batch bytes only; the new part's header and carried lines are left
                    // out.
                    written = 0;
                    rollAt = rollBytes;
                    publishCurrentName (parts.currentFile.load());
                }
                else
                {
                    // Wait for another MiB of log before retrying, rather than repeating the
                    // failed file operations with every batch.
                    rollAt = written.load() + kMiB;
                }
            }

            noteCarried (parts.carried, carryBudget, batch);

            out.write (batch.data(), (std::streamsize) batch.size());
            out.flush();
            written += (juce::int64) batch.size();
        }
        catch (...)
        {
            // A failed lock or allocation costs this batch, not the process.
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    }
}

//==============================================================================
int TessivarLogger::deleteExpiredFiles (const juce::File& folder, const juce::File& firstFile, juce::int64 nowMs)
{
    int deleted = 0;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes))
    {
        if (f == firstFile || ! f.hasFileExtension (kRetainedExtensions))
            continue;

        // Other workers start and rotate in the same folder: a file gone
        // since the listing reads as modified in 1970 and deletes "fine".
        const auto modifiedMs = f.getLastModificationTime().toMilliseconds();
        if (modifiedMs <= 0)
            continue;
        // Milliseconds to days: 1296000000 ms is 1296000 s, or 15 days, which is past the limit of
        // 14.
        const auto ageDays = (double) (nowMs - modifiedMs) * 0.001 / 86400.0;

        // unlink, not File::deleteFile, which also calls a missing file deleted.
        if (ageDays > kRetentionDays && ::unlink (f.getFullPathName().toRawUTF8()) == 0)
            ++deleted;
    }

    return deleted;
}

std::string TessivarLogger::retentionNote (int deletedCount)
{
    // The 14 here is plain text, so it has to be changed together with kRetentionDays.
    return "[Logger] rotation: deleted " + std::to_string (deletedCount) + " file(s) past retention (14 days)\r\n";
}

void TessivarLogger::startRetention()
{
    // Copied so that the task has its own values. Capturing this as well is sound because the
    // logger is never destroyed.
    const auto folder = logFolder;
    const auto first = parts.firstFile;

    (void) juce::Thread::launch (juce::Thread::Priority::normal, [this, folder, first]
    {
        CrashHandler::guaranteeOnThisThread();
        const int deleted = deleteExpiredFiles (folder, first, juce::Time::currentTimeMillis());

        if (deleted > 0)
            appendRetentionNote (deleted);
    });
}

void TessivarLogger::appendRetentionNote (int deletedCount)
{
    const auto note = retentionNote (deletedCount);

    // Under the file mutex the note lands between two batches, never inside one.
    const std::lock_guard<std::mutex> lock (fileMutex);

    // Rolling happens under the same mutex, so the current part cannot change between this test
    // and the write.
    if (out.is_open() && parts.currentFile.load() == parts.firstFile)
    {
        out.write (note.data(), (std::streamsize) note.size());
        out.flush();
        return;
    }

    // Rolled away already: the writer is done with the first part. Do not
    // recreate it when rolling has deleted it.
    if (parts.firstFile.existsAsFile())
    {
        std::ofstream first (pathOf (parts.firstFile), std::ios::out | std::ios::app | std::ios::binary);
        first.write (note.data(), (std::streamsize) note.size());
    }
}
