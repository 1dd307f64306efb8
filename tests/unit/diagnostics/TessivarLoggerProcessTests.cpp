// The logger singleton writes under HOME, so it is exercised in a child copy of
// this test binary with a private HOME: TessivarLoggerChild.Run is the child's
// body and does nothing in an ordinary run.

#include "diagnostics/CrashLogName.h"
#include "diagnostics/TessivarLogger.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace
{
constexpr const char* kScenarioVar = "TES_LOGGER_CHILD";
// With stamp and number a line is about 1026 bytes, so the run writes some 3.6 MB. At a part size
// of 1 MB that is more than two parts can hold, which forces the first one to be deleted.
constexpr int kSteadyLines = 3500;
// The child writes this text and the parent compares against it. Both are the same binary, so the
// two sides agree.
const std::string kPayload (1000, 'x');
constexpr int kProducers = 8;
constexpr int kLinesPerProducer = 500;
const std::string kShortPayload (100, 'y');

// Lies in the private HOME but outside the log folder, so it never mixes with the files under
// test.
juce::File childResultFile (const juce::File& home) { return home.getChildFile ("child-result.txt"); }

// Waits until the writer has nothing left: the current part stops changing.
void waitForQuiet (TessivarLogger& logger)
{
    using namespace std::chrono;
    const auto start = steady_clock::now();
    juce::String lastName;
    // No file has this size, so the first look cannot count as unchanged.
    juce::int64 lastSize = -1;
    int stable = 0;

    while (steady_clock::now() - start < seconds (20))
    {
        std::this_thread::sleep_for (milliseconds (100));
        const auto f = logger.getCurrentFile();
        const auto size = f.getSize();

        // Counts looks in a row with the same path and size. A change of path counts as activity
        // too, since a roll starts a new file that may happen to have the same size.
        stable = (f.getFullPathName() == lastName && size == lastSize) ? stable + 1 : 0;
        lastName = f.getFullPathName();
        lastSize = size;

        // Three unchanged looks about 100 ms apart are needed, and at least half a second overall.
        // After 20 s the loop gives up without an error, and the parent's checks then judge what
        // was written.
        if (stable >= 3 && steady_clock::now() - start > milliseconds (500))
            return;
    }
}
} // namespace

TEST (TessivarLoggerChild, Run)
{
    const char* scenarioValue = std::getenv (kScenarioVar);
    // Without the variable this is an ordinary run, and the logger must not be created under the
    // user's real HOME.
    if (scenarioValue == nullptr)
        GTEST_SKIP() << "child-process body of the TessivarLoggerProcess tests";

    const std::string scenario (scenarioValue);
    // HOME is already the private folder at this point, because the parent sets it in the
    // environment the process starts with.
    auto& logger = TessivarLogger::getInstance();

    if (scenario == "steady")
    {
        for (int i = 0; i < kSteadyLines; ++i)
        {
            logger.log ("line " + juce::String (i) + " " + kPayload);
            // A short pause after each 32 lines, about 33 KB, gives the writer time to work
            // between bursts.
            if (i % 32 == 31)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }
    else if (scenario == "threads")
    {
        std::vector<std::thread> producers;
        // Each thread numbers its own lines from 0. The parent checks the order within a thread,
        // as the order between threads is open.
        for (int t = 0; t < kProducers; ++t)
            producers.emplace_back ([&logger, t]
            {
                for (int i = 0; i < kLinesPerProducer; ++i)
                    logger.log ("t" + juce::String (t) + " n" + juce::String (i) + " " + kShortPayload);
            });
        for (auto& p : producers)
            p.join();
    }
    else
    {
        // The parent expects these two lines word for word, so a change here has to be made there
        // as well.
        logger.log ("[DevFlags] none (test)");
        // The literal is split before the "e" because e is a hex digit and would otherwise be read
        // as part of the escape \x9f.
        logger.log (juce::String::fromUTF8 ("utf8: Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93"));
    }

    // Has to come before the result is written: while lines are pending, a roll could still change
    // the current name.
    waitForQuiet (logger);

    std::ofstream result (childResultFile (juce::File (juce::String::fromUTF8 (std::getenv ("HOME")))).getFullPathName().toStdString());
    result << "enabled=" << (logger.isEnabled() ? 1 : 0) << "\n"
           << "name=" << tes::crashlog::currentName() << "\n";
}

//==============================================================================
namespace
{
// Gives each test an empty HOME. A test may first place files in the log folder, then runs the
// child to its end with runChild, and afterwards judges what the child left on disk.
class TessivarLoggerProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The random part keeps test processes that run side by side out of each other's folders.
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("tes-logger-home-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE (home.createDirectory());
        // The folder the child's logger uses under this HOME. Making it beforehand lets a test put
        // old files or obstacles there.
        logs = home.getChildFile (".config").getChildFile ("Tessivar").getChildFile ("Logs");
        ASSERT_TRUE (logs.createDirectory());
    }

    void TearDown() override { home.deleteRecursively(); }

    // Runs this binary's child body; the exit status, or -1 when it hung.
    int runChild (const std::string& scenario, const std::vector<std::string>& extraEnv = {})
    {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string kv (*e);
            const auto name = kv.substr (0, kv.find ('='));
            // HOME and the scenario are set anew below, and XDG_CONFIG_HOME could lead the child
            // away from the private folder. TES_ variables could change the logger's settings and
            // GTEST_ ones the child's test selection.
            if (name == "HOME" || name == "XDG_CONFIG_HOME" || name == kScenarioVar
                || name.rfind ("TES_", 0) == 0 || name.rfind ("GTEST_", 0) == 0)
                continue;
            env.push_back (kv);
        }
        env.push_back ("HOME=" + home.getFullPathName().toStdString());
        env.push_back (std::string (kScenarioVar) + "=" + scenario);
        // Added after the filter, which is how a TES_ variable such as TES_LOG_ROLL_MB reaches the
        // child on purpose.
        env.insert (env.end(), extraEnv.begin(), extraEnv.end());

        std::vector<char*> envp;
        // The pointers lead into the strings of env, so env must not change from here until the
        // spawn.
        for (auto& kv : env)
            envp.push_back (kv.data());
        envp.push_back (nullptr);

        // /proc/self/exe starts the same binary wherever it lies. The filter limits the child to
        // its body, so it does not run the tests that spawn children.
        std::string exe = "/proc/self/exe", arg0 = "tes_unit_tests", filter = "--gtest_filter=TessivarLoggerChild.Run";
        char* argv[] = { arg0.data(), filter.data(), nullptr };

        const auto output = home.getChildFile ("child-output.txt").getFullPathName().toStdString();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The order counts: stdout goes to the file first, then stderr is made a copy of it, so
        // both end up in one file.
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        pid_t pid = 0;
        const int rc = posix_spawn (&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy (&actions);
        if (rc != 0)
            return -2;

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (90);
        int status = 0;
        // With WNOHANG a result of 0 means the child is still running.
        while (waitpid (pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                kill (pid, SIGKILL);
                // Collects the killed child, which would otherwise stay behind as a zombie.
                waitpid (pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        // Death by a signal gives 128 plus its number, as in a shell: signal 11 becomes 139.
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    juce::String childOutput() const { return home.getChildFile ("child-output.txt").loadFileAsString(); }

    // "enabled" and "name" as the child saw them at its end.
    std::pair<bool, std::string> childResult() const
    {
        juce::StringArray lines;
        childResultFile (home).readLines (lines);
        // An index past the end of a StringArray gives an empty string, so a missing result file
        // reads as disabled and without a name.
        return { lines[0] == "enabled=1", lines[1].fromFirstOccurrenceOf ("name=", false, false).toStdString() };
    }

    std::vector<juce::File> partsOnDisk() const
    {
        // Folders are left out even if their name fits, which the test with folders in the way
        // relies on. The time in the names makes the sorted order the order of time.
        auto found = logs.findChildFiles (juce::File::findFiles, false, "Tessivar_*.log");
        found.sort();
        return { found.begin(), found.end() };
    }

    void makeAged (const juce::String& name, double days) const
    {
        const auto f = logs.getChildFile (name);
        ASSERT_TRUE (f.replaceWithText ("old"));
        // The time is set after the text is written, as writing would make the file new again.
        const auto ms = juce::Time::currentTimeMillis() - (juce::int64) (days * 86400.0 * 1000.0);
        ASSERT_TRUE (f.setLastModificationTime (juce::Time (ms)));
    }

    // Splits at LF alone, so a CR would stay in the line and fail the patterns. A final LF adds no
    // empty line.
    static std::vector<std::string> linesOf (const juce::File& f)
    {
        juce::MemoryBlock mb;
        f.loadFileAsData (mb);
        const auto text = mb.toString().toStdString();
        std::vector<std::string> lines;
        std::size_t pos = 0;
        while (pos < text.size())
        {
            auto end = text.find ('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back (text.substr (pos, end - pos));
            pos = end + 1;
        }
        return lines;
    }

    juce::File home, logs;
};

const std::string kStampRe = R"(\[\d\d:\d\d:\d\d\.\d{3}\] )";

// The number of a stamped "line N xxx..." line of the steady run, else -1.
int payloadNumber (const std::string& line)
{
    static const std::regex stamp (kStampRe);
    // The length of one stamp such as "[12:34:56.789] ": brackets, 12 characters of time and the
    // space.
    constexpr std::size_t stampLength = 15;
    if (line.size() < stampLength || ! std::regex_match (line.substr (0, stampLength), stamp))
        return -1;

    const auto body = line.substr (stampLength);
    if (body.rfind ("line ", 0) != 0)
        return -1;
    const auto space = body.find (' ', 5);
    if (space == std::string::npos || space == 5 || body.compare (space + 1, std::string::npos, kPayload) != 0)
        return -1;
    const auto digits = body.substr (5, space - 5);
    if (digits.find_first_not_of ("0123456789") != std::string::npos)
        return -1;
    return std::stoi (digits);
}
} // namespace

TEST_F (TessivarLoggerProcess, StartUpWritesTheFirstPartAndAppliesRetention)
{
    // Two files are past the 14 days with an ending that retention deletes, which makes the "2
    // file(s)" of the note. shot.png is as old but of another kind, and recent.txt is too young.
    makeAged ("old.log", 30);
    makeAged ("crash_worker_1.dmp", 15);
    makeAged ("shot.png", 30);
    makeAged ("recent.txt", 1);

    ASSERT_EQ (runChild ("plain"), 0) << childOutput();

    EXPECT_FALSE (logs.getChildFile ("old.log").exists());
    EXPECT_FALSE (logs.getChildFile ("crash_worker_1.dmp").exists());
    EXPECT_TRUE (logs.getChildFile ("shot.png").exists());
    EXPECT_TRUE (logs.getChildFile ("recent.txt").exists());

    const auto files = partsOnDisk();
    ASSERT_EQ (files.size(), 1u);
    const auto part = files[0];
    EXPECT_TRUE (std::regex_match (part.getFileName().toStdString(),
                                   std::regex (R"(Tessivar_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")));

    const auto [enabled, name] = childResult();
    EXPECT_TRUE (enabled);
    EXPECT_EQ (name, part.getFileName().toStdString());

    juce::MemoryBlock mb;
    part.loadFileAsData (mb);
    const auto text = mb.toString().toStdString();

    // The retention note is a whole line of its own, CR LF ended, wherever it fell.
    const std::string note = "[Logger] rotation: deleted 2 file(s) past retention (14 days)\r\n";
    const auto at = text.find (note);
    ASSERT_NE (at, std::string::npos) << text;
    EXPECT_TRUE (at == 0 || text[at - 1] == '\n');

    // The note may land between different lines from run to run. With it taken out, the remaining
    // text is fixed and can be matched from start to end.
    auto rest = text;
    rest.erase (at, note.size());
    // The path goes in with its special characters escaped, so a dot in it matches only a dot.
    // These lines end in a bare LF, unlike the note.
    const std::regex expected (kStampRe + "=== Tessivar started ===\n"
                               + kStampRe + "Log file: " + std::regex_replace (part.getFullPathName().toStdString(), std::regex (R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\n"
                               + kStampRe + R"(\[DevFlags\] none \(test\)\n)"
                               + kStampRe + "utf8: Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93\n");
    EXPECT_TRUE (std::regex_match (rest, expected)) << rest;
}

TEST_F (TessivarLoggerProcess, SteadyOutputKeepsTwoPartsWithHeaders)
{
    ASSERT_EQ (runChild ("steady", { "TES_LOG_ROLL_MB=1" }), 0) << childOutput();

    const auto files = partsOnDisk();
    ASSERT_EQ (files.size(), 2u);

    const std::regex header (kStampRe + R"(=== Tessivar log, part (\d+) - continued from (\S+) \(this run began in (\S+)\) ===)");
    const std::regex none (kStampRe + R"(\[Logger\] carried from the run's first part: none \(this process wrote no launch line\))");
    const std::regex handOver (kStampRe + R"(\[Logger\] the log goes on in (\S+))");

    // What one file says about itself: its number, the names in its header, its first and last
    // payload number, and the name its hand-over line gives. -1 means no payload line yet.
    struct Part { int number = 0; std::string previous, first; int firstLine = -1, lastLine = -1; std::string next; };
    std::vector<Part> seen;

    for (const auto& f : files)
    {
        const auto lines = linesOf (f);
        // Header, carried note and at least one line more.
        ASSERT_GE (lines.size(), 3u);
        Part p;

        std::smatch m;
        ASSERT_TRUE (std::regex_match (lines[0], m, header)) << lines[0];
        p.number = std::stoi (m[1].str());
        p.previous = m[2].str();
        p.first = m[3].str();
        EXPECT_TRUE (std::regex_match (lines[1], none)) << lines[1];

        // The first two lines were matched above; from here on there are payload lines and
        // possibly the hand-over.
        for (std::size_t i = 2; i < lines.size(); ++i)
        {
            if (std::regex_match (lines[i], m, handOver))
            {
                EXPECT_EQ (i, lines.size() - 1) << "hand-over line is the last one";
                p.next = m[1].str();
                continue;
            }
            // Whole lines only, in order: a part ends at a batch boundary.
            const int n = payloadNumber (lines[i]);
            ASSERT_GE (n, 0) << f.getFileName() << " line " << i;
            if (p.firstLine < 0)
                p.firstLine = n;
            else
                EXPECT_EQ (n, p.lastLine + 1);
            p.lastLine = n;
        }
        seen.push_back (p);
    }

    // File names sort by time, so the older part comes first.
    const auto& older = seen[0];
    const auto& newer = seen[1];
    const auto olderName = files[0].getFileName().toStdString();
    const auto newerName = files[1].getFileName().toStdString();

    // Two parts are kept and the run fills more, so the older survivor cannot be part 1.
    EXPECT_GE (older.number, 2);
    EXPECT_EQ (newer.number, older.number + 1);
    EXPECT_EQ (newer.previous, olderName);
    EXPECT_EQ (older.next, newerName);
    // The newest part has not been left, so it holds no hand-over line.
    EXPECT_TRUE (newer.next.empty());

    // The first part is gone, but both headers still name it.
    EXPECT_EQ (older.first, newer.first);
    EXPECT_NE (older.first, olderName);
    EXPECT_FALSE (logs.getChildFile (older.first).exists());
    // Only when the older survivor is part 2 are its predecessor and the first part the same file.
    if (older.number == 2)
    {
        EXPECT_EQ (older.previous, older.first);
    }

    // Nothing may be lost or written twice where one part ends and the next begins.
    EXPECT_EQ (newer.firstLine, older.lastLine + 1);
    // The run's last line, number 3499, must have reached the disk before the child ended.
    EXPECT_EQ (newer.lastLine, kSteadyLines - 1);
    // A part is left only after it has passed the size.
    EXPECT_GE (files[0].getSize(), 1048576);

    const auto [enabled, name] = childResult();
    EXPECT_TRUE (enabled);
    EXPECT_EQ (name, newerName);
}

TEST_F (TessivarLoggerProcess, FolderInTheWayLeavesTheLogDisabled)
{
    // Folders carrying the base names of the next half minute block every start.
    const auto now = juce::Time::currentTimeMillis();
    // 33 folders, one for each second from 2 s ago to 30 s ahead, so that the child finds its name
    // taken whichever of these seconds it starts in.
    for (int s = -2; s <= 30; ++s)
        ASSERT_TRUE (logs.getChildFile ("Tessivar_" + juce::Time (now + s * 1000).formatted ("%Y-%m-%d_%H-%M-%S") + ".log").createDirectory());
    makeAged ("old.log", 20);

    ASSERT_EQ (runChild ("plain"), 0) << childOutput();

    // The folders match the name pattern, but partsOnDisk looks for files, so an empty list means
    // that no log was written.
    EXPECT_TRUE (partsOnDisk().empty());
    const auto [enabled, name] = childResult();
    EXPECT_FALSE (enabled);
    EXPECT_EQ (name, "");
    // Retention runs regardless.
    EXPECT_FALSE (logs.getChildFile ("old.log").exists());
}

TEST_F (TessivarLoggerProcess, LinesFromManyThreadsArriveWholeAndInOrder)
{
    ASSERT_EQ (runChild ("threads"), 0) << childOutput();

    const auto files = partsOnDisk();
    // 4000 lines of roughly 124 bytes make half a megabyte, which is expected to stay in one part.
    ASSERT_EQ (files.size(), 1u);

    const std::regex line (kStampRe + "t(\\d+) n(\\d+) " + kShortPayload);
    // For each thread the number its next line must carry. Lines of different threads may
    // alternate freely.
    std::vector<int> next (kProducers, 0);
    int others = 0;

    for (const auto& l : linesOf (files[0]))
    {
        std::smatch m;
        if (! std::regex_match (l, m, line))
        {
            ++others; // the two start-up lines
            continue;
        }
        const int t = std::stoi (m[1].str());
        // Stops the test before a wrong thread number could index past the end of next.
        ASSERT_LT (t, kProducers);
        EXPECT_EQ (std::stoi (m[2].str()), next[(std::size_t) t]) << "thread " << t;
        // Goes on from the number found, not the one expected, so a single gap is reported once
        // and not again for each later line.
        next[(std::size_t) t] = std::stoi (m[2].str()) + 1;
    }

    EXPECT_EQ (others, 2);
    // Lines missing at a thread's end leave no gap to notice, so the final count is compared too.
    for (int t = 0; t < kProducers; ++t)
        EXPECT_EQ (next[(std::size_t) t], kLinesPerProducer) << "thread " << t;
}
