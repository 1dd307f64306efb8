/*
 * Checks a log writer that claims a fresh file name by creating the file, moves on to a new part
 * when rolled, and repeats launch details in later parts. The tests call the static functions
 * directly, passing in the folder, the clock and the roll state, so names and stamps can be
 * compared as exact text. A roll works on an open stream and a Parts record together: the stream
 * must already be writing to the current file, and both move to the next file or both stay.
 * Folders are temporary and per test, but the published crash log name is process-wide state that
 * outlives a test.
 */
#include "diagnostics/CrashLogName.h"
#include "diagnostics/TessivarLogger.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace
{
// Owns a scratch folder for one test. The constructor creates it and the destructor deletes it
// with its contents, so a stream into the folder must be closed before this object goes away.
struct TempFolder
{
    TempFolder()
    {
        // A random 64-bit suffix keeps test processes running at the same time out of each other's
        // folders, which matters because the claims use a fixed start time and would otherwise
        // clash.
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("tes-logger-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        dir.createDirectory();
    }

    ~TempFolder() { dir.deleteRecursively(); }

    juce::File dir;
};

// Returns the file's content with its line ends untouched, so a stray carriage return shows up in
// a comparison. Text still buffered in an open stream is not seen; the tests flush before they
// read the current part.
std::string readAll (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return mb.toString().toStdString();
}

// Lists plain files only and does not descend, so a folder with a log-like name is left out. The
// result is sorted because a directory listing has no promised order; with these time-based names,
// sorted order is also age order.
std::vector<juce::String> logNamesIn (const juce::File& dir)
{
    std::vector<juce::String> names;
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "Tessivar_*.log"))
        names.push_back (f.getFileName());
    std::sort (names.begin(), names.end());
    return names;
}

// The length test must come first: with a tail longer than the text the unsigned subtraction would
// wrap and compare would throw.
bool endsWith (const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare (s.size() - tail.size(), tail.size(), tail) == 0;
}

// Local time, months counted from 0 as juce::Time does.
const juce::Time kStart { 2025, 2, 1, 14, 3, 7, 250, true };
} // namespace

//==============================================================================
TEST (TessivarLoggerRollBytes, ValuesOfTheVariable)
{
    constexpr juce::int64 MiB = 1048576;

    struct Case { const char* value; juce::int64 expected; };
    // A null value stands for an unset variable. After outer white space is trimmed, only a plain
    // run of digits counts as a number of MiB; signs, fractions and units fall back to 20 MiB.
    // Zero is kept as zero, and values above 1024 are held there, even those too long for 64 bits:
    // "1025" and the 26-digit number both give 1024 MiB.
    const Case cases[] = {
        { nullptr, 20 * MiB },  { "", 20 * MiB },    { "   ", 20 * MiB }, { "abc", 20 * MiB },
        { "-5", 20 * MiB },     { "1.5", 20 * MiB }, { "+3", 20 * MiB },  { "7 MB", 20 * MiB },
        { " 7 ", 7 * MiB },     { "\t12\n", 12 * MiB }, { "1", MiB },     { "0", 0 },
        { "000", 0 },           { "0007", 7 * MiB }, { "1024", 1024 * MiB }, { "1025", 1024 * MiB },
        { "5000", 1024 * MiB }, { "99999999999999999999999999", 1024 * MiB },
    };

    // The null case needs its own text in the message, since streaming a null char pointer is
    // undefined.
    for (const auto& c : cases)
        EXPECT_EQ (TessivarLogger::rollBytesFor (c.value), c.expected) << "value: " << (c.value ? c.value : "(null)");
}

TEST (TessivarLoggerLineStamp, LocalTimeWithZeroPaddedMilliseconds)
{
    // The stamp ends in a blank so that text can follow it directly. Nine milliseconds must read
    // 009; unpadded, stamps would differ in width and no longer sort as text.
    EXPECT_EQ (TessivarLogger::lineStamp (juce::Time (2025, 2, 1, 14, 3, 7, 9, true)), "[14:03:07.009] ");
    EXPECT_EQ (TessivarLogger::lineStamp (juce::Time (2025, 2, 1, 0, 0, 0, 0, true)), "[00:00:00.000] ");
    // Month 11 is December, so this is the last millisecond of the year.
    EXPECT_EQ (TessivarLogger::lineStamp (juce::Time (2025, 11, 31, 23, 59, 59, 999, true)), "[23:59:59.999] ");
}

//==============================================================================
TEST (TessivarLoggerClaimName, FreeFolderGivesTheBaseName)
{
    TempFolder tmp;
    const auto f = TessivarLogger::claimLogName (tmp.dir, kStart);

    EXPECT_EQ (f.getParentDirectory(), tmp.dir);
    EXPECT_EQ (f.getFileName(), "Tessivar_2025-03-01_14-03-07.log");
    EXPECT_TRUE (f.existsAsFile());
    // The claim itself creates the file, empty. Its existence is what makes the next claim for the
    // same second see a clash.
    EXPECT_EQ (f.getSize(), 0);
}

// The first claim takes the plain name; the following six use the same start time, so each must
// find a free suffixed name.
TEST (TessivarLoggerClaimName, ClashesGetDistinctHexSuffixes)
{
    TempFolder tmp;
    const auto base = TessivarLogger::claimLogName (tmp.dir, kStart);
    ASSERT_EQ (base.getFileName(), "Tessivar_2025-03-01_14-03-07.log");

    // Suffixes are lower-case hex without leading zeros: "_0" and "_1f" match, "_01f" and "_1F" do
    // not.
    const std::regex suffixed ("Tessivar_2025-03-01_14-03-07_(0|[1-9a-f][0-9a-f]*)\\.log");
    std::vector<juce::String> names { base.getFileName() };

    for (int i = 0; i < 6; ++i)
    {
        const auto f = TessivarLogger::claimLogName (tmp.dir, kStart);
        ASSERT_TRUE (f.existsAsFile()) << "claim " << i;

        std::smatch m;
        const auto name = f.getFileName().toStdString();
        ASSERT_TRUE (std::regex_match (name, m, suffixed)) << name;
        // The suffix is read back as base 16, so the largest one allowed is "fffe".
        EXPECT_LE (std::stol (m[1].str(), nullptr, 16), 65534);
        names.push_back (f.getFileName());
    }

    std::sort (names.begin(), names.end());
    // After sorting, equal names would be neighbours, and unique would then return a position
    // before the end.
    EXPECT_EQ (std::unique (names.begin(), names.end()), names.end());
    // Seven names and seven files: a claim leaves no extra file behind from a failed attempt.
    EXPECT_EQ (logNamesIn (tmp.dir).size(), names.size());
}

TEST (TessivarLoggerClaimName, FolderWithTheBaseNameGivesUpAtOnce)
{
    TempFolder tmp;
    // A folder under the wanted name blocks the file, but is not treated like a clash with another
    // log, which would lead to a suffix.
    ASSERT_TRUE (tmp.dir.getChildFile ("Tessivar_2025-03-01_14-03-07.log").createDirectory());

    EXPECT_EQ (TessivarLogger::claimLogName (tmp.dir, kStart), juce::File());
    // No suffixed attempt was made.
    EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (TessivarLoggerClaimName, MissingFolderGivesEmpty)
{
    TempFolder tmp;
    const auto missing = tmp.dir.getChildFile ("gone");

    EXPECT_EQ (TessivarLogger::claimLogName (missing, kStart), juce::File());
    // Claiming does not create the folder it is given; the caller has to do that first.
    EXPECT_FALSE (missing.exists());
    EXPECT_EQ (TessivarLogger::claimLogName (juce::File(), kStart), juce::File());
}

//==============================================================================
namespace
{
// These are the texts noteCarried looks for. The tests build their batches from them so that input
// and expectation cannot drift apart.
const std::string kMain = "[Main] launched with:";
const std::string kBuild = "[CrashReport] this run's build: ";
} // namespace

TEST (TessivarLoggerCarried, TakesTheWholeMarkerLineWithoutItsCarriageReturn)
{
    const std::string batch = "[10:00:00.000] before\n"
                              "[10:00:00.001] " + kMain + " --flag value\r\n"
                              "[10:00:00.002] after\n";
    std::string carried;
    juce::int64 budget = 65536;

    TessivarLogger::noteCarried (carried, budget, batch);

    EXPECT_EQ (carried, "[10:00:00.001] " + kMain + " --flag value\n");
    // The whole batch is charged against the budget, not just the line taken. This one is 94 bytes
    // long, which leaves 65442.
    EXPECT_EQ (budget, 65536 - (juce::int64) batch.size());
}

TEST (TessivarLoggerCarried, BothMarkersInMarkerOrderThenBudgetEnds)
{
    // The build line comes first in the text; the carried order is fixed.
    const std::string batch = "[10:00:00.000] " + kBuild + "abc123\n"
                              "[10:00:00.001] " + kMain + " x";
    std::string carried;
    juce::int64 budget = 65536;

    TessivarLogger::noteCarried (carried, budget, batch);

    EXPECT_EQ (carried, "[10:00:00.001] " + kMain + " x\n"
                        "[10:00:00.000] " + kBuild + "abc123\n");
    // With both markers found there is nothing left to look for, so the budget is set to zero
    // rather than reduced by the batch size. The last line had no line end and was given one.
    EXPECT_EQ (budget, 0);

    const auto before = carried;
    // With the budget spent, the call returns without searching, and the text already carried
    // stays as it is.
    TessivarLogger::noteCarried (carried, budget, "[10:00:01.000] " + kMain + " again\n");
    EXPECT_EQ (carried, before);
}

TEST (TessivarLoggerCarried, EachMarkerIsCarriedOnce)
{
    std::string carried;
    juce::int64 budget = 65536;

    TessivarLogger::noteCarried (carried, budget, kMain + " first\n");
    // The second launch line is passed over because one is already carried, while the build line
    // in the same batch is still taken.
    TessivarLogger::noteCarried (carried, budget, kMain + " second\n" + kBuild + "b\n");

    EXPECT_EQ (carried, kMain + " first\n" + kBuild + "b\n");
    EXPECT_EQ (budget, 0);
}

TEST (TessivarLoggerCarried, OnlyTheFirstBudgetOfTextIsSearched)
{
    std::string carried;
    juce::int64 budget = 100;

    const std::string filler (150, 'x');
    TessivarLogger::noteCarried (carried, budget, filler);
    // The budget may go negative: 100 less 150 is -50. It is only tested for being above zero
    // before a batch, not used to cut one.
    EXPECT_EQ (budget, -50);

    // A batch that arrives after the budget is spent is neither searched nor charged, so the value
    // stays at -50.
    TessivarLogger::noteCarried (carried, budget, kMain + " late\n");
    EXPECT_TRUE (carried.empty());
    EXPECT_EQ (budget, -50);

    // A batch that starts inside the budget is searched in full, however long.
    carried.clear();
    budget = 1;
    TessivarLogger::noteCarried (carried, budget, filler + "\n" + kMain + " ok\n");
    EXPECT_EQ (carried, kMain + " ok\n");
}

TEST (TessivarLoggerCarried, LongLineIsCutAtACharacterBoundary)
{
    // Multi-byte characters of every width, shifted against the 4000-byte limit.
    const char* wide[] = { "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb9" };

    for (const char* ch : wide)
    {
        const std::string c (ch);

        // Shifting by up to one byte less than the character's width moves the 4000-byte limit to
        // each possible offset within a character.
        for (std::size_t shift = 0; shift < c.size(); ++shift)
        {
            std::string line = kMain + std::string (shift, 'a');
            const auto head = line.size();
            // The line has to pass 4000 bytes, otherwise nothing would be cut and the test would
            // prove nothing.
            while (line.size() < 4100)
                line += c;

            std::string carried;
            juce::int64 budget = 65536;
            TessivarLogger::noteCarried (carried, budget, "[09:00:00.000] pre\n" + line + "\r\n");

            ASSERT_FALSE (carried.empty());
            ASSERT_EQ (carried.back(), '\n');
            const auto kept = carried.substr (0, carried.size() - 1);

            // Counts the whole characters that fit after the head. For width 3 and shift 0 the
            // head is 21 bytes, 3979 remain, 1326 characters fit, and 21 + 3978 gives 3999 bytes,
            // one short of the limit.
            const auto expected = head + ((4000 - head) / c.size()) * c.size();
            EXPECT_EQ (kept.size(), expected) << "width " << c.size() << " shift " << shift;
            EXPECT_EQ (line.compare (0, kept.size(), kept), 0);
            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (kept.data(), (int) kept.size()));
        }
    }
}

//==============================================================================
class TessivarLoggerRoll : public ::testing::Test
{
protected:
    void SetUp() override
    {
        first = TessivarLogger::claimLogName (tmp.dir, kStart);
        ASSERT_NE (first, juce::File());
        // The claimed file already exists and is empty, so it is opened over itself. Binary mode
        // keeps line ends as written for the exact comparisons.
        out.open (first.getFullPathName().toStdString(), std::ios::out | std::ios::trunc | std::ios::binary);
        ASSERT_TRUE (out.is_open());
        out << "[14:03:07.250] first part text\n";

        // This is the state of a run still in its first part: no previous file and nothing
        // carried. The last roll is set to the start time, since the next name is chosen relative
        // to it.
        parts.firstFile = first;
        parts.currentFile.store (first);
        parts.lastRoll = kStart.toMilliseconds();
        parts.partNumber = 1;
    }

    // Builds the expected opening line of a part. It names both the part just before and the run's
    // first part, which are the same file for part 2 only.
    static std::string headerFor (juce::Time now, int part, const juce::File& previous, const juce::File& firstPart)
    {
        return TessivarLogger::lineStamp (now) + "=== Tessivar log, part " + std::to_string (part)
             + " - continued from " + previous.getFileName().toStdString()
             + " (this run began in " + firstPart.getFileName().toStdString() + ") ===\n";
    }

    // Declared before the stream so that it is destroyed after it; the stream is closed by the
    // time the folder is deleted.
    TempFolder tmp;
    juce::File first;
    std::ofstream out;
    TessivarLogger::Parts parts;
};

TEST_F (TessivarLoggerRoll, RollInTheFirstSecondIsNamedOneSecondLater)
{
    // 14:03:07.450 falls in the second the first part is named after. The new name therefore uses
    // the last roll plus 1000 ms, 14:03:08.250, and that later time is stored as the new last
    // roll.
    const juce::Time now (kStart.toMilliseconds() + 200);
    ASSERT_TRUE (TessivarLogger::rollParts (out, parts, now));

    const auto second = parts.currentFile.load();
    EXPECT_EQ (second.getFileName(), "Tessivar_2025-03-01_14-03-08.log");
    EXPECT_EQ (parts.previousFile, first);
    EXPECT_EQ (parts.firstFile, first);
    EXPECT_EQ (parts.partNumber, 2);
    EXPECT_EQ (parts.lastRoll, kStart.toMilliseconds() + 1000);

    // The same stream object now writes to the second part, so callers need not reopen anything
    // after a roll.
    out << "[14:03:07.450] after the roll\n";
    out.flush();

    // Lines written by the roll carry the real time, 07.450, even though the file name says 08.
    const auto stamp = TessivarLogger::lineStamp (now);
    EXPECT_EQ (readAll (first), "[14:03:07.250] first part text\n"
                                + stamp + "[Logger] the log goes on in Tessivar_2025-03-01_14-03-08.log\n");
    // With nothing carried, the new part says so in one line, so a reader can tell a missing
    // launch line from a lost one.
    EXPECT_EQ (readAll (second), headerFor (now, 2, first, first)
                                 + stamp + "[Logger] carried from the run's first part: none (this process wrote no launch line)\n"
                                 + "[14:03:07.450] after the roll\n");
}

TEST_F (TessivarLoggerRoll, LaterRollIsNamedAfterTheCurrentTime)
{
    // An hour later the current time is well past the last roll plus one second, so it is used
    // unshifted.
    const juce::Time now (kStart.toMilliseconds() + 3600 * 1000);
    ASSERT_TRUE (TessivarLogger::rollParts (out, parts, now));
    EXPECT_EQ (parts.currentFile.load().getFileName(), "Tessivar_2025-03-01_15-03-07.log");
    EXPECT_EQ (parts.lastRoll, now.toMilliseconds());
}

TEST_F (TessivarLoggerRoll, SeveralRollsKeepTwoPartsAndQuoteTheFirst)
{
    parts.carried = "[14:03:07.100] [Main] launched with: a b\n"
                    "[14:03:07.101] [CrashReport] this run's build: 0.1.0\n";

    std::vector<juce::File> all { first };

    for (int i = 1; i <= 5; ++i)
    {
        // All within the first second: each name is one second after the last.
        const juce::Time now (kStart.toMilliseconds() + 100 * i);
        // The last roll runs ahead of the clock: roll 2 happens at +200 ms, but the last roll
        // stands at +1000 ms, so the name is taken from +2000 ms and ends in 09. Five rolls reach
        // 12.
        ASSERT_TRUE (TessivarLogger::rollParts (out, parts, now)) << "roll " << i;
        out << "[14:03:07.999] text of part " << (i + 1) << "\n";
        out.flush();

        const auto current = parts.currentFile.load();
        all.push_back (current);
        EXPECT_EQ (current.getFileName(), "Tessivar_2025-03-01_14-03-" + juce::String (7 + i).paddedLeft ('0', 2) + ".log");
        EXPECT_EQ (parts.partNumber, i + 1);

        // Only the current part and the one before it are left.
        const std::vector<juce::String> expectedOnDisk { all[all.size() - 2].getFileName(), current.getFileName() };
        // Roll 1 deletes nothing, as there are just two parts. From roll 2 on, the part before the
        // previous one goes, beginning with the first.
        EXPECT_EQ (logNamesIn (tmp.dir), expectedOnDisk) << "after roll " << i;

        const auto stamp = TessivarLogger::lineStamp (now);
        // The carried lines are quoted in each new part under a fresh stamp, and the header still
        // names the first part after it has been deleted.
        EXPECT_EQ (readAll (current),
                   headerFor (now, i + 1, all[all.size() - 2], first)
                   + stamp + "[Logger] carried from the run's first part: [14:03:07.100] [Main] launched with: a b\n"
                   + stamp + "[Logger] carried from the run's first part: [14:03:07.101] [CrashReport] this run's build: 0.1.0\n"
                   + "[14:03:07.999] text of part " + std::to_string (i + 1) + "\n");
        EXPECT_TRUE (endsWith (readAll (all[all.size() - 2]),
                               "[Logger] the log goes on in " + current.getFileName().toStdString() + "\n"));
    }

    EXPECT_FALSE (first.exists());
}

TEST_F (TessivarLoggerRoll, BlockedNewNameKeepsTheCurrentPart)
{
    // A folder occupies the one name the roll would choose, so the claim fails.
    ASSERT_TRUE (tmp.dir.getChildFile ("Tessivar_2025-03-01_14-03-08.log").createDirectory());

    // The new file must be secured before the old one is given up. On failure the state and the
    // stream are unchanged, and no line about the log going on is written.
    EXPECT_FALSE (TessivarLogger::rollParts (out, parts, juce::Time (kStart.toMilliseconds() + 10)));

    EXPECT_EQ (parts.currentFile.load(), first);
    EXPECT_EQ (parts.previousFile, juce::File());
    EXPECT_EQ (parts.partNumber, 1);
    EXPECT_EQ (parts.lastRoll, kStart.toMilliseconds());

    out << "[14:03:07.300] still here\n";
    out.flush();
    EXPECT_EQ (readAll (first), "[14:03:07.250] first part text\n[14:03:07.300] still here\n");
    EXPECT_EQ (logNamesIn (tmp.dir), std::vector<juce::String> { first.getFileName() });
}

//==============================================================================
TEST (TessivarLoggerRetention, DeletesOnlyExpiredDiagnosticFiles)
{
    TempFolder tmp;
    constexpr juce::int64 day = 86400 * 1000;
    // File times have whole seconds; so does this clock.
    const juce::int64 now = juce::Time (2025, 2, 1, 12, 0, 0, 0, true).toMilliseconds();

    // The age is counted back from the fixed clock; a negative age puts the file in the future.
    struct Entry { const char* name; juce::int64 age; bool kept; };
    // A file expires when it is more than 14 days old, so exactly 14 days is still kept and one
    // second over is not. Extensions are compared without regard to case, and files of other types
    // stay however old they are.
    const Entry entries[] = {
        { "exactly.dmp",                   14 * day,        true },
        { "second-over.dmp",               14 * day + 1000, false },
        { "picture.png",                   30 * day,        true },
        { "Tessivar_2025-01-01_00-00-00.log", 30 * day,     true },  // this run's first part
        { "OLD.LOG",                       30 * day,        false },
        { "notes.txt",                     15 * day,        false },
        { "take.wav",                      15 * day,        false },
        { "state.json",                    15 * day,        false },
        { "table.csv",                     15 * day,        false },
        { "trace.etl",                     15 * day,        false },
        { "no-extension",                  30 * day,        true },
        { "yesterday.log",                 1 * day,         true },
        { "future.log",                    -1 * day,        true },
    };

    for (const auto& e : entries)
    {
        const auto f = tmp.dir.getChildFile (e.name);
        ASSERT_TRUE (f.replaceWithText ("x"));
        // The time is set after the content, since writing the file would set it to the present
        // again.
        ASSERT_TRUE (f.setLastModificationTime (juce::Time (now - e.age)));
    }

    const auto oldFolder = tmp.dir.getChildFile ("folder.log");
    ASSERT_TRUE (oldFolder.createDirectory());
    ASSERT_TRUE (oldFolder.setLastModificationTime (juce::Time (now - 30 * day)));

    const auto firstPart = tmp.dir.getChildFile ("Tessivar_2025-01-01_00-00-00.log");
    // The first part is 30 days old but is spared because it is passed in by name. Seven entries
    // in the table are marked as not kept.
    EXPECT_EQ (TessivarLogger::deleteExpiredFiles (tmp.dir, firstPart, now), 7);

    for (const auto& e : entries)
        EXPECT_EQ (tmp.dir.getChildFile (e.name).existsAsFile(), e.kept) << e.name;
    EXPECT_TRUE (oldFolder.isDirectory());
}

TEST (TessivarLoggerRetention, MissingFolderDeletesNothing)
{
    TempFolder tmp;
    EXPECT_EQ (TessivarLogger::deleteExpiredFiles (tmp.dir.getChildFile ("none"), juce::File(), juce::Time::currentTimeMillis()), 0);
}

// Workers rotate the same folder at once: a name listed but gone before its
// turn (here a link to nothing) is neither counted nor touched.
TEST (TessivarLoggerRetention, ANameGoneSinceTheListingIsNotCounted)
{
    TempFolder tmp;
    const auto gone = tmp.dir.getChildFile ("gone.log");
    ASSERT_EQ (::symlink (tmp.dir.getChildFile ("nothing-here.log").getFullPathName().toRawUTF8(),
                          gone.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (TessivarLogger::deleteExpiredFiles (tmp.dir, juce::File(), juce::Time::currentTimeMillis()), 0);
}

//==============================================================================
TEST (TessivarLoggerCrashName, PublishFillsTheSpareHalfThenFlips)
{
    tes::crashlog::publish ("Tessivar_2025-03-01_14-03-07.log");
    // The low bit selects the half in use. It is read here rather than assumed, because earlier
    // publishes in the same process may have left it at either value.
    const int firstHalf = tes::crashlog::currentA.load() & 1;
    EXPECT_STREQ (tes::crashlog::currentName(), "Tessivar_2025-03-01_14-03-07.log");

    const std::string longName (300, 'n');
    tes::crashlog::publish (longName.c_str());

    EXPECT_EQ (tes::crashlog::currentA.load() & 1, firstHalf ^ 1);
    // A name of 300 characters is cut to 159, and the result is still a terminated string.
    EXPECT_EQ (std::string (tes::crashlog::currentName()), std::string (159, 'n'));
    // The half a reader may still be looking at is left intact.
    EXPECT_STREQ (tes::crashlog::bufferA[firstHalf], "Tessivar_2025-03-01_14-03-07.log");
}
