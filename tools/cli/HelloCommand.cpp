// tessivar-sbx hello: one worker's whole life in the orderly way.

#include "cli/Commands.h"
#include "coordinator/WorkerProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace tes::cli
{
namespace
{
// Takes one worker through launch, handshake, timed pings, Goodbye, pipe close and exit, and
// prints a report line or more for each step. Failures that leave nothing to go on with return at
// once, while mismatches are gathered in ok, so that the rest of the report still appears before
// the run ends with status 1. The log folder is recorded before the launch and again after the
// wait for the exit; comparing the two shows which files changed meanwhile.
constexpr const char* kUsage =
    "usage: tessivar-sbx hello [--worker PATH] [--pings N] [--timeout MS]\n"
    "\n"
    "Launches a worker, completes the handshake, pings it, says Goodbye, closes the\n"
    "pipe and waits for the worker to end. Prints the Hello fields, the ping round\n"
    "trip times, the worker's exit status, the lines it logged, and the files it\n"
    "wrote in its log folder (~/.config/Tessivar/Logs; HOME decides where that is).\n"
    "\n"
    "options:\n"
    "  --worker PATH   the worker binary (default: TessivarPluginHost next to this\n"
    "                  program, else the one it was built with)\n"
    "  --pings N       how many pings to time (default 10, at least 1)\n"
    "  --timeout MS    how long to wait for each answer and for the exit (default 10000)\n"
    "\n"
    "exit status:\n"
    "  0  handshake, pings and an exit with status 0 all went as they should\n"
    "  1  the worker started but misbehaved: no Hello, a bad seal, a missing Pong,\n"
    "     no exit in time or a non-zero exit\n"
    "  2  bad usage\n"
    "  3  the worker could not be started\n";

using Clock = std::chrono::steady_clock;

// Enough to notice that a log file changed without reading it.
struct FileMark
{
    juce::int64 size = 0;
    juce::Time modified;
};

// Looks at the folder itself, not its subfolders, so the bare file name is a unique key. A folder
// that doesn't exist yet gives an empty map, and files found later then count as new.
std::map<juce::String, FileMark> snapshot (const juce::File& dir)
{
    std::map<juce::String, FileMark> marks;
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, false))
        marks[f.getFileName()] = { f.getSize(), f.getLastModificationTime() };
    return marks;
}

// Digits only, so "-5", "+3" and "1.5" are refused as well as empty text. out is written before
// the minimum is checked: "0" with a minimum of 1 stores 0 and returns false, so out counts only
// when the result is true.
bool parseInt (const juce::String& text, int minimum, int& out)
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return false;
    out = text.getIntValue();
    return out >= minimum;
}

// For faults after a successful launch. It prints to stdout, where the rest of the report goes;
// usage errors and a missing worker go to stderr.
int fail (const char* what, const juce::String& detail)
{
    std::printf ("FAILED: %s%s%s\n", what, detail.isEmpty() ? "" : ": ", detail.toRawUTF8());
    return exitWorkerFault;
}

int runHello (const juce::StringArray& given)
{
    auto args = given;
    juce::String value, error;

    auto worker = defaultWorker();
    int pings = 10, timeoutMs = 10000;

    // getChildFile returns an absolute path unchanged and resolves a relative one against the
    // current folder.
    if (takeOption (args, "--worker", value, error))
        worker = juce::File::getCurrentWorkingDirectory().getChildFile (value);
    // takeOption is false when the option is absent, so the parse is skipped and the default
    // stays. Testing error first keeps the earliest message.
    if (error.isEmpty() && takeOption (args, "--pings", value, error) && ! parseInt (value, 1, pings))
        error = "--pings takes a whole number of 1 or more";
    if (error.isEmpty() && takeOption (args, "--timeout", value, error) && ! parseInt (value, 1, timeoutMs))
        error = "--timeout takes a whole number of milliseconds";
    if (error.isEmpty() && ! args.isEmpty())
        error = "unexpected argument \"" + args[0] + "\"";
    if (error.isNotEmpty())
    {
        std::fprintf (stderr, "tessivar-sbx hello: %s\n\n%s", error.toRawUTF8(), kUsage);
        return exitUsage;
    }

    if (! worker.existsAsFile())
    {
        std::fprintf (stderr, "tessivar-sbx hello: no worker at %s\n", worker.getFullPathName().toRawUTF8());
        return exitLaunchFailed;
    }

    const auto logDir = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("Tessivar")
                            .getChildFile ("Logs");
    // Must come before the launch, or what the worker logs at its start would already be in the
    // baseline and go unreported.
    const auto before = snapshot (logDir);

    coord::LaunchOptions options;
    options.executable = worker;

    coord::WorkerProcess w;
    std::printf ("worker:    %s\n", worker.getFullPathName().toRawUTF8());
    if (! w.launch (options))
    {
        std::printf ("FAILED: launch: %s\n", w.lastError().toRawUTF8());
        return exitLaunchFailed;
    }
    std::printf ("launched:  pid %d, pipe %s\n", (int) w.pid(), w.pipeName().toRawUTF8());

    const auto hello = w.handshake (timeoutMs);
    if (! hello)
        return fail ("handshake", w.lastError());

    std::printf ("Hello:     process id %d (%s), pipe name \"%s\" (%s), short seal %s, version %d\n",
                 hello->processId, hello->processId == (int) w.pid() ? "matches" : "DIFFERS",
                 hello->pipeName.toRawUTF8(), hello->pipeName == w.pipeName() ? "matches" : "DIFFERS",
                 hello->sealValid() ? "valid" : (hello->sealPresent ? "INVALID" : "MISSING"), hello->sealVersion);
    // A wrong field here doesn't end the run: the pings still follow, but the final status can no
    // longer be 0.
    bool ok = hello->processId == (int) w.pid() && hello->pipeName == w.pipeName() && hello->sealValid();

    std::vector<double> rtts;
    for (int i = 0; i < pings; ++i)
    {
        // One ping is in flight at a time, so the Pong waited for answers the ping just sent. The
        // steady clock keeps changes of the system time out of the measurement.
        const auto t0 = Clock::now();
        if (! w.send (coord::encodePing()) || ! w.waitFor (coord::MsgType::Pong, timeoutMs))
            return fail ("ping", "no Pong for ping " + juce::String (i + 1));
        rtts.push_back (std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
    }
    // Sorting a copy leaves rtts in sending order, so its front is still the first ping. The
    // median is the upper middle one: index 5 of 10. front, back and the index need at least one
    // entry, which the minimum of 1 for --pings ensures.
    auto sorted = rtts;
    std::sort (sorted.begin(), sorted.end());
    std::printf ("ping:      round trip %.0f us first; over %d: min %.0f us, median %.0f us, max %.0f us\n",
                 rtts.front(), pings, sorted.front(), sorted[sorted.size() / 2], sorted.back());

    if (! w.send (coord::encodeGoodbye()))
        return fail ("goodbye", "could not send");
    // The acknowledgement is recognised by the text of a log line, so this string must match the
    // worker's wording. Without it the run goes on after the timeout but ends as failed.
    const bool goodbyeSeen = w.waitForLog ("coordinator said goodbye", timeoutMs).has_value();
    std::printf ("goodbye:   sent%s\n", goodbyeSeen ? ", acknowledged in the worker's log" : ", NOT acknowledged");
    ok = ok && goodbyeSeen;

    w.closePipe();
    const auto closedAt = Clock::now();
    std::printf ("closed:    the pipe\n");

    const auto st = w.waitForExit (timeoutMs);
    const auto exitMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - closedAt).count();
    if (st)
        std::printf ("exit:      %s, %lld ms after the close\n", st->describe().toRawUTF8(), (long long) exitMs);
    else
        std::printf ("exit:      still running %lld ms after the close (it is killed now)\n", (long long) exitMs);
    // st is tested before it is used, because it is empty when the worker was still running at the
    // timeout.
    ok = ok && st && st->exitedWith (0);

    const auto lines = w.logs();
    std::printf ("worker log lines sent home: %d\n", (int) lines.size());
    for (const auto& l : lines)
        std::printf ("  %s\n", l.toRawUTF8());

    std::printf ("log files written in %s:\n", logDir.getFullPathName().toRawUTF8());
    int written = 0;
    // A file that is new, or whose size or time differs, is listed with its whole size, not its
    // growth: one that went from 1200 to 1500 bytes shows 1500 and "appended". Files that vanished
    // are not mentioned.
    for (const auto& [name, mark] : snapshot (logDir))
    {
        const auto old = before.find (name);
        if (old != before.end() && old->second.size == mark.size && old->second.modified == mark.modified)
            continue;
        std::printf ("  %s (%lld bytes%s)\n", name.toRawUTF8(), (long long) mark.size,
                     old == before.end() ? ", new" : ", appended");
        ++written;
    }
    if (written == 0)
        std::printf ("  (none)\n");

    std::printf ("%s\n", ok ? "OK" : "FAILED: see above");
    return ok ? exitOk : exitWorkerFault;
}
} // namespace

const Command helloCommand { "hello", "launch a worker, handshake, ping, Goodbye, close; print what happened", kUsage,
                             &runHello };
} // namespace tes::cli
