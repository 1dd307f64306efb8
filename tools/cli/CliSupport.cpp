/*
 * Common ground for the commands: taking options from the argument list, reporting errors,
 * noticing interrupts, drawing progress and keeping a scratch folder. The option helpers share one
 * error text, and those for numbers do nothing once it is set, so a command can call several and
 * check once. takeWorkerAndPaths treats what remains in the list as paths, so it has to come after
 * the other options are taken. An interrupt only sets a flag, which running code must poll.
 * Scratch folders carry the process id in their name, which lets a later run remove those of
 * killed ones.
 */
#include "cli/CliSupport.h"

#include "cli/Commands.h"
#include "coordinator/PluginFileFinder.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tes::cli
{
namespace
{
std::atomic<bool> interruptedFlag { false };

void onInterrupt (int)
{
    // Only an atomic store, because very little else may be done inside a signal handler.
    interruptedFlag.store (true);
}

int terminalWidth()
{
    winsize ws {};
    // Asks about stderr, where the bar is drawn. A width of 20 or less, including the 0 some
    // terminals report, falls back to 80.
    if (::ioctl (STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20)
        return ws.ws_col;
    return 80;
}
} // namespace

bool takeFlag (juce::StringArray& args, const juce::String& name)
{
    const int i = args.indexOf (name);
    if (i < 0)
        return false;
    // Removes the first occurrence only; a repeated flag stays in the list.
    args.remove (i);
    return true;
}

bool takeRepeated (juce::StringArray& args, const juce::String& name, juce::StringArray& values, juce::String& error)
{
    juce::String v;
    while (takeOption (args, name, v, error))
        values.add (v);
    // Values taken before an error stay in the list, so callers must look at the result.
    return error.isEmpty();
}

std::optional<int> parseInt (const juce::String& text, int minimum, int maximum)
{
    const auto t = text.trim();
    // Nine digits are at most 999999999, so the conversion cannot overflow an int. Signs are
    // refused, so negative numbers do not parse.
    if (t.isEmpty() || t.length() > 9 || ! t.containsOnly ("0123456789"))
        return std::nullopt;
    const int v = t.getIntValue();
    if (v < minimum || v > maximum)
        return std::nullopt;
    return v;
}

std::optional<double> parseNumber (const juce::String& text, double minimum, double maximum)
{
    const auto t = text.trim();
    // Keeps out spellings that strtod would accept, such as "inf", "nan" and "0x10".
    if (t.isEmpty() || ! t.containsOnly ("0123456789.-+eE") || ! t.containsAnyOf ("0123456789"))
        return std::nullopt;
    char* end = nullptr;
    const auto s = t.toStdString();
    const double v = std::strtod (s.c_str(), &end);
    // Text left over, as in "1-2", is refused, and so is "1e999", which overflows to infinity.
    if (end == nullptr || *end != 0 || ! std::isfinite (v) || v < minimum || v > maximum)
        return std::nullopt;
    return v;
}

void takeNumber (juce::StringArray& args, const char* name, double minimum, double maximum, double& out,
                 juce::String& error, const char* takes)
{
    juce::String value;
    // When the option is absent, out is not touched, so the caller's initial value serves as the
    // default.
    if (error.isNotEmpty() || ! takeOption (args, name, value, error))
        return;
    if (auto v = parseNumber (value, minimum, maximum))
        out = *v;
    else
        error = juce::String (name) + " takes " + (takes != nullptr ? juce::String (takes)
                                                                     : "a number from " + juce::String (minimum) + " to " + juce::String (maximum));
}

void takeWhole (juce::StringArray& args, const char* name, int minimum, int maximum, int& out,
                juce::String& error, const char* takes)
{
    juce::String value;
    if (error.isNotEmpty() || ! takeOption (args, name, value, error))
        return;
    if (auto v = parseInt (value, minimum, maximum))
        out = *v;
    else
        error = juce::String (name) + " takes " + (takes != nullptr ? juce::String (takes)
                                                                     : "a whole number from " + juce::String (minimum) + " to " + juce::String (maximum));
}

juce::File pathArgument (const juce::String& text)
{
    // An absolute path comes back unchanged; a relative one is resolved against the current
    // folder.
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

int usageError (const char* command, const juce::String& error, const char* usage)
{
    std::fprintf (stderr, "tessivar-sbx %s: %s\n\n%s", command, error.toRawUTF8(), usage);
    return exitUsage;
}

int failWith (const char* command, int code, const juce::String& message)
{
    // Output already printed should appear before the message when both streams go to the same
    // place.
    std::fflush (stdout);
    std::fprintf (stderr, "tessivar-sbx %s: %s\n", command, message.toRawUTF8());
    return code;
}

std::optional<juce::File> workerArgument (juce::StringArray& args, juce::String& error)
{
    juce::String value;
    auto worker = defaultWorker();
    if (takeOption (args, "--worker", value, error))
        worker = pathArgument (value);
    if (error.isNotEmpty())
        return std::nullopt;
    return worker;
}

void takeWorkerAndPaths (juce::StringArray& args, juce::File& worker, std::vector<juce::File>& roots, bool& defaultFolders,
                         juce::String& error)
{
    if (error.isEmpty())
        if (const auto w = workerArgument (args, error))
            worker = *w;
    // A leftover that starts with a dash is taken for a mistyped option; a file with such a name
    // can be given as "./-name".
    for (const auto& a : args)
        if (error.isEmpty() && a.startsWith ("-"))
            error = "unknown option \"" + a + "\"";
    if (error.isNotEmpty())
        return;
    for (const auto& a : args)
        roots.push_back (pathArgument (a));
    defaultFolders = roots.empty();
    if (defaultFolders)
        roots = coord::standardPluginFolders();
}

void catchInterrupts()
{
    struct sigaction a {};
    a.sa_handler = &onInterrupt;
    // The flags stay zero, without SA_RESTART, so a blocking call can return with EINTR and its
    // caller gets to see the flag.
    sigemptyset (&a.sa_mask);
    sigaction (SIGINT, &a, nullptr);
    sigaction (SIGTERM, &a, nullptr);
}

bool interrupted() noexcept
{
    return interruptedFlag.load();
}

const std::atomic<bool>& interruptFlag() noexcept
{
    return interruptedFlag;
}

// ---------------------------------------------------------------------------

ProgressBar::ProgressBar (bool wanted)
    : on (wanted && ::isatty (STDERR_FILENO) == 1)
{
}

ProgressBar::~ProgressBar()
{
    clear();
}

void ProgressBar::show (double fraction, const juce::String& label, bool force)
{
    if (! on)
        return;
    const std::lock_guard<std::mutex> lock (mutex);
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most every 50 ms, about 20 times a second; force gets past this, for a last state
    // that must be seen.
    if (! force && drawn && now - last < std::chrono::milliseconds (50))
        return;
    last = now;

    fraction = juce::jlimit (0.0, 1.0, fraction);
    const int width = terminalWidth();
    // A terminal of 80 columns gets a bar of 26, of which 13 are filled at one half.
    const int barWidth = juce::jlimit (10, 40, width / 3);
    const int filled = (int) std::lround (fraction * barWidth);
    // The percentage is rounded down, so 0.999 shows 99% and 100% appears only at the end.
    juce::String line = "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", barWidth - filled)
                        + "] " + juce::String ((int) std::floor (fraction * 100.0)).paddedLeft (' ', 3) + "% " + label;
    // One column stays free: a wrapped line could not be erased, since the carriage return only
    // reaches the start of its last row.
    if (line.length() > width - 1)
        line = line.substring (0, width - 1);
    std::fprintf (stderr, "\r\033[K%s", line.toRawUTF8());
    std::fflush (stderr);
    drawn = true;
}

void ProgressBar::clear()
{
    if (! on)
        return;
    const std::lock_guard<std::mutex> lock (mutex);
    if (drawn)
    {
        std::fprintf (stderr, "\r\033[K");
        std::fflush (stderr);
        // The next show then draws at once, without waiting for the interval.
        drawn = false;
    }
}

// An empty result means go ahead; otherwise it is the exit code, with the message already printed.
// Signals are caught only after both checks have passed.
std::optional<int> readyToStartWorkers (const char* command, const juce::File& worker, const ScratchFolder& scratch)
{
    if (! worker.existsAsFile())
        return failWith (command, exitLaunchFailed, "no worker at " + worker.getFullPathName());
    if (! scratch.valid())
        return failWith (command, exitFileError, "cannot create a scratch folder in $TMPDIR or /tmp");
    catchInterrupts();
    return std::nullopt;
}

// ---------------------------------------------------------------------------

namespace
{
// Folders of runs that were killed (SIGKILL leaves no chance to clean up):
// ours, named after a process that no longer exists.
void sweepDeadRunsScratch (const std::string& tmp)
{
    // One sweep per process is enough, however many scratch folders it makes.
    static std::once_flag once;
    std::call_once (once, [&] {
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (juce::String (tmp)), false, "tessivar-sbx-*-*",
                                                                juce::File::findDirectories))
        {
            const auto name = entry.getFile().getFileName();
            // "tessivar-sbx-4711-a1B2c3" gives 4711.
            const auto pidText = name.fromFirstOccurrenceOf ("tessivar-sbx-", false, false).upToFirstOccurrenceOf ("-", false, false);
            const auto pid = parseInt (pidText, 1, 1 << 30);
            struct stat st {};
            // Only real directories of this user qualify; lstat does not follow a symbolic link,
            // so one is passed over.
            if (! pid || *pid == (int) ::getpid() || ::lstat (entry.getFile().getFullPathName().toRawUTF8(), &st) != 0
                || ! S_ISDIR (st.st_mode) || st.st_uid != ::getuid())
                continue;
            // Deletes only when the process is known to be gone. A pid since given to another
            // process keeps the folder for a later run.
            if (::kill ((pid_t) *pid, 0) != 0 && errno == ESRCH)
                entry.getFile().deleteRecursively();
        }
    });
}
} // namespace

ScratchFolder::ScratchFolder()
{
    const char* tmp = std::getenv ("TMPDIR");
    // A TMPDIR that is unset, empty or relative is ignored.
    const std::string base = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
    sweepDeadRunsScratch (base);
    auto pattern = base + "/tessivar-sbx-" + std::to_string (::getpid()) + "-XXXXXX";
    // mkdtemp fills in the X's and creates the folder for this user alone; on failure dir stays
    // unset, which readyToStartWorkers reports.
    if (::mkdtemp (pattern.data()) != nullptr)
        dir = juce::File (juce::String (pattern));
}

ScratchFolder::~ScratchFolder()
{
    if (valid())
        dir.deleteRecursively();
}

// ---------------------------------------------------------------------------

juce::String formatDuration (double seconds)
{
    if (seconds >= 1.0)
        return juce::String (seconds, 2) + " s";
    if (seconds >= 0.001)
        return juce::String (seconds * 1000.0, 1) + " ms";
    return juce::String ((int) std::lround (seconds * 1e6)) + " us";
}

juce::String formatDb (float linear)
{
    // Written as a negation so that NaN is caught along with zero and negative values, before the
    // logarithm.
    if (! (linear > 0.0f))
        return "-inf dBFS";
    // Full scale, 1.0, is 0 dBFS, and 0.5 gives -6.02.
    return juce::String (20.0 * std::log10 ((double) linear), 2) + " dBFS";
}
} // namespace tes::cli
