// tessivar-sbx scan: describes plugin files, each in a worker of its own, so
// that a plugin that crashes or hangs costs only its own worker.

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "coordinator/CrashReports.h"
#include "coordinator/PluginFileCheck.h"
#include "coordinator/PluginFileFinder.h"
#include "coordinator/PluginScanner.h"
#include "cli/WorkerLogs.h"
#include "coordinator/ScanCache.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace tes::cli
{
namespace
{
// Finds plugin files, has each one the cache cannot answer for described by a worker process, and
// prints the outcomes as a table or as JSON. A run goes through three steps in order: the
// arguments become a ScanRequest, runScan fills a ScanReport from the cache and the workers, and
// printScan turns that report into output and an exit status. A step that fails ends the run with
// its own status, so nothing is printed as a result unless the scan itself went through. The rows
// of the report stand in the order of the files found, and that shared index ties cache stamps,
// worker results and logs to the right file.
constexpr const char* kName = "scan";

// The defaults named in this text (30 seconds, the number of cores) are set separately in
// ScanRequest, so a change there has to be made here too. The exit status help is joined on as an
// adjacent string literal, which works only while that macro expands to one.
constexpr const char* kUsage =
               "usage: tessivar-sbx scan [OPTIONS] [PATH ...]\n"
               "\n"
               "Finds plugin files below each PATH (VST3 bundles and .vst3 files, VST2 .so\n"
               "files, LV2 bundles; folders are searched recursively, bundles never entered)\n"
               "and describes every file in a worker\n"
               "of its own (ScanPlugin), several workers at a time. A plugin that crashes or\n"
               "hangs its worker is reported with the reason and the crash report's path, and\n"
               "the scan goes on. Without PATH: ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3,\n"
               "~/.vst, /usr/lib/vst, /usr/local/lib/vst, ~/.lxvst, /usr/lib/lxvst,\n"
               "/usr/local/lib/lxvst, ~/.lv2, /usr/lib/lv2, /usr/local/lib/lv2 and the folders\n"
               "in VST3_PATH, VST_PATH and LV2_PATH.\n"
               "\n"
               "A cache remembers every file's outcome (failures too) with the file's size and\n"
               "modification time (for a bundle: of the files inside it); a re-scan describes\n"
               "only files that changed.\n"
               "\n"
               "options:\n"
               "  --json            print JSON instead of a table: {\"plugins\": [one record per\n"
               "                    plugin type: name, maker, format, file, uniqueId, identifier,\n"
               "                    category, version, inputs, outputs, isInstrument, cached,\n"
               "                    descriptionXml], \"files\": [one per file: file, status (ok,\n"
               "                    empty, crashed, timeout, failed, interrupted), types, cached,\n"
               "                    reason, crashReport, minidump, exit, shellPlugin, lastLogLine,\n"
               "                    log, pid, seconds], \"summary\": {...}}\n"
               "  --jobs N          workers at a time (default: the number of cores)\n"
               "  --timeout SEC     how long one file may take, launch to answer (default 30);\n"
               "                    a worker still busy then is killed and the file reported\n"
               "  --cache FILE      the cache file (default $XDG_CACHE_HOME/Tessivar/\n"
               "                    sbx-scan-cache.json, else ~/.cache/Tessivar/sbx-scan-cache.json)\n"
               "  --no-cache        neither read nor write a cache\n"
               "  --rescan          describe every file again (the cache is rewritten)\n"
               "  --retry-failed    describe again the files that crashed or hung before\n"
               "  --no-progress     no progress bar (it is drawn only when stderr is a terminal)\n"
               "  --keep-logs       keep the log files of workers that ended cleanly (those of\n"
               "                    failed files are always kept, and named in the report)\n"
               "  --worker PATH     the worker binary (default: TessivarPluginHost next to this\n"
               "                    program, else the one it was built with)\n"
               "\n"
               "Crash reports are looked for in ~/.config/Tessivar/Logs, where the worker\n"
               "writes them. A file without plugins is read (never run) to say why: not a\n"
               "shared library, built for another machine, libraries that cannot be found,\n"
               "no VST entry point; given PATHs holding such files end with status 4.\n"
               "\n"
               TES_CLI_EXIT_STATUS_HELP;

// The result for one found file, whether it came from the cache or from a worker.
struct Row
{
    coord::ScanOutcome outcome;
    bool cached = false;
    // Set only for a cache hit, from the entry's own scan time; printed in JSON as scannedAt.
    juce::String cachedAt;
    bool broken = false; // no plugin in it, and reading the file says why
    juce::String logFile; // a failed worker's own log, kept
};

// The plugin's own name: VST2 descriptions carry the file's name as their
// name and the plugin's in the descriptive name.
juce::String ownName (const juce::PluginDescription& d)
{
    return d.descriptiveName.isNotEmpty() ? d.descriptiveName : d.name;
}

// Builds the JSON record of one plugin type. A file holding several types yields several records
// with the same file and cached values.
juce::var pluginRecord (const juce::PluginDescription& d, const juce::String& file, const juce::String& xml, bool cached)
{
    // The var returned at the end takes a counted reference to this object, so it needs no delete.
    auto* o = new juce::DynamicObject();
    o->setProperty ("name", ownName (d));
    o->setProperty ("descriptionName", d.name);
    o->setProperty ("maker", d.manufacturerName);
    o->setProperty ("format", d.pluginFormatName);
    o->setProperty ("file", file);
    o->setProperty ("uniqueId", d.uniqueId);
    o->setProperty ("identifier", d.createIdentifierString());
    o->setProperty ("category", d.category);
    o->setProperty ("version", d.version);
    o->setProperty ("inputs", d.numInputChannels);
    o->setProperty ("outputs", d.numOutputChannels);
    o->setProperty ("isInstrument", d.isInstrument);
    o->setProperty ("cached", cached);
    o->setProperty ("descriptionXml", xml);
    return juce::var (o);
}

// Shows an id as eight hex digits: 255 becomes 0x000000ff, and the cast to unsigned makes -1 come
// out as 0xffffffff.
juce::String hexId (int id)
{
    return "0x" + juce::String::toHexString ((juce::uint32) id).paddedLeft ('0', 8);
}

// Brings a text to exactly width characters for a table column. With width 6, "LV2" gets three
// spaces and "Something" becomes "Som...". The width must be at least 3, the room the dots take.
juce::String fit (const juce::String& s, int width)
{
    if (s.length() <= width)
        return s.paddedRight (' ', width);
    return s.substring (0, width - 3) + "...";
}

// The parsed command line. The initial values are the defaults, and parsing overwrites only what
// the user gave.
struct ScanRequest
{
    bool json = false, noCache = false, rescan = false, retryFailed = false, noProgress = false, keepLogs = false;
    // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of one
    // worker.
    int jobs = (int) std::max (1u, std::thread::hardware_concurrency());
    double timeoutSeconds = 30.0;
    juce::File cacheFile = coord::ScanCache::defaultLocation();
    juce::File worker;
    std::vector<juce::File> roots;
    // True when the user named no PATH. Files that cannot load and problems met while searching
    // then leave the exit status alone, since the user did not ask for those folders by name.
    bool defaultFolders = false;
};

// What runScan hands to printScan. The search result is kept whole because its list of problems
// still counts towards the exit status.
struct ScanReport
{
    coord::FoundPlugins found;
    std::vector<Row> rows;
    std::size_t scannedByWorkers = 0;
    double elapsed = 0.0;
    juce::String logsLine;
};

// Turns the arguments into a request. On a mistake it prints the message, puts the exit status
// into code and returns nullopt; on success code is left as it was.
std::optional<ScanRequest> parseScan (const juce::StringArray& given, int& code)
{
    // The helpers work on this copy, as the caller's list is const. The named options are handled
    // first and the paths last, so that an option's value is not left over to be read as a PATH.
    auto args = given;
    ScanRequest r;
    juce::String value, error;
    r.json = takeFlag (args, "--json");
    r.noCache = takeFlag (args, "--no-cache");
    r.rescan = takeFlag (args, "--rescan");
    r.retryFailed = takeFlag (args, "--retry-failed");
    r.noProgress = takeFlag (args, "--no-progress");
    r.keepLogs = takeFlag (args, "--keep-logs");
    takeWhole (args, "--jobs", 1, 256, r.jobs, error, "a whole number from 1 to 256");
    takeNumber (args, "--timeout", 0.1, 86400.0, r.timeoutSeconds, error, "a number of seconds (at least 0.1)");
    // Skipped once an earlier option was wrong, so its message is the one reported. Without
    // --cache the default location stays in place.
    if (error.isEmpty() && takeOption (args, "--cache", value, error))
        r.cacheFile = pathArgument (value);
    takeWorkerAndPaths (args, r.worker, r.roots, r.defaultFolders, error);
    if (error.isNotEmpty())
    {
        code = usageError (kName, error, kUsage);
        return std::nullopt;
    }
    // Like every other output: a missing folder is a mistake, not a request.
    if (! r.noCache && ! r.cacheFile.getParentDirectory().isDirectory() && r.cacheFile != coord::ScanCache::defaultLocation())
    {
        code = failWith (kName, exitFileError, "the cache's folder does not exist: " + r.cacheFile.getParentDirectory().getFullPathName());
        return std::nullopt;
    }
    return r;
}

// Each worker log names the file it scanned ("scan: PATH"): those of files
// described or found empty are removed (with as many of the application
// logs that hold only start-up lines), those of failures kept for the
// report. Only logs of this run's workers are looked at.
juce::String settleScanLogs (const ScanRequest& r, std::vector<Row>& rows, const std::vector<std::size_t>& toScan, juce::Time start)
{
    const auto folder = coord::workerLogFolder();
    // Maps the text a worker logs for its file to that file's row, for example "scan: /a/b.vst3"
    // to row 4. Only files given to workers are entered, so cached rows never gain a log.
    std::map<juce::String, std::size_t> byLine;
    for (auto i : toScan)
        byLine["scan: " + rows[i].outcome.file.getFullPathName()] = i;
    int removed = 0, clean = 0;
    for (const auto& log : ownWorkerLogs (folder, start))
    {
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString());
        std::optional<std::size_t> row;
        // Everything up to the first space is dropped before the lookup, so a line must carry one
        // leading word, as in "12:00:01 scan: /a/b.vst3". Later spaces stay, so a path with spaces
        // still matches. The first matching line decides.
        for (const auto& line : lines)
            if (const auto it = byLine.find (line.fromFirstOccurrenceOf (" ", false, false)); it != byLine.end())
            {
                row = it->second;
                break;
            }
        // A log that names none of this run's files is neither removed nor linked to a row.
        if (! row)
            continue;
        auto& o = rows[*row].outcome;
        // Interrupted files keep their log as well, because they did not end cleanly either.
        if (coord::isFailure (o.status) || o.status == coord::ScanStatus::interrupted)
            rows[*row].logFile = log.getFullPathName();
        else if (! r.keepLogs)
        {
            // Counts the cleanly ended workers, even if the deletion fails; it limits how many
            // application logs may go below. removed counts only real deletions.
            ++clean;
            removed += log.deleteFile() ? 1 : 0;
        }
    }
    // Checked after the loop, so that failed rows get their log path with --keep-logs too.
    if (r.keepLogs)
        return "kept in " + folder.getFullPathName();
    auto appLogs = startupOnlyApplicationLogs (folder, start, juce::Time::getCurrentTime());
    // Oldest first, so that the limit below picks a definite set: with 3 clean workers and 5 such
    // logs, the 3 oldest are removed.
    std::sort (appLogs.begin(), appLogs.end(), [] (const auto& a, const auto& b) { return birthNanos (a) < birthNanos (b); });
    for (int i = 0; i < (int) appLogs.size() && i < clean; ++i)
        removed += appLogs[(std::size_t) i].deleteFile() ? 1 : 0;
    return "removed " + juce::String (removed) + " log file(s) of workers that ended cleanly (--keep-logs keeps them)";
}

// What the cache knows, then the rest in workers; the cache is updated.
int runScan (const ScanRequest& r, ScanReport& rep)
{
    rep.found = coord::findPluginFiles (r.roots, ! r.defaultFolders);
    const auto& found = rep.found;
    for (const auto& p : found.problems)
        std::fprintf (stderr, "tessivar-sbx scan: skipped %s\n", p.toRawUTF8());
    const bool noCache = r.noCache;
    const auto& cacheFile = r.cacheFile;
    auto& rows = rep.rows;
    coord::ScanCache cache;
    // Loaded even with --rescan, where only the lookups are skipped. A cache that cannot be read
    // is reported and the scan goes on.
    if (! noCache)
    {
        juce::String cacheError;
        if (! cache.load (cacheFile, cacheError))
            std::fprintf (stderr, "tessivar-sbx scan: ignoring the cache %s: %s (it will be rewritten)\n",
                          cacheFile.getFullPathName().toRawUTF8(), cacheError.toRawUTF8());
    }

    // What the cache already knows, and what needs a worker.
    rows.resize (found.files.size());
    // Same index as found.files and rows; toScan holds those indexes for the files that need a
    // worker.
    std::vector<coord::FileStamp> stamps (found.files.size());
    std::vector<std::size_t> toScan;
    for (std::size_t i = 0; i < found.files.size(); ++i)
    {
        const auto& f = found.files[i];
        rows[i].outcome.file = f;
        // Taken before the worker runs. If the file changes during the scan, the result is stored
        // under the old stamp and the changed file will not match it next time.
        stamps[i] = coord::stampOf (f);
        const auto hit = noCache || r.rescan ? std::nullopt : cache.lookup (f, stamps[i]);
        // With --retry-failed a remembered failure is treated as a miss, while remembered good and
        // empty results are still used.
        if (hit && ! (r.retryFailed && coord::isFailure (hit->status)))
        {
            auto& o = rows[i].outcome;
            o.status = hit->status;
            o.descriptionXmls = hit->descriptionXmls;
            o.reason = hit->reason;
            o.crashReport = hit->crashReport;
            // The cache entry holds no minidump path, so it is worked out again from the crash
            // report's path.
            o.minidump = coord::minidumpFor (hit->crashReport);
            o.exit = hit->exit;
            rows[i].cached = true;
            rows[i].cachedAt = hit->scannedAt;
        }
        else
            toScan.push_back (i);
    }

    rep.scannedByWorkers = toScan.size();
    // The clock starts after the search and the cache lookups, so the time reported covers the
    // workers and the tidying of their logs.
    const auto t0 = std::chrono::steady_clock::now();
    if (! toScan.empty())
    {
        // Declared ahead of the options and alive until the end of this block, because the workers
        // use its folder throughout the scan.
        ScratchFolder scratch;
        // A returned code means the workers cannot be started. The run ends here, before the cache
        // is saved or any result is printed.
        if (const auto code = readyToStartWorkers (kName, r.worker, scratch))
            return *code;

        coord::ScanOptions options;
        options.worker = r.worker;
        // Rounded to whole milliseconds: 0.1 becomes 100, and the largest value accepted, 86400
        // seconds, becomes 86400000, which still fits an int.
        options.timeoutMs = (int) std::lround (r.timeoutSeconds * 1000.0);
        options.scratchFolder = scratch.folder();
        options.logFolder = coord::workerLogFolder();

        // The pool counts files by their place in this list, not by row. With toScan {1, 4}, the
        // pool's file 1 is row 4.
        std::vector<juce::File> files;
        for (auto i : toScan)
            files.push_back (found.files[i]);

        ProgressBar bar (! r.noProgress);
        std::size_t done = 0;
        const auto total = files.size();
        const auto label = [&] (const juce::String& what) {
            return juce::String ((int) done) + "/" + juce::String ((int) total) + " " + what;
        };

        // The callbacks hold references to locals of this block and change done and rows without a
        // lock. They must therefore not overlap, nor run after scanInParallel has returned.
        coord::ScanPoolCallbacks callbacks;
        callbacks.started = [&] (std::size_t i) { bar.show ((double) done / (double) total, label (files[i].getFileName())); };
        callbacks.shellPlugin = [&] (std::size_t i, const juce::String& sub) {
            bar.show ((double) done / (double) total, label (files[i].getFileName() + ": " + sub));
        };
        callbacks.finished = [&] (std::size_t i, coord::ScanOutcome&& o) {
            ++done;
            // With a progress bar on screen a failure is announced at once, and the bar is cleared
            // first so the line does not run into it. Without a bar it appears only in the final
            // report.
            if (coord::isFailure (o.status) && bar.enabled())
            {
                bar.clear();
                std::fprintf (stderr, "%s: %s\n", o.file.getFullPathName().toRawUTF8(), o.reason.toRawUTF8());
            }
            bar.show ((double) done / (double) total, label (files[i].getFileName()), done == total);
            // Replaces the whole outcome, including the file set before the scan, so the pool's
            // outcome must name its file. It comes last because o is empty of use after the move.
            rows[toScan[i]].outcome = std::move (o);
        };
        const auto scanStart = juce::Time::getCurrentTime();
        // No more workers than files. The interrupt flag is passed by address so that the pool can
        // see it change during the scan.
        coord::scanInParallel (files, std::min<int> (r.jobs, (int) files.size()), options, callbacks, &interruptFlag());
        bar.clear();
        // Has to wait until the pool is done, since the status in each row decides whether its log
        // is kept.
        rep.logsLine = settleScanLogs (r, rows, toScan, scanStart);
    }
    rep.elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();

    // A file without plugins: the file itself may say why (not a library,
    // another machine's, a library missing, no entry point).
    for (auto& row : rows)
        if (row.outcome.status == coord::ScanStatus::empty)
            if (const auto why = coord::whyPluginCannotLoad (row.outcome.file); why.isNotEmpty())
            {
                row.outcome.reason = why;
                row.broken = true;
            }

    // Remember what was found (not what was cut short or never ran).
    if (! noCache)
    {
        const auto now = juce::Time::getCurrentTime().toISO8601 (true);
        for (auto i : toScan)
        {
            const auto& o = rows[i].outcome;
            // These two outcomes write no new entry. Crashes and timeouts do get one, which is why
            // --retry-failed exists.
            if (o.status == coord::ScanStatus::interrupted || o.status == coord::ScanStatus::failed)
                continue;
            coord::ScanCacheEntry e;
            e.stamp = stamps[i];
            e.status = o.status;
            e.reason = o.reason;
            e.crashReport = o.crashReport;
            e.exit = o.exit;
            e.scannedAt = now;
            e.descriptionXmls = o.descriptionXmls;
            // Without a valid stamp a later run could not tell whether the file had changed, so
            // such a result is not stored.
            if (e.stamp.valid())
                cache.put (o.file, std::move (e));
        }
        cache.forgetMissing();
        juce::String saveError;
        // A failed save costs only the memory of this run: the results are still printed and the
        // exit status does not change.
        if (! cache.save (cacheFile, saveError))
            std::fprintf (stderr, "tessivar-sbx scan: could not save the cache: %s\n", saveError.toRawUTF8());
    }

    return exitOk;
}

// Walks the rows once to build the records and totals that both output forms share, prints one
// form, and derives the exit status from the same totals.
int printScan (const ScanRequest& r, const ScanReport& rep)
{
    const auto& rows = rep.rows;
    const auto& found = rep.found;
    const bool noCache = r.noCache, json = r.json, defaultFolders = r.defaultFolders;
    const auto& cacheFile = r.cacheFile;
    const double elapsed = rep.elapsed;
    // Results.
    juce::Array<juce::var> plugins, fileRecords;
    struct TableRow
    {
        juce::PluginDescription d;
        juce::String file;
        bool cached;
    };
    std::vector<TableRow> table;
    int described = 0, fromCache = 0, failed = 0, empty = 0, broken = 0, interruptedCount = 0, types = 0;

    for (const auto& row : rows)
    {
        const auto& o = row.outcome;
        const auto path = o.file.getFullPathName();
        int typesHere = 0;
        for (const auto& xmlText : o.descriptionXmls)
        {
            juce::PluginDescription d;
            auto xml = juce::parseXML (xmlText);
            // A description that does not parse is reported and left out, while the file keeps its
            // status. The types count can therefore be lower than the number of descriptions
            // received.
            if (xml == nullptr || ! d.loadFromXml (*xml))
            {
                std::fprintf (stderr, "tessivar-sbx scan: %s: a description the worker sent does not parse\n", path.toRawUTF8());
                continue;
            }
            plugins.add (pluginRecord (d, path, xmlText, row.cached));
            table.push_back ({ d, path, row.cached });
            ++typesHere;
        }
        types += typesHere;

        // Each row falls into one of three groups: cached, described by a worker, or interrupted.
        // Ten files with six cached and one interrupted give three described.
        if (row.cached)
            ++fromCache;
        else if (o.status != coord::ScanStatus::interrupted)
            ++described;
        // Remembered failures count as well, so a run answered wholly from the cache can still end
        // with the worker fault status.
        if (coord::isFailure (o.status))
            ++failed;
        if (o.status == coord::ScanStatus::empty)
            ++empty;
        if (row.broken)
            ++broken;
        if (o.status == coord::ScanStatus::interrupted)
            ++interruptedCount;

        auto* f = new juce::DynamicObject();
        f->setProperty ("file", path);
        f->setProperty ("status", coord::statusName (o.status));
        f->setProperty ("types", typesHere);
        f->setProperty ("cached", row.cached);
        if (row.cached)
            f->setProperty ("scannedAt", row.cachedAt);
        f->setProperty ("reason", o.reason);
        f->setProperty ("crashReport", o.crashReport);
        f->setProperty ("minidump", o.minidump);
        f->setProperty ("exit", o.exit);
        f->setProperty ("shellPlugin", o.shellPlugin);
        f->setProperty ("lastLogLine", o.lastLogLine);
        f->setProperty ("log", row.logFile);
        // A cached row had no worker in this run, so its time and process id are given as 0.
        f->setProperty ("seconds", row.cached ? 0.0 : o.seconds);
        f->setProperty ("pid", row.cached ? 0 : o.pid);
        fileRecords.add (juce::var (f));
    }

    // The number of workers that could really run side by side: 8 jobs for 3 files give 3, and a
    // run answered by the cache alone gives 1.
    const int jobsUsed = std::max (1, std::min<int> (r.jobs, (int) rep.scannedByWorkers));
    if (json)
    {
        auto* summary = new juce::DynamicObject();
        summary->setProperty ("files", (int) rows.size());
        summary->setProperty ("scanned", described);
        summary->setProperty ("fromCache", fromCache);
        summary->setProperty ("failed", failed);
        summary->setProperty ("empty", empty);
        summary->setProperty ("broken", broken);
        summary->setProperty ("interrupted", interruptedCount);
        summary->setProperty ("types", types);
        summary->setProperty ("jobs", jobsUsed);
        summary->setProperty ("seconds", elapsed);
        summary->setProperty ("cache", noCache ? juce::String() : cacheFile.getFullPathName());
        auto* root = new juce::DynamicObject();
        root->setProperty ("plugins", plugins);
        root->setProperty ("files", fileRecords);
        root->setProperty ("summary", juce::var (summary));
        std::printf ("%s\n", juce::JSON::toString (juce::var (root), false).toRawUTF8());
    }
    else
    {
        if (! table.empty())
        {
            std::printf ("%-32s %-6s %-20s %3s %4s %-10s %-10s %s\n", "NAME", "FORMAT", "MAKER", "IN", "OUT", "KIND",
                         "UNIQUE ID", "FILE");
            // The free text columns go through fit instead of a printf width, because printf
            // counts bytes and a name with accented letters would shift the columns after it.
            for (const auto& t : table)
                std::printf ("%s %s %s %3d %4d %-10s %-10s %s%s\n", fit (ownName (t.d), 32).toRawUTF8(),
                             fit (t.d.pluginFormatName, 6).toRawUTF8(), fit (t.d.manufacturerName, 20).toRawUTF8(),
                             t.d.numInputChannels, t.d.numOutputChannels, t.d.isInstrument ? "instrument" : "effect",
                             hexId (t.d.uniqueId).toRawUTF8(), t.file.toRawUTF8(), t.cached ? "  (cached)" : "");
        }
        // Becomes true at the first file listed below the table. It makes the blank line between
        // the two appear once, and only if there is a table above.
        bool headed = false;
        for (const auto& row : rows)
        {
            const auto& o = row.outcome;
            if (o.status == coord::ScanStatus::described)
                continue;
            if (! headed)
            {
                std::printf ("%s", table.empty() ? "" : "\n");
                headed = true;
            }
            // The tags are padded to six characters so that the paths line up.
            const char* tag = coord::isFailure (o.status) ? "FAILED" : (o.status == coord::ScanStatus::empty ? "EMPTY " : "SKIP  ");
            std::printf ("%s %s: %s%s\n", tag, o.file.getFullPathName().toRawUTF8(), o.reason.toRawUTF8(),
                         row.cached ? " (cached result; --retry-failed or --rescan to try again)" : "");
            if (o.crashReport.isNotEmpty())
                std::printf ("       crash report: %s%s\n", o.crashReport.toRawUTF8(),
                             o.minidump.isNotEmpty() ? " (and its .dmp minidump)" : "");
            if (o.lastLogLine.isNotEmpty() && coord::isFailure (o.status))
                std::printf ("       the worker's last log line: %s\n", o.lastLogLine.trim().toRawUTF8());
            if (row.logFile.isNotEmpty())
                std::printf ("       the worker's log: %s\n", row.logFile.toRawUTF8());
        }
        juce::String summary;
        summary << (int) rows.size() << " file(s): " << described << " scanned by workers";
        if (described > 0)
            summary << " (" << jobsUsed << " at a time, " << formatDuration (elapsed) << ")";
        summary << ", " << fromCache << " from the cache; " << failed << " failed, " << empty << " without plugins";
        if (broken > 0)
            summary << " (" << broken << " that cannot load)";
        if (interruptedCount > 0)
            summary << ", " << interruptedCount << " interrupted";
        summary << "; " << types << " plugin type(s)";
        // The blank line before the summary is left out when neither a table nor a file list was
        // printed.
        std::printf ("%s%s\n", table.empty() && ! headed ? "" : "\n", summary.toRawUTF8());
        if (! noCache)
            std::printf ("cache: %s\n", cacheFile.getFullPathName().toRawUTF8());
        if (rep.logsLine.isNotEmpty())
            std::printf ("logs: %s\n", rep.logsLine.toRawUTF8());
    }
    std::fflush (stdout);

    // The order sets which status wins when several apply: an interruption hides failures, since
    // the results are incomplete, and a worker failure hides files that cannot load or search
    // problems.
    if (interrupted() || interruptedCount > 0)
        return exitInterrupted;
    if (failed > 0)
        return exitWorkerFault;
    if (broken > 0 && ! defaultFolders)
        return exitPluginFailed;
    if (! found.problems.isEmpty() && ! defaultFolders)
        return exitFileError;
    return exitOk;
}

// Runs the three steps. code carries the status of a failed parse or scan; after a successful
// scan, printScan decides the final one.
int scan (const juce::StringArray& given)
{
    int code = exitOk;
    const auto request = parseScan (given, code);
    if (! request)
        return code;
    ScanReport report;
    if ((code = runScan (*request, report)) != exitOk)
        return code;
    return printScan (*request, report);
}
} // namespace

const Command scanCommand { "scan", "describe plugin files, one worker per file, crash- and hang-safe", kUsage, &scan };
} // namespace tes::cli
