/*
 * Drives one plugin in one worker process by sending a request and waiting for the message type
 * that answers it. start has to succeed first, then load, then the state, parameter, prepare and
 * process calls; finish ends the worker. Answers are collected by await, which applies the
 * time-out, watches for interrupts and a dead worker, and passes other messages to noteStreamed.
 * Failures go through fail, which keeps the first reason and exit code for the caller to read.
 * settleLogs uses that outcome and the way the worker ended to remove or keep its logs.
 */
#include "cli/PluginSession.h"

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "coordinator/CrashReports.h"
#include "coordinator/PluginFileCheck.h"
#include "cli/WorkerLogs.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>

namespace tes::cli
{
namespace
{
using Clock = std::chrono::steady_clock;

// Shows one decimal only when the time is not a whole number of seconds: 1500 ms gives "1.5 s".
juce::String secondsText (int ms)
{
    return juce::String (ms / 1000.0, ms % 1000 == 0 ? 0 : 1) + " s";
}

// The names a type answers to: the plugin's own (descriptive) name, as the
// scan table shows it, and the description's name, which for a VST2 plugin
// is its file's.
juce::StringArray typeNames (const juce::String& xmlText)
{
    juce::StringArray names;
    if (auto xml = juce::parseXML (xmlText))
    {
        juce::PluginDescription d;
        if (d.loadFromXml (*xml))
        {
            names.add (d.descriptiveName.trim());
            names.add (d.name.trim());
        }
    }
    // A type whose two names are equal would otherwise be listed twice in load's error text. XML
    // that does not parse yields an empty list, which matches no name.
    names.removeEmptyStrings();
    names.removeDuplicates (false);
    return names;
}
} // namespace

PluginSession::PluginSession (juce::File worker, juce::File scratchFolder, int timeoutMs)
    : workerFile (std::move (worker)), scratch (std::move (scratchFolder)), timeout (timeoutMs)
{
}

// A session dropped without finish still has endedCleanly false, so settleLogs keeps the logs; a
// worker that is still running is then killed, so it cannot outlive the session.
PluginSession::~PluginSession()
{
    settleLogs();
    if (launched && w.isRunning())
    {
        w.kill (SIGKILL);
        w.waitForExit (2000);
    }
}

// Records only the first failure, since later ones are usually consequences of it and would hide
// the cause. The result is always false, so a step can end with "return fail (...)".
bool PluginSession::fail (int exitCode, const juce::String& message)
{
    if (problem.isEmpty())
    {
        // The files are looked up through the live process's id, so this has to happen while the
        // worker still runs.
        if (launched && w.isRunning())
            applicationLogs = openLogFiles (w.pid(), coord::workerLogFolder());
        problem = message;
        code = exitCode;
    }
    return false;
}

// Builds the message for a worker that stopped by itself or no longer takes requests: how it
// ended, the crash report and minidump if found, and its last log line. It always returns false,
// through fail.
bool PluginSession::workerDied (const juce::String& what)
{
    // Waits for the exit first, so that the status can be described and a report written during
    // the crash has time to appear. Without a status after 3 seconds the text just says "ended".
    const auto st = w.waitForExit (3000);
    const auto report = coord::findCrashReport (stderrFile, coord::workerLogFolder(), w.pid(), startedAt);
    juce::String m = "the worker " + (st ? (st->signalled ? "was " : "") + st->describe() : juce::String ("ended")) + " while " + what;
    if (report.isNotEmpty())
    {
        m << "; crash report: " << report;
        if (const auto dump = coord::minidumpFor (report); dump.isNotEmpty())
            m << " (minidump: " << juce::File (dump).getFileName() << ")";
    }
    else
        m << "; it left no crash report";
    const auto logs = w.logs();
    if (! logs.empty())
        m << "; its last log line: \"" << logs.back().trim() << "\"";
    return fail (exitWorkerFault, m);
}

// Only one request may be outstanding at a time: a message of another type is dropped after
// noteStreamed has looked at it, so an answer nobody is waiting for yet would be lost.
std::optional<coord::Message> PluginSession::await (coord::MsgType type, const juce::String& what)
{
    // The deadline is fixed once for the whole wait, so a steady stream of other messages cannot
    // put off the time-out.
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeout);
    for (;;)
    {
        if (interrupted())
        {
            w.kill (SIGKILL);
            w.waitForExit (2000);
            fail (exitInterrupted, "interrupted while " + what);
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        if (left <= 0)
        {
            w.kill (SIGKILL);
            w.waitForExit (2000);
            fail (exitWorkerFault, "no answer within " + secondsText (timeout) + " while " + what
                                       + " (the plugin hangs?); the worker was killed");
            return std::nullopt;
        }

        // Requests are answered one at a time, so nothing else that arrives
        // meanwhile (the parameter stream, shell-scan notes) is needed later.
        if (auto m = w.receive ((int) std::min<long long> (left, 100)))
        {
            if (m->is (type))
                return m;
            noteStreamed (*m);
            continue;
        }
        // Reached only when nothing was received, so an answer the worker sent just before it died
        // is still returned.
        if (! w.isRunning())
        {
            // Ctrl-C reaches the worker too (one process group): not a crash.
            if (interrupted())
                fail (exitInterrupted, "interrupted while " + what);
            else
                workerDied (what);
            return std::nullopt;
        }
    }
}

void PluginSession::noteStreamed (const coord::Message& m)
{
    if (const auto l = coord::decodeLatencyChanged (m.data))
        latestLatency = l->latencySamples;
}

// Unlike await, this records no failure: it just stops early if the worker ends, and the next
// request will report that.
void PluginSession::drain (int milliseconds)
{
    const auto until = Clock::now() + std::chrono::milliseconds (milliseconds);
    // The remaining time is worked out again after every receive, so many quick messages do not
    // stretch the total. With 120 ms and a silent worker, the waits are about 50, 50 and 20 ms.
    for (auto left = milliseconds; left > 0 && w.isRunning();
         left = (int) std::chrono::duration_cast<std::chrono::milliseconds> (until - Clock::now()).count())
        if (auto m = w.receive (std::min (left, 50)))
            noteStreamed (*m);
}

// These requests have no answer of their own, so the state is fetched and thrown away as proof
// that the worker got past them. A state that fails its checks therefore fails the reset or
// program change too.
bool PluginSession::afterPosted (const juce::MemoryBlock& request, const juce::String& what)
{
    if (! w.send (request))
        return workerDied ("taking " + what);
    return state().has_value();
}

bool PluginSession::reset()
{
    return afterPosted (coord::encodeResetPlugin(), "ResetPlugin");
}

bool PluginSession::resetToDefaults()
{
    return afterPosted (coord::encodeResetToDefaults(), "ResetToDefaults");
}

bool PluginSession::selectProgram (int index)
{
    return afterPosted (coord::encodeSetProgram (index), "SetProgram");
}

// Returns the worker's EditorState as decoded; an empty result means that a failure was recorded,
// so callers still have to inspect the state itself to learn what the editor did.
std::optional<coord::EditorState> PluginSession::showEditor (bool open)
{
    const auto request = open ? "OpenEditor" : "CloseEditor";
    if (! w.send (open ? coord::encodeOpenEditor (false, false) : coord::encodeCloseEditor()))
    {
        workerDied (juce::String ("taking ") + request);
        return std::nullopt;
    }
    const auto m = await (coord::MsgType::EditorState, open ? "opening the editor" : "closing the editor");
    if (! m)
        return std::nullopt;
    const auto st = coord::decodeEditorState (m->data);
    if (! st)
        fail (exitWorkerFault, "the worker sent a malformed EditorState");
    return st;
}

bool PluginSession::ping()
{
    if (! w.send (coord::encodePing()))
        return workerDied ("taking Ping");
    return await (coord::MsgType::Pong, "answering a Ping").has_value();
}

bool PluginSession::start()
{
    // A fresh name for each session keeps one worker's stderr from overwriting another's in a
    // shared scratch folder, and workerDied searches this very file for a crash report.
    stderrFile = scratch.getNonexistentChildFile ("worker-stderr", ".txt", false);
    coord::LaunchOptions options;
    options.executable = workerFile;
    options.stderrFile = stderrFile; // stdout stays /dev/null: never an undrained pipe
    // Taken before the launch because it is the lower time limit when the worker's log and crash
    // report are searched for; a later moment could exclude them.
    startedAt = juce::Time::getCurrentTime();
    if (! w.launch (options))
        return fail (exitLaunchFailed, "could not start the worker " + workerFile.getFullPathName() + ": " + w.lastError());
    // Set only once a process exists. The destructor, finish, fail and the log methods test it
    // before they use the worker or look for its files.
    launched = true;
    if (! w.handshake (timeout))
    {
        // A worker that died gets the fuller crash message, while one that runs but does not
        // answer gets the handshake error.
        if (! w.isRunning())
            return workerDied ("starting up");
        return fail (exitWorkerFault, "no handshake with the worker: " + w.lastError());
    }
    helloAt = juce::Time::getCurrentTime();
    return true;
}

// A scan runs when asked for or when a type has to be found; otherwise LoadPlugin is sent without
// a scan in this call. Scanning without a type picks the first description.
bool PluginSession::load (const juce::File& plugin, const juce::String& type, bool scanFirst)
{
    const auto path = plugin.getFullPathName();
    if (scanFirst || type.isNotEmpty())
    {
        if (! w.send (coord::encodeScanPlugin (path)))
            return workerDied ("taking ScanPlugin");
        const auto m = await (coord::MsgType::ScanResult, "describing the plugin file (ScanPlugin)");
        if (! m)
            return false;
        const auto result = coord::decodeScanResult (m->data);
        if (! result || ! result->wellFormed)
            return fail (exitWorkerFault, "the worker sent a malformed ScanResult");
        typeXmls = result->descriptionXmls;
        if (typeXmls.empty())
        {
            // An empty scan does not say why, so the file itself is examined for a reason to add
            // to the message.
            const auto why = coord::whyPluginCannotLoad (plugin);
            return fail (exitPluginFailed, "no plugin found in " + path + (why.isNotEmpty() ? ": " + why : juce::String()));
        }

        int chosen = 0;
        if (type.isNotEmpty())
        {
            chosen = -1;
            // Up to five digits are read as an index, which also keeps the number well inside an
            // int. With two types, "1" picks the second and "2" is refused. A type whose name is
            // just digits, such as "303", can thus be chosen only by its index.
            if (type.containsOnly ("0123456789") && type.length() < 6)
                chosen = type.getIntValue() < (int) typeXmls.size() ? type.getIntValue() : -1;
            else
                for (int i = 0; i < (int) typeXmls.size() && chosen < 0; ++i)
                    if (typeNames (typeXmls[(std::size_t) i]).contains (type.trim(), true))
                        chosen = i;
            if (chosen < 0)
            {
                // Lists every index with its names, so the user can correct the choice without a
                // separate scan.
                juce::StringArray held;
                for (int i = 0; i < (int) typeXmls.size(); ++i)
                {
                    const auto names = typeNames (typeXmls[(std::size_t) i]);
                    held.add (juce::String (i) + " '" + names.joinIntoString ("' or '") + "'");
                }
                return fail (exitUsage, "no type \"" + type + "\" in " + path + " (give an index or a name); it holds: "
                                            + held.joinIntoString (", "));
            }
        }
        chosenXml = typeXmls[(std::size_t) chosen];
    }

    if (! w.send (coord::encodeLoadPlugin (path, chosenXml, coord::ShortSealOptions {})))
        return workerDied ("taking LoadPlugin");
    const auto m = await (coord::MsgType::LoadResult, "loading the plugin");
    if (! m)
        return false;
    const auto r = coord::decodeLoadResult (m->data);
    if (! r)
        return fail (exitWorkerFault, "the worker sent a malformed LoadResult");
    if (! r->ok)
    {
        const auto why = coord::whyPluginCannotLoad (plugin);
        return fail (exitPluginFailed, "the plugin did not load: " + (r->error.isNotEmpty() ? r->error : juce::String ("no reason given"))
                                           + (why.isNotEmpty() ? "; the file: " + why : juce::String()));
    }
    // Taken from the worker's answer, so pluginName has nothing to report until a load has
    // succeeded.
    name = r->pluginName;
    return true;
}

// Recovers facts about the plugin from the worker's log text. It searches backwards, so the latest
// load counts, and found stays false when no such line exists.
LoadedLine PluginSession::loadedLine() const
{
    LoadedLine l;
    const auto logs = w.logs();
    for (auto it = logs.rbegin(); it != logs.rend(); ++it)
    {
        const auto& line = *it;
        if (! line.startsWith ("  -> loaded '"))
            continue;
        // The name may hold anything, so the fields are read from the end.
        const auto tail = line.substring (line.lastIndexOf ("' ins=") + 2);
        juce::StringPairArray fields;
        for (const auto& part : juce::StringArray::fromTokens (tail, " ", ""))
            fields.set (part.upToFirstOccurrenceOf ("=", false, false), part.fromFirstOccurrenceOf ("=", false, false));
        l.found = line.contains ("' ins=");
        l.ins = fields["ins"].getIntValue();
        l.outs = fields["outs"].getIntValue();
        l.hasEditor = fields["hasEditor"] == "yes";
        l.acceptsMidi = fields["acceptsMidi"] == "yes";
        break;
    }
    return l;
}

// index is a log count taken earlier, as prepare does with logCount; the result is what was logged
// since. A count at or beyond the end gives an empty list instead of an invalid iterator range.
std::vector<juce::String> PluginSession::logsSince (std::size_t index) const
{
    const auto logs = w.logs();
    if (index >= logs.size())
        return {};
    return { logs.begin() + (std::ptrdiff_t) index, logs.end() };
}

bool PluginSession::setState (const juce::MemoryBlock& state)
{
    // Refused before anything is sent, and with the file error status, because an empty state is a
    // problem with the input and not with the plugin.
    if (state.getSize() == 0)
        return fail (exitFileError, "the state file is empty");
    if (! w.send (coord::encodeSetState (state, true)))
        return workerDied ("taking the state");
    const auto m = await (coord::MsgType::SetStateResult, "restoring the state");
    if (! m)
        return false;
    const auto r = coord::decodeSetStateResult (m->data);
    if (! r || ! r->ok)
        return fail (exitPluginFailed, "the plugin did not take the state (" + juce::String ((juce::int64) state.getSize())
                                           + " bytes); see the worker's log");
    return true;
}

// Asks for the value at index -1 and uses the total that comes along with the answer. Streamed
// values for real parameters have the same message type, so they are skipped by their index.
std::optional<int> PluginSession::parameterCount()
{
    // Index -1 is never a parameter, so the parameter stream cannot send an
    // answer that looks like this one.
    if (! w.send (coord::encodeGetParameter (-1)))
    {
        workerDied ("taking GetParameter");
        return std::nullopt;
    }
    for (;;)
    {
        const auto m = await (coord::MsgType::ParameterValue, "reading the parameter count");
        if (! m)
            return std::nullopt;
        if (const auto v = coord::decodeParameterValue (m->data); v && v->index == -1)
            return v->parameterCount;
    }
}

// Does not wait for an answer: true means only that the request was sent. Whether the plugin took
// the value can be seen by calling parameterValue.
bool PluginSession::setParameter (int index, float value)
{
    if (! w.send (coord::encodeSetParameter (index, value)))
        return workerDied ("taking SetParameter");
    return true;
}

std::optional<float> PluginSession::parameterValue (int index)
{
    if (! w.send (coord::encodeGetParameter (index)))
    {
        workerDied ("taking GetParameter");
        return std::nullopt;
    }
    for (;;)
    {
        const auto m = await (coord::MsgType::ParameterValue, "reading parameter " + juce::String (index));
        if (! m)
            return std::nullopt;
        // The worker also streams values of other parameters under this message type, so a
        // mismatched index means waiting for the next one.
        if (const auto v = coord::decodeParameterValue (m->data); v && v->index == index)
            return v->value;
    }
}

std::optional<coord::ParameterList> PluginSession::parameterList()
{
    if (! w.send (coord::encodeGetParameterList()))
    {
        workerDied ("taking GetParameterList");
        return std::nullopt;
    }
    const auto m = await (coord::MsgType::ParameterList, "listing the parameters");
    if (! m)
        return std::nullopt;
    auto list = coord::decodeParameterList (m->data);
    if (! list || ! list->wellFormed)
    {
        fail (exitWorkerFault, "the worker sent a malformed ParameterList");
        return std::nullopt;
    }
    return list;
}

std::optional<juce::MemoryBlock> PluginSession::state()
{
    if (! w.send (coord::encodeGetState()))
    {
        workerDied ("taking GetState");
        return std::nullopt;
    }
    const auto m = await (coord::MsgType::State, "reading the state");
    if (! m)
        return std::nullopt;
    auto s = coord::decodeState (m->data);
    if (! s || ! s->wellFormed)
    {
        fail (exitWorkerFault, "the worker sent a State whose seal or size does not hold");
        return std::nullopt;
    }
    return s->state;
}

std::optional<coord::PrepareResult> PluginSession::prepare (double sampleRate, int blockSize, int channels)
{
    // Counted before the request goes out, so the search below sees only lines logged during this
    // prepare and cannot blame an exception from an earlier one.
    const auto logIndex = w.logCount();
    if (! w.send (coord::encodePrepare (sampleRate, blockSize, channels)))
    {
        workerDied ("taking Prepare");
        return std::nullopt;
    }
    const auto at = juce::String (sampleRate) + " Hz, block " + juce::String (blockSize);
    const auto what = "preparing the plugin (" + at + ")";
    const auto m = await (coord::MsgType::PrepareResult, what);
    if (! m)
        return std::nullopt;
    const auto r = coord::decodePrepareResult (m->data);
    if (! r || ! r->ok)
    {
        juce::String why;
        // If several lines mention a throw, each overwrites the one before, so the last is
        // reported.
        for (const auto& l : logsSince (logIndex))
            if (l.contains ("THREW"))
                why = ": " + l.trim();
        fail (exitPluginFailed, "the plugin failed to prepare at " + at + why);
        return std::nullopt;
    }
    return r;
}

std::optional<coord::ProcessResult> PluginSession::process (std::uint32_t seq, const juce::AudioBuffer<float>& audio, int numSamples,
                                                           const std::vector<coord::MidiEvent>& midi)
{
    // The pointers refer to the buffer's own samples without copying, so audio must stay unchanged
    // until send returns. numSamples is not checked here and must not exceed the buffer's length.
    std::vector<const float*> channels;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        channels.push_back (audio.getReadPointer (c));
    if (! w.send (coord::encodeProcessBlock (seq, audio.getNumChannels(), numSamples, channels.data(), midi)))
    {
        workerDied ("taking block " + juce::String (seq + 1));
        return std::nullopt;
    }
    const auto m = await (coord::MsgType::ProcessResult, "processing block " + juce::String (seq + 1));
    if (! m)
        return std::nullopt;
    auto r = coord::decodeProcessResult (m->data);
    // Comparing seq and the sample count catches an answer that belongs to another block, which
    // would otherwise shift the output unnoticed. Messages count from one: seq 0 is "block 1".
    if (! r || ! r->wellFormed || r->seq != seq || r->numSamples != numSamples || r->audio.getNumChannels() == 0)
    {
        fail (exitWorkerFault, "the worker's answer to block " + juce::String (seq + 1) + " is out of step or incomplete");
        return std::nullopt;
    }
    return r;
}

// Does nothing if the worker was never launched or has already ended, so a second call is
// harmless. After a crash endedCleanly therefore stays false and the logs are kept.
void PluginSession::finish()
{
    if (! launched || ! w.isRunning())
        return;
    // Has to come before the goodbye: once the process is gone, its open files can no longer be
    // looked up by its id.
    applicationLogs = openLogFiles (w.pid(), coord::workerLogFolder());
    w.send (coord::encodeGoodbye(), 1000);
    w.sendKill();
    w.closePipe();
    // Only exit status 0 within 4 seconds counts as a clean end; another status, a signal or the
    // forced kill below leaves endedCleanly false.
    if (const auto st = w.waitForExit (4000))
        endedCleanly = st->exitedWith (0);
    else
    {
        w.kill (SIGKILL);
        w.waitForExit (2000);
    }
}

// Puts the worker's own log first, then those application logs that still exist, since a file may
// have vanished after it was noted.
std::vector<juce::File> PluginSession::logFiles()
{
    std::vector<juce::File> files;
    if (! launched)
        return files;
    // The worker makes its log before it answers the handshake: a worker
    // still starting has no log of its own to find yet.
    const auto until = helloAt != juce::Time() ? helloAt : juce::Time::getCurrentTime();
    if (const auto own = workerLogFile (coord::workerLogFolder(), startedAt, until, w.logs()); own != juce::File())
        files.push_back (own);
    for (const auto& f : applicationLogs)
        if (f.existsAsFile())
            files.push_back (f);
    return files;
}

// Decides once and then repeats the same verdict, so it should be called after finish: earlier,
// endedCleanly is still false and the logs are kept for good. The destructor calls it for sessions
// that never did.
juce::String PluginSession::settleLogs()
{
    if (logsSettled || ! launched)
        return logsVerdict;
    logsSettled = true;
    const auto files = logFiles();
    if (files.empty())
        return logsVerdict = "none found in " + coord::workerLogFolder().getFullPathName();
    // All three conditions are needed: a worker can exit with 0 although a step failed, and its
    // logs are then still wanted to explain the failure.
    if (endedCleanly && problem.isEmpty() && ! keepingLogs)
    {
        for (const auto& f : files)
            f.deleteFile();
        return logsVerdict = "removed " + juce::String ((int) files.size()) + " log file(s) of a worker that ended cleanly (--keep-logs keeps them)";
    }
    return logsVerdict = "kept " + listFiles (files);
}
} // namespace tes::cli
