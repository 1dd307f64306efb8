// tessivar-sbx info: what a plugin shows of itself through the worker
// protocol, each item with the message it came from.

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/SessionSetup.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tes::cli
{
namespace
{
// Goes in front of the messages that usageError and failWith print, and names the session opened
// in runInfo.
constexpr const char* kName = "info";

// One literal joined at compile time. TES_CLI_PARAM_HELP is continued by the text right after it,
// "(before reading)", so the two must stay next to each other. The defaults named here are written
// by hand and have to match the initial values in InfoRequest.
constexpr const char* kUsage =
    "usage: tessivar-sbx info --plugin FILE [OPTIONS]\n"
    "\n"
    "Describes the plugin file (ScanPlugin), loads it with that description,\n"
    "prepares it and prints its channels, latency, parameters (ids and values),\n"
    "programs, state size and whether it has an editor. Each item says where it\n"
    "comes from: a reply message, or a line of the worker's log where the protocol\n"
    "has no message for it.\n"
    "\n"
    "options:\n"
    "  --plugin FILE        the plugin: a .vst3 bundle or file, a VST2 .so, an .lv2\n"
    "                       bundle or an LV2 plugin's URI (found in ~/.lv2,\n"
    "                       /usr/lib/lv2, /usr/local/lib/lv2 and LV2_PATH)\n"
    "  --type N|NAME        which plugin of a file that holds several (a VST2 shell):\n"
    "                       its index from 0, or its name: the plugin's own, as scan\n"
    "                       shows it, or its file's for VST2 (default: the first)\n"
    "  --rate HZ            sample rate to prepare at (default 44100)\n"
    "  --block N            block size to prepare with (default 512)\n"
    "  --channels N         channel count given to Prepare (default 2)\n"
    TES_CLI_PARAM_HELP "                       (before reading)\n"
    "  --json               print one JSON object: name, maker, format, inputs,\n"
    "                       outputs, latencySamples, acceptsMidi, hasEditor,\n"
    "                       stateBytes, parameters [{index, id, name, value}],\n"
    "                       programs, sources (where each item came from)\n"
    "  --save-state FILE    write the plugin's state (GetState) to FILE, for\n"
    "                       'tessivar-sbx render --state'\n"
    "  --max-params N       list at most N parameters (default 200; 0: all)\n"
    "  --max-programs N     look for at most N programs (default 128)\n"
    "  --timeout SEC        how long to wait for any one answer (default 60)\n"
    "  --worker PATH        the worker binary\n"
    "\n"
    "Programs are found by selecting each in turn (SetProgram 0, 1, ...) and reading\n"
    "the names the worker logs; this happens after the state and the parameters were\n"
    "read, in a worker that is thrown away afterwards.\n"
    "\n" TES_CLI_EXIT_STATUS_HELP;

juce::String yesNo (bool b)
{
    return b ? "yes" : "no";
}

// The command line after parsing. The initial values are the defaults: an option that is absent
// leaves its field as it stands here.
struct InfoRequest
{
    PluginTarget target;
    // An empty File means that no state file was asked for; runInfo tests for exactly that.
    juce::File saveState;
    bool json = false;
    double rate = 44100.0;
    int blockSize = 512, channels = 2, maxParams = 200, maxPrograms = 128;
};

// One printed fact. The key names the item in the JSON "sources" list, the label is what a person
// sees, and an empty source marks something that came from the request, such as the file path, and
// not from the worker.
struct InfoItem
{
    juce::String key, label, value, source;
};

// Filled step by step by runInfo and printed once it has succeeded, so a run that fails halfway
// puts no partial report on stdout.
struct InfoReport
{
    std::vector<InfoItem> items;
    juce::Array<juce::var> parameters; // {index, id, name, value}
    // The full count the plugin reported. It can be larger than parameters.size(), which stops at
    // --max-params; printInfo uses the difference for its "more" line.
    int parametersListed = 0;
    juce::StringArray programs;
    juce::var summary; // the machine-readable facts for --json
};

// Works on a copy of the arguments. Each take call removes what it recognises, and whatever is
// left at the end is an error. The exit status is written to code on failure alone.
std::optional<InfoRequest> parseInfo (const juce::StringArray& given, int& code)
{
    auto args = given;
    InfoRequest r;
    juce::String error, saveStateArg;
    r.json = takeFlag (args, "--json");
    if (error.isEmpty())
        takeOption (args, "--save-state", saveStateArg, error);
    // Values outside these ranges are refused. --max-params may be 0, which means all, while
    // --max-programs starts at 1 because runInfo prints its range as 0 to N-1.
    takeNumber (args, "--rate", 1000.0, 768000.0, r.rate, error);
    takeWhole (args, "--block", 1, 65536, r.blockSize, error);
    takeWhole (args, "--channels", 1, 64, r.channels, error);
    takeWhole (args, "--max-params", 0, 1 << 20, r.maxParams, error);
    takeWhole (args, "--max-programs", 1, 4096, r.maxPrograms, error);
    takePluginTarget (args, r.target, error);
    // Has to come after every take call, since an option not yet taken out would look like an
    // unexpected argument.
    if (error.isEmpty() && ! args.isEmpty())
        error = "unexpected argument \"" + args[0] + "\"";
    if (error.isNotEmpty())
    {
        code = usageError (kName, error, kUsage);
        return std::nullopt;
    }
    if (saveStateArg.isNotEmpty())
        r.saveState = pathArgument (saveStateArg);
    return r;
}

// Collects the whole report, or returns the exit status of the first step that failed. The order
// matters: parameters are set before Prepare, the state and values are read next, and the programs
// come last because selecting them changes what the plugin holds.
int runInfo (const InfoRequest& r, InfoReport& rep)
{
    OpenSession s (kName, r.target);
    if (const auto code = s.open (true))
        return *code;
    // The var takes a counted reference to the object, so rep.summary owns it and the plain
    // pointer stays usable for as long as the report holds it.
    auto* facts = new juce::DynamicObject();
    rep.summary = juce::var (facts);
    const auto item = [&] (const char* key, const char* label, const juce::String& value, const juce::String& source) {
        rep.items.push_back ({ key, label, value, source });
    };

    // If the description cannot be parsed, d keeps its default values and the run goes on with
    // blank names and zero counts.
    juce::PluginDescription d;
    if (auto xml = juce::parseXML (s->chosenDescription()))
        d.loadFromXml (*xml);
    // The position is found by comparing description texts. It counts from 0 while the total is a
    // plain count, so the second of three types reads "index 1 of 3".
    const auto typeIndex = (int) (std::find (s->scannedTypes().begin(), s->scannedTypes().end(), s->chosenDescription()) - s->scannedTypes().begin());
    item ("file", "file:", r.target.pathOrUri(), {});
    item ("name", "name:", s->pluginName(), "LoadResult");
    // The id is made unsigned before it is turned into hex and padded to eight digits: 255 becomes
    // 0x000000ff and -1 becomes 0xffffffff. The JSON property further down holds the same id as a
    // signed number.
    item ("type", "type:", "index " + juce::String (typeIndex) + " of " + juce::String ((int) s->scannedTypes().size()) + ": '" + d.name + "' by '"
                       + d.manufacturerName + "', " + d.pluginFormatName + (d.version.isNotEmpty() ? " " + d.version : juce::String())
                       + ", category '" + d.category + "', unique id 0x" + juce::String::toHexString ((juce::uint32) d.uniqueId).paddedLeft ('0', 8),
         "ScanResult description");
    item ("declared", "declared:", juce::String (d.numInputChannels) + " input(s), " + juce::String (d.numOutputChannels) + " output(s), "
                           + (d.isInstrument ? "instrument" : "effect"),
         "ScanResult description");
    facts->setProperty ("file", r.target.pathOrUri());
    facts->setProperty ("name", s->pluginName());
    facts->setProperty ("descriptionName", d.name);
    facts->setProperty ("descriptiveName", d.descriptiveName);
    facts->setProperty ("maker", d.manufacturerName);
    facts->setProperty ("format", d.pluginFormatName);
    facts->setProperty ("version", d.version);
    facts->setProperty ("category", d.category);
    facts->setProperty ("uniqueId", d.uniqueId);
    facts->setProperty ("typeIndex", typeIndex);
    facts->setProperty ("types", (int) s->scannedTypes().size());
    facts->setProperty ("isInstrument", d.isInstrument);

    // Taken from the log, because the load reply does not say whether there is an editor or MIDI
    // input.
    const auto loaded = s->loadedLine();
    // Applied before Prepare, so that the latency, state and values reported below are those of
    // the plugin with the requested parameters.
    if (const auto code = s.applyParameters())
        return *code;

    const auto prepared = s->prepare (r.rate, r.blockSize, r.channels);
    if (! prepared)
        return s.failed();
    // One block, so that a latency the plugin announces only once it runs is
    // heard (LatencyChanged).
    juce::AudioBuffer<float> silence (std::max (1, prepared->totalInputChannels), r.blockSize);
    // A new AudioBuffer holds whatever was in its memory, so it must be cleared to be silence. It
    // has at least one channel even for a plugin without inputs.
    silence.clear();
    if (! s->process (0, silence, r.blockSize))
        return s.failed();
    // A latency change arrives on its own and not in the block's answer, so it gets a quarter of a
    // second to come in. The wait ends early if the worker stops.
    s->drain (250);
    // An announced latency wins over the prepared one. With 0 from PrepareResult and 512 streamed
    // at 44100 Hz, the item reads 512 samples and 11.61 ms, and its source mentions the earlier 0.
    const int latency = s->streamedLatency().value_or (prepared->latencySamples);
    item ("channels", "channels:", juce::String (prepared->totalInputChannels) + " input(s), " + juce::String (prepared->totalOutputChannels) + " output(s)",
         "PrepareResult at " + juce::String (r.rate) + " Hz, block " + juce::String (r.blockSize) + ", " + juce::String (r.channels) + " channel(s)");
    item ("latency", "latency:", juce::String (latency) + " samples (" + juce::String (1000.0 * latency / r.rate, 2) + " ms at "
                          + juce::String (r.rate) + " Hz)",
         s->streamedLatency() ? "LatencyChanged, streamed after the first block (PrepareResult said "
                                   + juce::String (prepared->latencySamples) + ")"
                             : juce::String ("PrepareResult"));
    facts->setProperty ("inputs", prepared->totalInputChannels);
    facts->setProperty ("outputs", prepared->totalOutputChannels);
    facts->setProperty ("latencySamples", latency);
    facts->setProperty ("preparedLatencySamples", prepared->latencySamples);
    // Without the log line the answer is "unknown" and hasEditor and acceptsMidi are left out of
    // the JSON, so a reader of it can tell "no" from "not known".
    if (loaded.found)
    {
        item ("editor", "editor:", yesNo (loaded.hasEditor), "the worker's log line \"  -> loaded '...' ... hasEditor=\"; the protocol tells it only "
                                                   "in EditorState, after OpenEditor has opened a window");
        item ("midiInput", "midi input:", yesNo (loaded.acceptsMidi), "the worker's log line \"  -> loaded '...' ... acceptsMidi=\"");
        facts->setProperty ("hasEditor", loaded.hasEditor);
        facts->setProperty ("acceptsMidi", loaded.acceptsMidi);
    }
    else
        item ("editor", "editor:", "unknown", "the worker logged no \"  -> loaded\" line, and only OpenEditor (which opens a window) would tell");

    // Read before the programs are tried, as each selection may replace the state that
    // --save-state is meant to keep.
    const auto st = s->state();
    if (! st)
        return s.failed();
    item ("state", "state:", juce::String ((juce::int64) st->getSize()) + " bytes", "GetState -> State (sealed)");
    facts->setProperty ("stateBytes", (juce::int64) st->getSize());
    if (r.saveState != juce::File())
    {
        // The bytes go to a temporary file first, which then takes the target's place. A failed
        // write therefore leaves an existing state file as it was.
        juce::TemporaryFile temp (r.saveState);
        if (! temp.getFile().replaceWithData (st->getData(), st->getSize()) || ! temp.overwriteTargetFileWithTemporary())
            return failWith (kName, exitFileError, "cannot write the state to " + r.saveState.getFullPathName());
        item ("stateSaved", "state saved:", r.saveState.getFullPathName(), {});
    }

    const auto list = s->parameterList();
    if (! list)
        return s.failed();
    rep.parametersListed = (int) list->names.size();
    // With 350 parameters the default limit shows 200, a limit of 0 shows all 350, and a limit
    // above 350 is cut down to 350.
    const int shown = r.maxParams == 0 ? rep.parametersListed : std::min (rep.parametersListed, r.maxParams);
    item ("parameterCount", "parameters:", juce::String (rep.parametersListed), "GetParameterList -> ParameterList (names, ids); values from GetParameter -> ParameterValue");
    for (int i = 0; i < shown; ++i)
    {
        // Each value is a request of its own to the worker, so the limit also bounds how long this
        // loop takes. One failure ends the command.
        const auto v = s->parameterValue (i);
        if (! v)
            return s.failed();
        auto* p = new juce::DynamicObject();
        p->setProperty ("index", i);
        // The bounds check gives an empty id instead of reading past the end should there be fewer
        // ids than names.
        p->setProperty ("id", i < (int) list->ids.size() ? list->ids[(std::size_t) i] : juce::String());
        p->setProperty ("name", list->names[(std::size_t) i]);
        p->setProperty ("value", (double) *v);
        rep.parameters.add (juce::var (p));
    }

    // Programs: no message asks for them, but SetProgram logs the name of
    // every program it selects and does nothing for an index past the last.
    // Each selection returns once a state read after it was answered, so its
    // log line has come.
    const auto logIndex = s->logCount();
    // The loop runs through the whole range even for a plugin with three programs, because
    // selectProgram succeeds for an index past the last one too. The log lines alone tell how many
    // there are.
    for (int p = 0; p < r.maxPrograms; ++p)
        if (! s->selectProgram (p))
            return s.failed();
    // Cuts from the first quote to the last closing marker, so quotes inside a name survive: a
    // line ending in "Warm "Pad"" loaded (the preset list) gives Warm "Pad".
    for (const auto& l : s->logsSince (logIndex))
        if (l.startsWith ("program ") && l.endsWith ("\" loaded (the preset list)"))
            rep.programs.add (l.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\" loaded (the preset list)", false, false));
    // As many names as were tried means the search stopped at its limit, so the count is printed
    // as "or more". At the default limit that happens with 128 names.
    item ("programCount", "programs:", juce::String (rep.programs.size()) + (rep.programs.size() >= r.maxPrograms ? " or more (--max-programs)" : ""),
         "SetProgram 0.." + juce::String (r.maxPrograms - 1) + ", names from the worker's log lines \"program N \\\"...\\\" loaded\"");
    // Ends the worker in an orderly way, which a session needs before it may remove its logs. The
    // early returns above skip this and leave the worker to the session's destructor.
    s->finish();
    return exitOk;
}

// Writes either the JSON object or the text listing, and expects a report from a runInfo that
// returned exitOk: the JSON branch uses the summary object without checking for it.
void printInfo (const InfoRequest& r, const InfoReport& rep)
{
    if (r.json)
    {
        // This is the object runInfo filled, so the lists are added to the report itself and no
        // copy is made.
        auto* root = rep.summary.getDynamicObject();
        root->setProperty ("parameterCount", rep.parametersListed);
        root->setProperty ("parameters", rep.parameters);
        juce::Array<juce::var> programs;
        for (const auto& p : rep.programs)
            programs.add (p);
        root->setProperty ("programs", programs);
        juce::Array<juce::var> sources;
        for (const auto& i : rep.items)
            if (i.source.isNotEmpty())
            {
                auto* o = new juce::DynamicObject();
                o->setProperty ("item", i.key);
                o->setProperty ("source", i.source);
                sources.add (juce::var (o));
            }
        root->setProperty ("sources", sources);
        std::printf ("%s\n", juce::JSON::toString (rep.summary, false).toRawUTF8());
        std::fflush (stdout);
        return;
    }
    for (const auto& i : rep.items)
    {
        std::printf ("%-13s %s\n", i.label.toRawUTF8(), i.value.toRawUTF8());
        if (i.source.isNotEmpty())
            std::printf ("%-13s   [%s]\n", "", i.source.toRawUTF8());
        // The table goes directly under its count, in the middle of the items. The rows hold the
        // values already read, so nothing is asked of the worker here.
        if (i.key == "parameterCount")
        {
            if (! rep.parameters.isEmpty())
                std::printf ("  %5s  %-24s  %-32s  %s\n", "INDEX", "ID", "NAME", "VALUE");
            for (const auto& p : rep.parameters)
                std::printf ("  %5d  %-24s  %-32s  %.6f\n", (int) p["index"], p["id"].toString().toRawUTF8(),
                             p["name"].toString().toRawUTF8(), (double) p["value"]);
            if (rep.parameters.size() < rep.parametersListed)
                std::printf ("  ... %d more (--max-params 0 lists them all)\n", rep.parametersListed - rep.parameters.size());
        }
    }
    // These follow the loop because the program count is the last item runInfo adds. The number is
    // the position among the names found.
    for (int i = 0; i < rep.programs.size(); ++i)
        std::printf ("  %5d  %s\n", i, rep.programs[i].toRawUTF8());
    std::fflush (stdout);
}

// A parse error has already been printed with its status in code. In the same way runInfo's
// failures carry their own message, so nothing is added here.
int info (const juce::StringArray& given)
{
    int code = exitOk;
    const auto request = parseInfo (given, code);
    if (! request)
        return code;
    InfoReport report;
    code = runInfo (*request, report);
    if (code == exitOk)
        printInfo (*request, report);
    return code;
}
} // namespace

const Command infoCommand { "info", "load and prepare a plugin; print channels, latency, parameters, programs, state", kUsage,
                            &info };
} // namespace tes::cli
