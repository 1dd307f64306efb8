/*
 * Drives one worker process from launch to exit and turns whatever goes wrong into a single exit
 * status and sentence. A caller starts the worker, loads a plugin, prepares it and then sends
 * blocks, parameters, states or programs; each call returns false or nothing on failure, and the
 * first problem recorded is the one that stays. A second thread polls the interrupt flag and kills
 * the worker, so that a request waiting for an answer comes back. Log lines fill in what the
 * replies do not say, and the log files are deleted or kept depending on how the run ended.
 */
#include "cli/PluginSession.h"

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/WorkerLogs.h"
#include "coordinator/CrashReports.h"
#include "coordinator/PluginFileCheck.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>

namespace tes::cli
{
namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

juce::String secondsText (int ms)
{
    return juce::String (ms / 1000.0, ms % 1000 == 0 ? 0 : 1) + " s";
}

juce::String text (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

// The value is a signal number or an exit status depending on signalled. On Linux signal 11 reads
// "killed by signal 11 (SIGSEGV)"; a number without an abbreviation is shown bare.
juce::String describe (const tessivar::ExitInfo& e)
{
    if (! e.signalled)
        return "exited with status " + juce::String (e.value);
    const char* abbrev = sigabbrev_np (e.value);
    return "killed by signal " + juce::String (e.value) + (abbrev != nullptr ? " (SIG" + juce::String (abbrev) + ")" : juce::String());
}

// The names a type answers to: the plugin's own (descriptive) name, as the
// scan table shows it, and the description's name, which for a VST2 plugin
// is its file's.
juce::StringArray typeNames (const juce::String& xmlText)
{
    // Blank names are dropped and equal ones merged, so a plugin whose two names agree answers to
    // one. A description that cannot be read gives an empty list, which matches no requested name.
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
    names.removeEmptyStrings();
    names.removeDuplicates (false);
    return names;
}
} // namespace

// Receives what the worker sends unasked. The session's own thread may be asleep in drain when
// that happens, hence the atomics.
class PluginSession::Events : public tessivar::Listener
{
public:
    void latencyChanged (int samples) override
    {
        // The value is stored before the flag, so a reader that sees heard set also finds a
        // latency that was really announced.
        latency.store (samples);
        heard.store (true);
    }

    std::atomic<int> latency { 0 };
    std::atomic<bool> heard { false };
};

// Starts nothing yet. The listener is made here because start hands its address to the library.
PluginSession::PluginSession (juce::File worker, juce::File scratchFolder, int timeoutMs)
    : workerFile (std::move (worker)), scratch (std::move (scratchFolder)), timeout (timeoutMs),
      events (std::make_unique<Events>())
{
}

// The order matters. Logs are settled while plugin still holds its log lines, and the watching
// thread is joined before plugin goes away because that thread calls kill on it.
PluginSession::~PluginSession()
{
    settleLogs();
    watching = false;
    if (interruptWatch.joinable())
        interruptWatch.join();
    // A worker still running here was not ended by finish, for instance because the command
    // returned early on an error.
    if (plugin != nullptr && plugin->isRunning())
        plugin->kill();
    // Destroyed explicitly, while the listener it was given still exists.
    plugin.reset();
}

// Records the first problem and ignores later ones, which tend to be consequences of it. It
// returns false in every case, so a caller can write "return fail (...)".
bool PluginSession::fail (int exitCode, const juce::String& message)
{
    if (problem.isEmpty())
    {
        // The open log files are looked up by process id, which works only while the process is
        // alive. They are noted now because the worker may be gone by the time the logs are
        // settled.
        if (launched && plugin->isRunning())
            applicationLogs = openLogFiles (plugin->processId(), coord::workerLogFolder());
        problem = message;
        code = exitCode;
    }
    return false;
}

// Sorts a library error into an exit status. The interrupt test comes first: the watching thread
// kills the worker on Ctrl-C, which would otherwise be reported as a dead worker with status 1 and
// not as 130.
bool PluginSession::failed (const tessivar::Error& error, const juce::String& what)
{
    // Ctrl-C reaches the worker too (one process group): not a crash.
    if (interrupted())
    {
        plugin->kill();
        return fail (exitInterrupted, "interrupted while " + what);
    }
    switch (error.code)
    {
        case tessivar::ErrorCode::timedOut:
            // A worker that missed one answer is not asked again. Killing it here keeps a later
            // call from waiting out the whole timeout once more.
            plugin->kill();
            return fail (exitWorkerFault, "no answer within " + secondsText (timeout) + " while " + what
                                              + " (the plugin hangs?); the worker was killed");
        case tessivar::ErrorCode::workerGone:
        case tessivar::ErrorCode::notLaunched:
            return workerDied (what);
        default:
            return fail (exitWorkerFault, "the worker failed while " + what + ": " + text (error.message));
    }
}

bool PluginSession::workerDied (const juce::String& what)
{
    // The lost connection can be noticed before the exit status is known, so it is polled every 10
    // ms for up to three seconds. After that the message just says that the worker ended.
    auto exit = plugin->lastExit();
    for (const auto until = Clock::now() + milliseconds (3000); ! exit && Clock::now() < until; exit = plugin->lastExit())
        std::this_thread::sleep_for (milliseconds (10));

    // Reads for example "the worker was killed by signal 11 (SIGSEGV) while loading the plugin",
    // or "the worker exited with status 1 while ..." when no signal was involved.
    juce::String m = "the worker " + (exit ? (exit->signalled ? "was " : "") + describe (*exit) : juce::String ("ended")) + " while " + what;
    if (exit && ! exit->crashReport.empty())
    {
        m << "; crash report: " << text (exit->crashReport);
        if (! exit->minidump.empty())
            m << " (minidump: " << juce::File (text (exit->minidump)).getFileName() << ")";
    }
    else
        m << "; it left no crash report";
    // The last line logged is often the closest hint at what the plugin was doing, so it is quoted
    // when there is one.
    const auto lines = logs();
    if (! lines.empty())
        m << "; its last log line: \"" << lines.back().trim() << "\"";
    return fail (exitWorkerFault, m);
}

// Builds a new list on each call; it is empty before start has made the plugin object.
std::vector<juce::String> PluginSession::logs() const
{
    std::vector<juce::String> lines;
    if (plugin != nullptr)
        for (const auto& l : plugin->logLines())
            lines.push_back (text (l));
    return lines;
}

// A mark for logsSince: take it before a request, and the lines logged from then on can be picked
// out afterwards.
std::size_t PluginSession::logCount() const
{
    return plugin != nullptr ? plugin->logLines().size() : 0;
}

// Nothing means that no change was announced, which differs from an announced latency of 0.
std::optional<int> PluginSession::streamedLatency() const noexcept
{
    if (! events->heard.load())
        return std::nullopt;
    return events->latency.load();
}

// Only passes time while messages come in through the listener. It stops early when the worker is
// no longer running, and that is not recorded as a failure here.
void PluginSession::drain (int ms)
{
    const auto until = Clock::now() + milliseconds (ms);
    while (Clock::now() < until && plugin != nullptr && plugin->isRunning())
        std::this_thread::sleep_for (milliseconds (10));
}

bool PluginSession::start()
{
    // Takes a name not yet used in the scratch folder, so the output of an earlier worker there is
    // not overwritten.
    stderrFile = scratch.getNonexistentChildFile ("worker-stderr", ".txt", false);
    tessivar::LaunchOptions options;
    options.workerPath = workerFile.getFullPathName().toStdString();
    options.outputFile = stderrFile.getFullPathName().toStdString();
    // The one timeout of the session covers the handshake, ordinary answers and loading alike.
    options.handshakeTimeout = options.answerTimeout = options.loadTimeout = milliseconds (timeout);
    options.listener = events.get();
    plugin = std::make_unique<tessivar::RemotePlugin> (options);

    // Taken before the launch, as it opens the time window in which logFiles looks for the
    // worker's own log.
    startedAt = juce::Time::getCurrentTime();
    const auto up = plugin->launch();
    // Without a process the status is exitLaunchFailed, and launched stays false so that the log
    // and shutdown code leaves this session alone. A failed launch that did leave a process goes
    // on to the handshake check below.
    if (! up && (up.error().code == tessivar::ErrorCode::launchFailed || plugin->processId() <= 0))
        return fail (exitLaunchFailed, "could not start the worker " + workerFile.getFullPathName() + ": " + text (up.error().message));
    launched = true;

    // Must be set before the thread starts, or its loop could end at once.
    watching = true;
    interruptWatch = std::thread ([this] {
        while (watching.load())
        {
            // The signal only sets a flag, so the kill happens here, at most about 20 ms later.
            // The request that was waiting then fails and failed() reports the interrupt.
            if (interrupted())
            {
                plugin->kill();
                return;
            }
            std::this_thread::sleep_for (milliseconds (20));
        }
    });

    // Two cases: a worker that is gone gets the full account of how it died, while one that is
    // still running but did not complete the handshake is a worker fault with the library's
    // message.
    if (! up)
    {
        if (up.error().code == tessivar::ErrorCode::workerGone || ! plugin->isRunning())
            return failed (up.error(), "starting up");
        return fail (exitWorkerFault, "no handshake with the worker: " + text (up.error().message));
    }
    // Closes the time window for the worker's log. It stays unset when the handshake failed.
    helloAt = juce::Time::getCurrentTime();
    return true;
}

// With scanFirst or a type given, the file is scanned and one description is picked and loaded.
// Otherwise the worker gets the bare path and no description is kept.
bool PluginSession::load (const juce::String& pathOrUri, const juce::String& type, bool scanFirst)
{
    const auto& path = pathOrUri;
    // Only a file can say why it does not load; a URI's bundle is the worker's to find.
    const auto whyFile = [&path]
    { return juce::File::isAbsolutePath (path) ? coord::whyPluginCannotLoad (juce::File (path)) : juce::String(); };
    std::optional<int> chosen;
    if (scanFirst || type.isNotEmpty())
    {
        // A refused scan means the reply itself could not be used, which is the worker's fault. A
        // file that simply holds no plugin comes back as an empty list and is handled below.
        auto scanned = plugin->scan (path.toStdString());
        if (! scanned)
            return scanned.error().code == tessivar::ErrorCode::refused
                       ? fail (exitWorkerFault, "the worker sent a malformed ScanResult")
                       : failed (scanned.error(), "describing the plugin file (ScanPlugin)");
        types = std::move (scanned).value();
        typeXmls.clear();
        // Kept in the same order as types, because the index chosen from these texts is used on
        // both lists.
        for (const auto& d : types)
            typeXmls.push_back (text (d.xml));
        if (typeXmls.empty())
        {
            const auto why = whyFile();
            return fail (exitPluginFailed, "no plugin found in " + path + (why.isNotEmpty() ? ": " + why : juce::String()));
        }

        // The first type is the default when none was named.
        chosen = 0;
        if (type.isNotEmpty())
        {
            chosen = -1;
            // Up to five digits count as an index from 0: with three types "2" picks the third and
            // "3" is an error. Anything else, including a longer run of digits, is compared with
            // the names of each type without regard to case, and the first match wins.
            if (type.containsOnly ("0123456789") && type.length() < 6)
                chosen = type.getIntValue() < (int) typeXmls.size() ? type.getIntValue() : -1;
            else
                for (int i = 0; i < (int) typeXmls.size() && *chosen < 0; ++i)
                    if (typeNames (typeXmls[(std::size_t) i]).contains (type.trim(), true))
                        chosen = i;
            if (*chosen < 0)
            {
                // Lists every index with its names, so the user can choose again. The status is
                // exitUsage because the file was readable and the argument did not fit it.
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
        chosenXml = typeXmls[(std::size_t) *chosen];
    }

    const auto r = chosen ? plugin->load (types[(std::size_t) *chosen]) : plugin->load (path.toStdString());
    if (! r)
    {
        // A refusal is the plugin's own failure to load and gets exitPluginFailed. Other errors
        // concern the worker, such as a timeout or a crash, and go through failed().
        if (r.error().code != tessivar::ErrorCode::refused)
            return failed (r.error(), "loading the plugin");
        const auto why = whyFile();
        // The library's message says "the plugin did not load: " and the worker's reason.
        return fail (exitPluginFailed, text (r.error().message) + (why.isNotEmpty() ? "; the file: " + why : juce::String()));
    }
    name = text (r->name);
    return true;
}

// Searches from the newest line back, so that the latest load counts if there was more than one.
LoadedLine PluginSession::loadedLine() const
{
    LoadedLine l;
    const auto lines = logs();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    {
        const auto& line = *it;
        if (! line.startsWith ("  -> loaded '"))
            continue;
        // The name may hold anything, so the fields are read from the end.
        const auto tail = line.substring (line.lastIndexOf ("' ins=") + 2);
        // From "  -> loaded 'A' ins=2 outs=2 hasEditor=yes acceptsMidi=no" the tail is "ins=2
        // outs=2 ...", which is split at spaces and then at the equals sign. A field that is
        // absent reads as 0 or false.
        juce::StringPairArray fields;
        for (const auto& part : juce::StringArray::fromTokens (tail, " ", ""))
            fields.set (part.upToFirstOccurrenceOf ("=", false, false), part.fromFirstOccurrenceOf ("=", false, false));
        // Tells whether the line had the expected form. Callers must check it before they rely on
        // the other fields.
        l.found = line.contains ("' ins=");
        l.ins = fields["ins"].getIntValue();
        l.outs = fields["outs"].getIntValue();
        l.hasEditor = fields["hasEditor"] == "yes";
        l.acceptsMidi = fields["acceptsMidi"] == "yes";
        break;
    }
    return l;
}

// Gives nothing when no line has been added since the mark.
std::vector<juce::String> PluginSession::logsSince (std::size_t index) const
{
    const auto lines = logs();
    if (index >= lines.size())
        return {};
    return { lines.begin() + (std::ptrdiff_t) index, lines.end() };
}

bool PluginSession::setState (const juce::MemoryBlock& state)
{
    // Caught before the worker is asked, and counted as a file error because the bytes came from a
    // file.
    if (state.getSize() == 0)
        return fail (exitFileError, "the state file is empty");
    const auto r = plugin->setState ({ static_cast<const std::uint8_t*> (state.getData()), state.getSize() });
    if (r.ok())
        return true;
    // Refused here means the plugin did not accept the bytes, unlike in state(), where it means a
    // bad reply from the worker.
    if (r.error().code != tessivar::ErrorCode::refused)
        return failed (r.error(), "restoring the state");
    return fail (exitPluginFailed, "the plugin did not take the state (" + juce::String ((juce::int64) state.getSize())
                                       + " bytes); see the worker's log");
}

std::optional<int> PluginSession::parameterCount()
{
    const auto list = plugin->parameters();
    if (! list)
    {
        failed (list.error(), "reading the parameter count");
        return std::nullopt;
    }
    return (int) list->size();
}

// failed() returns false, so the expression is true on success and otherwise records the problem
// and yields false.
bool PluginSession::setParameter (int index, float value)
{
    const auto r = plugin->setParameter (index, value);
    return r.ok() || failed (r.error(), "taking SetParameter");
}

std::optional<float> PluginSession::parameterValue (int index)
{
    const auto v = plugin->getParameter (index);
    if (! v)
    {
        failed (v.error(), "reading parameter " + juce::String (index));
        return std::nullopt;
    }
    return *v;
}

std::optional<ParameterNames> PluginSession::parameterList()
{
    const auto list = plugin->parameters();
    if (! list)
    {
        failed (list.error(), "listing the parameters");
        return std::nullopt;
    }
    // Names and ids are filled together and have the same length, so one index serves for both.
    ParameterNames p;
    for (const auto& info : *list)
    {
        p.names.push_back (text (info.name));
        p.ids.push_back (text (info.id));
    }
    return p;
}

// Returns a copy of the bytes, which stays valid whatever is asked of the worker next.
std::optional<juce::MemoryBlock> PluginSession::state()
{
    const auto s = plugin->getState();
    if (! s)
    {
        if (s.error().code == tessivar::ErrorCode::refused)
            fail (exitWorkerFault, "the worker sent a State whose seal or size does not hold");
        else
            failed (s.error(), "reading the state");
        return std::nullopt;
    }
    return juce::MemoryBlock (s->data(), s->size());
}

std::optional<Prepared> PluginSession::prepare (double sampleRate, int blockSize, int channels)
{
    // Marks the log before the request, so that an exception logged during an earlier step is not
    // given as the reason for this failure.
    const auto logIndex = logCount();
    const auto at = juce::String (sampleRate) + " Hz, block " + juce::String (blockSize);
    const auto r = plugin->prepare (sampleRate, blockSize, channels);
    if (! r)
    {
        if (r.error().code != tessivar::ErrorCode::refused)
        {
            failed (r.error(), "preparing the plugin (" + at + ")");
            return std::nullopt;
        }
        // If several lines report an exception, the last one is quoted.
        juce::String why;
        for (const auto& l : logsSince (logIndex))
            if (l.contains ("THREW"))
                why = ": " + l.trim();
        fail (exitPluginFailed, "the plugin failed to prepare at " + at + why);
        return std::nullopt;
    }
    // A block's answer carries the plugin's full width.
    preparedWidth = std::max (r->inputChannels, r->outputChannels);
    preparedOutputs = r->outputChannels;
    return Prepared { r->latencySamples, r->inputChannels, r->outputChannels };
}

// Call it after prepare, whose channel counts set the width of the answer: a plugin with two
// inputs and six outputs needs room for six channels. Block numbers start at 0 in seq and at 1 in
// messages.
std::optional<BlockResult> PluginSession::process (std::uint32_t seq, const juce::AudioBuffer<float>& audio, int numSamples,
                                                   const std::vector<BlockMidi>& midi)
{
    blockMidi.clear();
    for (const auto& e : midi)
    {
        tessivar::MidiEvent m;
        m.sampleOffset = e.samplePosition;
        // An event longer than the fixed array is cut to fit, which keeps the copy below within
        // bounds.
        m.size = (std::uint8_t) std::min<std::size_t> (e.bytes.size(), sizeof m.bytes);
        std::memcpy (m.bytes, e.bytes.data(), m.size);
        blockMidi.push_back (m);
    }

    // The answer lands in one buffer kept across blocks; the result refers to it.
    blockOut.setSize (std::max (preparedWidth, audio.getNumChannels()), numSamples, false, false, true);
    tessivar::BlockReport report;
    const auto status = plugin->process (audio.getArrayOfReadPointers(), audio.getNumChannels(), blockOut.getArrayOfWritePointers(),
                                         blockOut.getNumChannels(), numSamples, std::chrono::milliseconds (timeout),
                                         { blockMidi.data(), (int) blockMidi.size() }, nullptr, report);
    // The status is turned into an error so that hangs and crashes are handled as for other
    // requests. The message can stay empty because failed() does not use it for these two codes.
    if (status == tessivar::ProcessStatus::deadlineMissed || status == tessivar::ProcessStatus::workerGone)
    {
        failed ({ status == tessivar::ProcessStatus::workerGone ? tessivar::ErrorCode::workerGone : tessivar::ErrorCode::timedOut, {} },
                "processing block " + juce::String (seq + 1));
        return std::nullopt;
    }
    // A block that was processed but brought no output channels counts as a worker fault as well.
    if (status != tessivar::ProcessStatus::processed || report.outputChannels <= 0)
    {
        fail (exitWorkerFault, "the worker's answer to block " + juce::String (seq + 1) + " is out of step or incomplete");
        return std::nullopt;
    }
    BlockResult result;
    // Refers to blockOut without copying, so the audio must be used before the next call to
    // process, which writes to the same buffer. The channel count never exceeds what the buffer
    // holds.
    result.audio.setDataToReferTo (blockOut.getArrayOfWritePointers(), std::min (report.outputChannels, blockOut.getNumChannels()),
                                   numSamples);
    result.processMicros = report.pluginMicros;
    return result;
}

// The library follows each of these with a state read whose answer shows
// that the request has run: a failure is almost always that read's.
bool PluginSession::confirmed (const tessivar::Status& r)
{
    if (r.ok())
        return true;
    if (r.error().code == tessivar::ErrorCode::refused)
        return fail (exitWorkerFault, "the worker sent a State whose seal or size does not hold");
    return failed (r.error(), "reading the state");
}

bool PluginSession::reset()
{
    return confirmed (plugin->reset());
}

bool PluginSession::resetToDefaults()
{
    return confirmed (plugin->resetToDefaults());
}

// True means that the request has run, not that the program exists: an index past the last one
// succeeds too.
bool PluginSession::selectProgram (int index)
{
    return confirmed (plugin->setProgram (index));
}

// Both directions end in an EditorState, so one function serves for opening and closing.
std::optional<tessivar::EditorState> PluginSession::showEditor (bool open)
{
    const auto r = open ? plugin->openEditor() : plugin->closeEditor();
    if (! r)
    {
        failed (r.error(), open ? "opening the editor" : "closing the editor");
        return std::nullopt;
    }
    return *r;
}

bool PluginSession::ping()
{
    const auto r = plugin->ping();
    return r.ok() || failed (r.error(), "answering a Ping");
}

// Does nothing when the worker is already gone. endedCleanly then keeps its value and the logs of
// a crashed worker are not removed.
void PluginSession::finish()
{
    if (! launched || ! plugin->isRunning())
        return;
    // Must come before the shutdown, because the files are found through the running process.
    applicationLogs = openLogFiles (plugin->processId(), coord::workerLogFolder());
    const auto report = plugin->shutdown (milliseconds (6000));
    // Clean means that the worker left by itself with status 0: it was neither killed by the
    // shutdown nor ended by a signal.
    endedCleanly = ! report.killed && ! report.exit.signalled && report.exit.value == 0;
}

std::vector<juce::File> PluginSession::logFiles()
{
    std::vector<juce::File> files;
    if (! launched)
        return files;
    // The worker makes its log before it answers the handshake: a worker
    // still starting has no log of its own to find yet.
    const auto until = helloAt != juce::Time() ? helloAt : juce::Time::getCurrentTime();
    // The worker's own log is searched for between the launch and the handshake, with the lines
    // received so far to help tell it apart. An empty File means that none was found.
    if (const auto own = workerLogFile (coord::workerLogFolder(), startedAt, until, logs()); own != juce::File())
        files.push_back (own);
    // These were noted while the worker ran, and some may have been deleted since.
    for (const auto& f : applicationLogs)
        if (f.existsAsFile())
            files.push_back (f);
    return files;
}

// Decides once what happens to the log files and remembers the verdict, so a command can ask for
// it and the destructor can call it again without effect. It is empty when no worker was launched.
juce::String PluginSession::settleLogs()
{
    if (logsSettled || ! launched)
        return logsVerdict;
    logsSettled = true;
    const auto files = logFiles();
    if (files.empty())
        return logsVerdict = "none found in " + coord::workerLogFolder().getFullPathName();
    // All three must hold: a clean exit, no problem recorded and no wish to keep the logs. A
    // worker that exited with 0 after a refused load therefore still leaves its logs behind.
    if (endedCleanly && problem.isEmpty() && ! keepingLogs)
    {
        for (const auto& f : files)
            f.deleteFile();
        return logsVerdict = "removed " + juce::String ((int) files.size()) + " log file(s) of a worker that ended cleanly (--keep-logs keeps them)";
    }
    return logsVerdict = "kept " + listFiles (files);
}
} // namespace tes::cli
