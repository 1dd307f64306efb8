#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The log folder: <user application data>/Tessivar/Logs, created when missing
// (a failure to create it is ignored).
juce::File tsLogDirectory();

// The process-wide application log. Any thread queues time-stamped lines; one
// detached writer thread appends them in whole batches to the current part and
// moves on to a new part when the size limit is passed.
class TessivarLogger
{
public:
    // A file path that other threads may read while the writer replaces it.
    class AtomicFile
    {
    public:
        AtomicFile() = default;
        explicit AtomicFile (const juce::File& f) { store (f); }

        juce::File load() const;
        void store (const juce::File& f);

    private:
        std::atomic<std::shared_ptr<const juce::File>> path;
    };

    struct Parts
    {
        juce::File firstFile;      // the run's first part (its name is quoted even after deletion)
        AtomicFile currentFile;    // the part being written
        juce::File previousFile;   // the part before the current one; empty before the first roll
        juce::int64 lastRoll = 0;  // ms since 1970 used for the newest part's name
        int partNumber = 1;
        std::string carried;       // launch lines repeated at the top of every new part
    };

    static constexpr juce::int64 kDefaultRollBytes = 20 * 1024 * 1024;
    static constexpr juce::int64 kCarryScanBytes = 65536;
    static constexpr double kRetentionDays = 14.0;

    // Created on first use, never destroyed.
    static TessivarLogger& getInstance();

    // Stamps and queues one line; never waits for the disk.
    void log (const juce::String& message);

    // Reserves a new, empty part file named after `when` (local time), adding a
    // random hex suffix on a name clash. Empty File when nothing could be reserved.
    static juce::File claimLogName (const juce::File& folder, juce::Time when);

    // Part size for a TES_LOG_ROLL_MB value (null counts as empty); 0 = no rolling.
    static juce::int64 rollBytesFor (const char* value);

    // "[HH:MM:SS.mmm] " in local time.
    static std::string lineStamp (juce::Time when);

    // Moves the log to a new part: names it, writes the hand-over line to the
    // old part, the header and the carried launch lines to the new one, and
    // keeps at most the current and previous part on disk. False leaves `out`
    // and `parts` as they were.
    static bool rollParts (std::ofstream& out, Parts& parts, juce::Time now);

    // Keeps the launch lines found in the first kCarryScanBytes of log text.
    static void noteCarried (std::string& carried, juce::int64& carryBudget, const std::string& batch);

    // Deletes diagnostic files in `folder` older than kRetentionDays at `nowMs`,
    // never `firstFile`; returns how many were deleted.
    static int deleteExpiredFiles (const juce::File& folder, const juce::File& firstFile, juce::int64 nowMs);

    // The note the retention task leaves in the first part (CR LF ended).
    static std::string retentionNote (int deletedCount);

    void startWriter();
    void writerLoop();

    // Only meaningful for the singleton's owner and tests in a private HOME.
    juce::File getFirstFile() const { return parts.firstFile; }
    juce::File getCurrentFile() const { return parts.currentFile.load(); }
    bool isEnabled() const noexcept { return enabled.load(); }

    TessivarLogger (const TessivarLogger&) = delete;
    TessivarLogger& operator= (const TessivarLogger&) = delete;

private:
    TessivarLogger();
    ~TessivarLogger() = default;

    void startRetention();
    void appendRetentionNote (int deletedCount);

    std::ofstream out;

    std::mutex queueMutex;
    std::string pending;

    std::mutex fileMutex;

    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    std::atomic<bool> wakeFlag { false };

    std::thread writer;

    Parts parts;

    std::atomic<juce::int64> written { 0 };
    juce::int64 rollBytes = 0;
    std::atomic<juce::int64> rollAt { 0 };
    juce::int64 carryBudget = kCarryScanBytes;

    std::atomic<bool> enabled { false };

    juce::File logFolder;
};
