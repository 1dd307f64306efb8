// tessivar-sbx validate: every check of every plugin in a worker of its own,
// several plugins at a time, so that a crash or a hang is a failed check
// with its crash report, never a dead validator.

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/ValidateChecks.h"
#include "cli/WorkerLogs.h"
#include "coordinator/PluginFileFinder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tes::cli
{
namespace
{
// Turns the command line into a request, finds the plugin files, and works in two passes over a
// pool of threads. The first pass loads each file in a worker to learn its types; the second runs
// the checks of one type per job. Results go into slots sized beforehand, so the threads share
// only atomic counters, the progress bar and the interrupt state. When both passes have joined,
// the slots are flattened in file and type order, and the same list feeds the printed table or
// JSON, the JUnit report and the exit status.
constexpr const char* kName = "validate";

// Plain text that nothing derives from the code: the ranges and defaults quoted here are set again
// in ValidateRequest and parseValidate, so a change to one needs the other. The exit status part
// is joined on at compile time, which works only while the macro is a string literal.
constexpr const char* kUsage =
    "usage: tessivar-sbx validate [OPTIONS] [PATH ...]\n"
    "\n"
    "Checks plugins: every check of every plugin type runs in a fresh worker, so a\n"
    "plugin that crashes or hangs fails that check (with its crash report) and the\n"
    "validation goes on. PATH: plugin files or folders (searched like scan); none:\n"
    "the standard plugin folders. Several plugins are checked at a time.\n"
    "\n"
    "checks (level 1: load, process; level 2 adds the rest; level 3 more sizes and\n"
    "every parameter):\n"
    "  load        scan and load agree on the description\n"
    "  process     silence, noise and an impulse: no NaN, inf or denormals; an\n"
    "              effect's output depends on its input\n"
    "  prepare     44.1, 48, 96 and 192 kHz with blocks 1, 64, 512, 4096 and 333\n"
    "              (level 3: also 32 and 1024)\n"
    "  state       GetState, SetState, GetState byte-exact; the same output after\n"
    "              the restore as before\n"
    "  parameters  every parameter (level 2: the first 128) at 0, 1 and random values\n"
    "              while processing, read back with GetParameter\n"
    "  programs    each program selected while processing\n"
    "  reset       ResetPlugin and ResetToDefaults while processing\n"
    "  latency     the reported latency against the peak of an impulse's response\n"
    "  midi        instruments: sound while notes are held, silence (-90 dBFS over\n"
    "              100 ms) within 5 s of the release\n"
    "  editor      the editor opened, left open for half a second and closed; the\n"
    "              worker still answers (skipped without an X display or an editor)\n"
    "\n"
    "options:\n"
    "  --level N        1, 2 (default) or 3\n"
    "  --jobs N         plugins at a time (default: the number of cores)\n"
    "  --timeout SEC    how long one plugin may take for all its checks (default\n"
    "                   300); one answer of a worker may take at most a third of\n"
    "                   it; checks left when the time is up fail\n"
    "  --json           print JSON: {\"plugins\": [{name, file, format, type,\n"
    "                   status, seconds, checks: [{name, status, reason,\n"
    "                   crashReport, logs, seconds}]}], \"summary\": {...}}\n"
    "  --junit FILE     also write a JUnit XML report (one testsuite per plugin)\n"
    "  --no-progress    no progress bar (drawn only when stderr is a terminal)\n"
    "  --keep-logs      keep every worker's log files (by default only those of\n"
    "                   failed checks stay; the report says where)\n"
    "  --worker PATH    the worker binary\n"
    "\n"
    "exit status: 0 when every plugin passed every check it ran (skips are no\n"
    "failures), 1 when a check failed, else as below.\n"
    "\n" TES_CLI_EXIT_STATUS_HELP;

// The parsed options. It is filled once by parseValidate and then only read, which is why all
// threads can share it by const reference.
struct ValidateRequest
{
    int level = 2;
    // hardware_concurrency may return 0 when the count is unknown; the max keeps the default at
    // one job or more.
    int jobs = (int) std::max (1u, std::thread::hardware_concurrency());
    double timeoutSeconds = 300.0;
    bool json = false, noProgress = false, keepLogs = false;
    juce::File junit, worker;
    std::vector<juce::File> roots;
    // Set when the roots are the standard folders and not paths the user named. validate reads it
    // twice: for the file search, and to decide whether files the search skipped affect the exit
    // status.
    bool defaultFolders = false;
};

// The outcome of one plugin type, or of a whole file that could not be described. In the second
// case problem is set, checks stays empty and name holds the file name.
struct PluginResult
{
    juce::String name, format, file, problem; // problem: the file could not be described at all
    int typeIndex = 0;
    std::vector<CheckResult> checks;
    double seconds = 0.0;

    // Skipped checks do not count as failures, so a plugin whose checks were all skipped still
    // passes.
    bool failed() const
    {
        if (problem.isNotEmpty())
            return true;
        for (const auto& c : checks)
            if (c.verdict == Verdict::fail)
                return true;
        return false;
    }
};

// Returns nothing when the arguments are unusable, after the message has been given and code set
// to the exit status that validate must return. On success code is left untouched.
std::optional<ValidateRequest> parseValidate (const juce::StringArray& given, int& code)
{
    auto args = given;
    ValidateRequest r;
    juce::String error, junit;
    r.json = takeFlag (args, "--json");
    r.noProgress = takeFlag (args, "--no-progress");
    r.keepLogs = takeFlag (args, "--keep-logs");
    takeWhole (args, "--level", 1, 3, r.level, error, "1, 2 or 3");
    takeWhole (args, "--jobs", 1, 256, r.jobs, error, "a whole number from 1 to 256");
    takeNumber (args, "--timeout", 1.0, 86400.0, r.timeoutSeconds, error, "a number of seconds (at least 1)");
    // Not tried once an earlier option was found wrong, since the command ends with a usage error
    // anyway.
    if (error.isEmpty())
        takeOption (args, "--junit", junit, error);
    // Comes after the options, so that what is left in args can be taken as paths.
    takeWorkerAndPaths (args, r.worker, r.roots, r.defaultFolders, error);
    if (error.isNotEmpty())
    {
        code = usageError (kName, error, kUsage);
        return std::nullopt;
    }
    if (junit.isNotEmpty())
    {
        r.junit = pathArgument (junit);
        // Checked before any plugin is run: the report is written at the very end, and a mistyped
        // folder would otherwise show up only after the whole validation.
        if (! r.junit.getParentDirectory().isDirectory())
        {
            code = failWith (kName, exitFileError, "the report's folder does not exist: " + r.junit.getParentDirectory().getFullPathName());
            return std::nullopt;
        }
    }
    return r;
}

// What one file holds: its types, found by a load in a worker of its own, or
// why it could not be described.
struct FileTypes
{
    std::vector<juce::String> types;
    std::optional<PluginResult> problem;
};

// Fills in what is the same for all types of a file. validateType adds the type index and the
// fields that come from the description; describeFile needs only the time-out.
CheckSubject subjectFor (const ValidateRequest& r, const juce::File& file)
{
    CheckSubject subject;
    subject.target.plugin = file;
    subject.target.worker = r.worker;
    subject.keepLogs = r.keepLogs;
    // One answer may take a third of the plugin's time, but never less than a second. The default
    // of 300 s gives 100 s per answer; --timeout 2 would give 0.67 s and is raised to 1 s.
    subject.target.timeoutSeconds = std::max (1.0, r.timeoutSeconds / 3.0);
    return subject;
}

// The first pass for one file. A load that fails, for example because the plugin crashes or hangs,
// becomes a problem entry with no types, so no checks are scheduled for it and the other files go
// on.
FileTypes describeFile (const ValidateRequest& r, const juce::File& file)
{
    FileTypes found;
    const auto subject = subjectFor (r, file);
    ScratchFolder scratch;
    // Declared after the scratch folder and therefore destroyed before it, so the folder outlives
    // the session that uses it.
    PluginSession s (r.worker, scratch.folder(), subject.target.timeoutMs());
    if (! s.start() || ! s.load (file.getFullPathName(), {}, true))
    {
        PluginResult p;
        p.file = file.getFullPathName();
        p.name = file.getFileName();
        p.problem = s.failure();
        // The log paths are added to the problem text because an undescribed file has no
        // CheckResult to carry them.
        if (const auto logs = s.logFiles(); ! logs.empty())
            p.problem << "; the worker's logs: " << listFiles (logs);
        found.problem = std::move (p);
        return found;
    }
    found.types = s.scannedTypes();
    s.finish();
    return found;
}

// Every check of one type of a file.
PluginResult validateType (const ValidateRequest& r, const juce::File& file, const juce::String& typeXml, int t,
                           const std::function<void (const juce::String&)>& progress)
{
    // Each type has the whole time of its own: a bundle of 134 types (LSP's
    // LV2 one) must not fail most of them for the others' time.
    const auto budget = std::chrono::milliseconds ((int) (r.timeoutSeconds * 1000.0));
    // The clock starts when this type's turn comes, so time spent waiting for a free thread does
    // not count against its budget.
    const auto t0 = std::chrono::steady_clock::now();
    const auto deadline = t0 + budget;
    auto subject = subjectFor (r, file);
    // If the XML cannot be parsed, the description keeps its defaults: an empty name and format
    // and no channels.
    juce::PluginDescription d;
    if (auto xml = juce::parseXML (typeXml))
        d.loadFromXml (*xml);
    PluginResult p;
    p.file = file.getFullPathName();
    p.name = d.descriptiveName.isNotEmpty() ? d.descriptiveName : d.name;
    p.format = d.pluginFormatName;
    p.typeIndex = t;
    subject.target.type = juce::String (t);
    subject.descriptionXml = typeXml;
    subject.format = d.pluginFormatName;
    // A plugin with outputs but no inputs is treated as an instrument even if it does not say so:
    // 0 in and 2 out counts, 2 in and 2 out needs the flag.
    subject.isInstrument = d.isInstrument || (d.numInputChannels == 0 && d.numOutputChannels > 0);
    subject.declaredIns = d.numInputChannels;
    subject.declaredOuts = d.numOutputChannels;
    for (const auto& check : allChecks())
    {
        // A check above the requested level, or one reached after an interrupt, leaves no entry at
        // all, not even a skip.
        if (check.level > r.level || interrupted())
            continue;
        progress (p.name + ": " + check.name);
        // The deadline is tested only between checks. With 300 s, a check that begins at 299 s
        // still runs to its own end, and the ones after it are recorded as failed without starting
        // a worker. They count as failures so that a plugin that was not fully checked cannot
        // pass.
        if (std::chrono::steady_clock::now() > deadline)
        {
            p.checks.push_back ({ check.name, Verdict::fail, "not run: the plugin's " + formatDuration (r.timeoutSeconds) + " were up", {}, {}, 0.0 });
            continue;
        }
        p.checks.push_back (runCheck (check, subject, r.level));
    }
    p.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    return p;
}

// Runs work (0 .. count-1) on `jobs` threads, each index once.
void onThreads (int jobs, std::size_t count, const std::function<void (std::size_t)>& work)
{
    // Shared by all threads: fetching and adding in one atomic step is what hands each index to
    // one thread only.
    std::atomic<std::size_t> next { 0 };
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; ++j)
        pool.emplace_back ([&] {
            // Indexes are claimed in rising order. After an interrupt no new work begins, but
            // calls already running finish, so some indexes may never be worked on and callers
            // must cope with empty slots.
            for (std::size_t i; (i = next++) < count && ! interrupted();)
                work (i);
        });
    // Joining before the return is required, as the threads hold references to next, count and
    // work; it also lets the caller read the results without a lock.
    for (auto& t : pool)
        t.join();
}

// Builds one testsuite per result, adding up the totals for the root on the way. Child elements
// belong to their parent in the XML tree, so the raw pointers here are not deleted.
juce::String junitReport (const std::vector<PluginResult>& plugins)
{
    juce::XmlElement root ("testsuites");
    int tests = 0, failures = 0, skipped = 0;
    for (const auto& p : plugins)
    {
        auto* suite = root.createNewChildElement ("testsuite");
        // The index is added only from the second type on: types 0 and 1 of one file end in
        // "(file)" and "(file #1)", which keeps suites of the same name apart.
        suite->setAttribute ("name", p.name + " (" + p.file + (p.typeIndex > 0 ? " #" + juce::String (p.typeIndex) : juce::String()) + ")");
        int f = 0, s = 0;
        std::vector<CheckResult> checks = p.checks;
        // An undescribed file has no checks, so its problem is entered as a failed load. The suite
        // then shows 1 test and 1 failure, not an empty suite that would look like a success.
        if (p.problem.isNotEmpty())
            checks.push_back ({ "load", Verdict::fail, p.problem, {}, {}, 0.0 });
        for (const auto& c : checks)
        {
            auto* tc = suite->createNewChildElement ("testcase");
            tc->setAttribute ("classname", p.name);
            tc->setAttribute ("name", c.name);
            tc->setAttribute ("time", juce::String (c.seconds, 3));
            if (c.verdict == Verdict::fail)
            {
                ++f;
                auto* e = tc->createNewChildElement ("failure");
                e->setAttribute ("message", c.reason);
                juce::StringArray details;
                if (c.crashReport.isNotEmpty())
                    details.add ("crash report: " + c.crashReport);
                if (c.logs.isNotEmpty())
                    details.add ("worker logs: " + c.logs);
                if (! details.isEmpty())
                    e->addTextElement (details.joinIntoString ("\n"));
            }
            else if (c.verdict == Verdict::skip)
            {
                ++s;
                tc->createNewChildElement ("skipped")->setAttribute ("message", c.reason);
            }
        }
        suite->setAttribute ("tests", (int) checks.size());
        suite->setAttribute ("failures", f);
        suite->setAttribute ("skipped", s);
        suite->setAttribute ("time", juce::String (p.seconds, 3));
        tests += (int) checks.size();
        failures += f;
        skipped += s;
    }
    root.setAttribute ("name", "tessivar-sbx validate");
    root.setAttribute ("tests", tests);
    root.setAttribute ("failures", failures);
    root.setAttribute ("skipped", skipped);
    return root.toString();
}

// Counts first, then prints the same numbers either as JSON or as a table. jobsUsed is the number
// of threads that really ran, which can be below --jobs.
void printValidate (const ValidateRequest& r, const std::vector<PluginResult>& plugins, double seconds, int jobsUsed)
{
    int failedPlugins = 0, passed = 0, failed = 0, skipped = 0;
    for (const auto& p : plugins)
    {
        failedPlugins += p.failed() ? 1 : 0;
        // A problem counts as one failed check, in line with the JUnit report. With one
        // undescribed file, one plugin with 9 passes and 1 failure and one with 10 passes, the
        // sums are 2 failed plugins, 19 checks passed and 2 failed.
        failed += p.problem.isNotEmpty() ? 1 : 0;
        for (const auto& c : p.checks)
            (c.verdict == Verdict::pass ? passed : c.verdict == Verdict::fail ? failed : skipped)++;
    }
    if (r.json)
    {
        juce::Array<juce::var> list;
        for (const auto& p : plugins)
        {
            // DynamicObject is reference counted: wrapping the pointer in a juce::var takes
            // ownership, so neither this object nor the ones below are deleted by hand.
            auto* o = new juce::DynamicObject();
            o->setProperty ("name", p.name);
            o->setProperty ("file", p.file);
            o->setProperty ("format", p.format);
            o->setProperty ("type", p.typeIndex);
            o->setProperty ("status", p.failed() ? "fail" : "pass");
            o->setProperty ("problem", p.problem);
            o->setProperty ("seconds", p.seconds);
            juce::Array<juce::var> checks;
            for (const auto& c : p.checks)
            {
                auto* k = new juce::DynamicObject();
                k->setProperty ("name", c.name);
                k->setProperty ("status", verdictName (c.verdict));
                k->setProperty ("reason", c.reason);
                k->setProperty ("crashReport", c.crashReport);
                k->setProperty ("logs", c.logs);
                k->setProperty ("seconds", c.seconds);
                checks.add (juce::var (k));
            }
            o->setProperty ("checks", checks);
            list.add (juce::var (o));
        }
        auto* summary = new juce::DynamicObject();
        summary->setProperty ("plugins", (int) plugins.size());
        summary->setProperty ("failedPlugins", failedPlugins);
        summary->setProperty ("passed", passed);
        summary->setProperty ("failed", failed);
        summary->setProperty ("skipped", skipped);
        summary->setProperty ("level", r.level);
        summary->setProperty ("jobs", jobsUsed);
        summary->setProperty ("seconds", seconds);
        auto* root = new juce::DynamicObject();
        root->setProperty ("plugins", list);
        root->setProperty ("summary", juce::var (summary));
        std::printf ("%s\n", juce::JSON::toString (juce::var (root), false).toRawUTF8());
    }
    else
    {
        for (const auto& p : plugins)
        {
            std::printf ("%s %s (%s%s%s)\n", p.failed() ? "FAIL" : "PASS", p.name.toRawUTF8(), p.format.isNotEmpty() ? (p.format + ", ").toRawUTF8() : "",
                         p.file.toRawUTF8(), p.typeIndex > 0 ? (" type " + juce::String (p.typeIndex)).toRawUTF8() : "");
            // Printed in the shape of a check line, so that an undescribed file reads like a
            // plugin whose load check failed.
            if (p.problem.isNotEmpty())
                std::printf ("  fail  %-11s %s\n", "load", p.problem.toRawUTF8());
            for (const auto& c : p.checks)
            {
                std::printf ("  %s  %-11s %s (%s)\n", verdictName (c.verdict), c.name.toRawUTF8(), c.reason.toRawUTF8(),
                             formatDuration (c.seconds).toRawUTF8());
                if (c.crashReport.isNotEmpty())
                    std::printf ("        crash report: %s\n", c.crashReport.toRawUTF8());
                if (c.logs.isNotEmpty())
                    std::printf ("        worker logs: %s\n", c.logs.toRawUTF8());
            }
        }
        std::printf ("\n%d plugin(s): %d passed, %d failed; checks: %d passed, %d failed, %d skipped; level %d, %d at a time, %s\n",
                     (int) plugins.size(), (int) plugins.size() - failedPlugins, failedPlugins, passed, failed, skipped, r.level,
                     jobsUsed, formatDuration (seconds).toRawUTF8());
    }
    std::fflush (stdout);
}

// Runs the whole command and returns the exit status. The results are printed before the report is
// written, so they are not lost if writing fails.
int validate (const juce::StringArray& given)
{
    int code = exitOk;
    const auto request = parseValidate (given, code);
    if (! request)
        return code;
    const auto& r = *request;
    const auto found = coord::findPluginFiles (r.roots, ! r.defaultFolders);
    // Goes to stderr so that it does not mix with the JSON on stdout.
    for (const auto& p : found.problems)
        std::fprintf (stderr, "tessivar-sbx validate: skipped %s\n", p.toRawUTF8());
    ScratchFolder scratch;
    // A value here is an exit status and ends the command before any plugin is touched; an empty
    // optional means go on.
    if (const auto c = readyToStartWorkers (kName, r.worker, scratch))
        return *c;

    const auto t0 = std::chrono::steady_clock::now();
    ProgressBar bar (! r.noProgress);
    // The files are described first, then every type of every file is a job
    // of its own: a bundle of many types (LV2) spreads over the jobs too.
    std::vector<FileTypes> perFile (found.files.size());
    // No more threads than files, but at least one: 8 jobs and 3 files give 3 threads. With no
    // files the single thread finds nothing to claim and ends.
    const int describers = std::max (1, std::min<int> (r.jobs, (int) found.files.size()));
    std::atomic<std::size_t> described { 0 };
    onThreads (describers, found.files.size(), [&] (std::size_t i) {
        bar.show ((double) described / (double) std::max<std::size_t> (1, found.files.size()),
                  "describing " + found.files[i].getFileName());
        // Each thread writes only the element of its own index and the vector is never resized
        // meanwhile, so no lock is needed. The same holds for perUnit below.
        perFile[i] = describeFile (r, found.files[i]);
        ++described;
    });

    // One job of the second pass: a type of a file, both as indexes into found.files and perFile.
    struct Unit
    {
        std::size_t file;
        int type;
    };
    // Built only after the first pass has joined, when the number of types in every file is known.
    std::vector<Unit> units;
    for (std::size_t f = 0; f < perFile.size(); ++f)
        for (int t = 0; t < (int) perFile[f].types.size(); ++t)
            units.push_back ({ f, t });
    // Optional, because a unit that an interrupt kept from starting has no result.
    std::vector<std::optional<PluginResult>> perUnit (units.size());
    std::atomic<std::size_t> done { 0 };
    const int checkers = std::max (1, std::min<int> (r.jobs, (int) units.size()));
    // The passes can use different numbers of threads: with --jobs 8, one file of 40 types is
    // described by 1 thread and checked by 8, and 8 is reported.
    const int jobsUsed = std::max (describers, checkers);
    onThreads (checkers, units.size(), [&] (std::size_t i) {
        const auto& u = units[i];
        perUnit[i] = validateType (r, found.files[u.file], perFile[u.file].types[(std::size_t) u.type], u.type,
                                   [&] (const juce::String& what) {
                                       bar.show ((double) done / (double) units.size(),
                                                 juce::String ((int) done) + "/" + juce::String ((int) units.size()) + " " + what);
                                   });
        ++done;
    });
    bar.clear();
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();

    // In the order of the files and of their types, as found.
    std::vector<PluginResult> plugins;
    // Walks perUnit in the order units was filled. If three files hold 2, 0 and 3 types, units 0
    // and 1 belong to the first and 2 to 4 to the third. It must advance even past an empty slot,
    // or later results would be given to the wrong file.
    std::size_t at = 0;
    for (auto& f : perFile)
    {
        // A file has either a problem or types. One that an interrupt kept from being described
        // has neither and adds nothing.
        if (f.problem)
            plugins.push_back (std::move (*f.problem));
        for (std::size_t t = 0; t < f.types.size(); ++t, ++at)
            if (perUnit[at])
                plugins.push_back (std::move (*perUnit[at]));
    }
    printValidate (r, plugins, seconds, jobsUsed);
    if (r.junit != juce::File())
    {
        // Written to a temporary file first and then moved over the target, so a failed write does
        // not leave half a report in place of an earlier one.
        juce::TemporaryFile temp (r.junit);
        if (! temp.getFile().replaceWithText (junitReport (plugins)) || ! temp.overwriteTargetFileWithTemporary())
            return failWith (kName, exitFileError, "cannot write the report " + r.junit.getFullPathName());
    }
    // The order of these tests sets which status wins: an interrupt comes before failed checks, as
    // the results are then incomplete, and failed checks come before files the search skipped.
    if (interrupted())
        return exitInterrupted;
    for (const auto& p : plugins)
        if (p.failed())
            return exitWorkerFault;
    // Skipped files matter only when the user named the paths; in the standard folders they are
    // reported on stderr but do not change the status.
    if (! found.problems.isEmpty() && ! r.defaultFolders)
        return exitFileError;
    return exitOk;
}
} // namespace

const Command validateCommand { "validate", "check plugins, every check in a fresh worker; table, JSON or JUnit report",
                                kUsage, &validate };
} // namespace tes::cli
