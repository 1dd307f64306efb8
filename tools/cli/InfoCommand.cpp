// tessivar-sbx info: what a plugin shows of itself through the worker
// protocol, each item with the message it came from.

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/PluginSession.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tes::cli
{
namespace
{
constexpr const char* kName = "info";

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
    "  --plugin FILE        the plugin: a .vst3 bundle or file, or a VST2 .so\n"
    "  --type N|NAME        which plugin of a file that holds several (a VST2 shell):\n"
    "                       its index from 0, or its name (default: the first)\n"
    "  --rate HZ            sample rate to prepare at (default 44100)\n"
    "  --block N            block size to prepare with (default 512)\n"
    "  --channels N         channel count given to Prepare (default 2)\n"
    "  --param INDEX=VALUE  set a parameter (normalised, 0 to 1) before reading;\n"
    "                       may be given several times\n"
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

void item (const char* label, const juce::String& value, const juce::String& source)
{
    std::printf ("%-13s %s\n", label, value.toRawUTF8());
    if (source.isNotEmpty())
        std::printf ("%-13s   [%s]\n", "", source.toRawUTF8());
}

int runInfo (const juce::StringArray& given)
{
    auto args = given;
    juce::String value, error, pluginArg, type, saveStateArg;
    double rate = 44100.0, timeoutSeconds = 60.0;
    int blockSize = 512, channels = 2, maxParams = 200, maxPrograms = 128;
    juce::StringArray paramArgs;

    takeOption (args, "--plugin", pluginArg, error);
    if (error.isEmpty())
        takeOption (args, "--type", type, error);
    if (error.isEmpty())
        takeOption (args, "--save-state", saveStateArg, error);
    takeNumber (args, "--rate", 1000.0, 768000.0, rate, error);
    takeNumber (args, "--timeout", 0.1, 86400.0, timeoutSeconds, error);
    takeWhole (args, "--block", 1, 65536, blockSize, error);
    takeWhole (args, "--channels", 1, 64, channels, error);
    takeWhole (args, "--max-params", 0, 1 << 20, maxParams, error);
    takeWhole (args, "--max-programs", 1, 4096, maxPrograms, error);
    if (error.isEmpty())
        takeRepeated (args, "--param", paramArgs, error);
    std::vector<std::pair<int, float>> params;
    for (const auto& p : paramArgs)
    {
        const auto index = parseInt (p.upToFirstOccurrenceOf ("=", false, false), 0, 1 << 20);
        const auto v = parseNumber (p.fromFirstOccurrenceOf ("=", false, false), 0.0, 1.0);
        if (error.isEmpty() && (! p.contains ("=") || ! index || ! v))
            error = "--param takes INDEX=VALUE with a VALUE from 0 to 1, not \"" + p + "\"";
        else if (index && v)
            params.emplace_back (*index, (float) *v);
    }
    const auto worker = error.isEmpty() ? workerArgument (args, error) : std::nullopt;
    if (error.isEmpty() && ! args.isEmpty())
        error = "unexpected argument \"" + args[0] + "\"";
    if (error.isEmpty() && pluginArg.isEmpty())
        error = "--plugin is needed";
    if (error.isNotEmpty())
        return usageError (kName, error, kUsage);

    const auto pluginFile = pathArgument (pluginArg);
    if (! pluginFile.exists())
        return failWith (kName, exitFileError, "no plugin at " + pluginFile.getFullPathName());
    ScratchFolder scratch;
    if (const auto code = readyToStartWorkers (kName, *worker, scratch))
        return *code;

    PluginSession s (*worker, scratch.folder(), (int) std::lround (timeoutSeconds * 1000.0));
    const auto failed = [&] { return failWith (kName, s.failureCode(), s.failure()); };
    if (! s.start() || ! s.load (pluginFile, type, true))
        return failed();

    juce::PluginDescription d;
    if (auto xml = juce::parseXML (s.chosenDescription()))
        d.loadFromXml (*xml);
    const auto typeIndex = (int) (std::find (s.scannedTypes().begin(), s.scannedTypes().end(), s.chosenDescription()) - s.scannedTypes().begin());

    item ("file:", pluginFile.getFullPathName(), {});
    item ("name:", s.pluginName(), "LoadResult");
    item ("type:", "index " + juce::String (typeIndex) + " of " + juce::String ((int) s.scannedTypes().size()) + ": '" + d.name + "' by '"
                       + d.manufacturerName + "', " + d.pluginFormatName + (d.version.isNotEmpty() ? " " + d.version : juce::String())
                       + ", category '" + d.category + "', unique id 0x" + juce::String::toHexString ((juce::uint32) d.uniqueId).paddedLeft ('0', 8),
         "ScanResult description");
    item ("declared:", juce::String (d.numInputChannels) + " input(s), " + juce::String (d.numOutputChannels) + " output(s), "
                           + (d.isInstrument ? "instrument" : "effect"),
         "ScanResult description");

    const auto loaded = s.loadedLine();
    const auto count = params.empty() ? std::optional<int> (0) : s.parameterCount();
    if (! count)
        return failed();
    for (const auto& [index, v] : params)
    {
        if (index >= *count)
            return failWith (kName, exitUsage, "--param " + juce::String (index) + ": the plugin has " + juce::String (*count)
                                                   + " parameter(s), numbered from 0");
        if (! s.setParameter (index, v))
            return failed();
    }

    const auto prepared = s.prepare (rate, blockSize, channels);
    if (! prepared)
        return failed();
    item ("channels:", juce::String (prepared->totalInputChannels) + " input(s), " + juce::String (prepared->totalOutputChannels) + " output(s)",
         "PrepareResult at " + juce::String (rate) + " Hz, block " + juce::String (blockSize) + ", " + juce::String (channels) + " channel(s)");
    item ("latency:", juce::String (prepared->latencySamples) + " samples (" + juce::String (1000.0 * prepared->latencySamples / rate, 2) + " ms at "
                          + juce::String (rate) + " Hz)",
         "PrepareResult");
    if (loaded.found)
    {
        item ("editor:", yesNo (loaded.hasEditor), "the worker's log line \"  -> loaded '...' ... hasEditor=\"; the protocol tells it only "
                                                   "in EditorState, after OpenEditor has opened a window");
        item ("midi input:", yesNo (loaded.acceptsMidi), "the worker's log line \"  -> loaded '...' ... acceptsMidi=\"");
    }
    else
    {
        item ("editor:", "unknown", "the worker logged no \"  -> loaded\" line, and only OpenEditor (which opens a window) would tell");
    }

    const auto st = s.state();
    if (! st)
        return failed();
    item ("state:", juce::String ((juce::int64) st->getSize()) + " bytes", "GetState -> State (sealed)");
    if (saveStateArg.isNotEmpty())
    {
        const auto target = pathArgument (saveStateArg);
        juce::TemporaryFile temp (target);
        if (! temp.getFile().replaceWithData (st->getData(), st->getSize()) || ! temp.overwriteTargetFileWithTemporary())
            return failWith (kName, exitFileError, "cannot write the state to " + target.getFullPathName());
        item ("state saved:", target.getFullPathName(), {});
    }

    const auto list = s.parameterList();
    if (! list)
        return failed();
    const int listed = (int) list->names.size();
    const int shown = maxParams == 0 ? listed : std::min (listed, maxParams);
    item ("parameters:", juce::String (listed), "GetParameterList -> ParameterList (names, ids); values from GetParameter -> ParameterValue");
    if (shown > 0)
        std::printf ("  %5s  %-24s  %-32s  %s\n", "INDEX", "ID", "NAME", "VALUE");
    for (int i = 0; i < shown; ++i)
    {
        const auto v = s.parameterValue (i);
        if (! v)
            return failed();
        const auto id = i < (int) list->ids.size() ? list->ids[(std::size_t) i] : juce::String();
        std::printf ("  %5d  %-24s  %-32s  %.6f\n", i, id.toRawUTF8(), list->names[(std::size_t) i].toRawUTF8(), (double) *v);
    }
    if (shown < listed)
        std::printf ("  ... %d more (--max-params 0 lists them all)\n", listed - shown);

    // Programs: no message asks for them, but SetProgram logs the name of
    // every program it selects and does nothing for an index past the last.
    // GetState is posted like SetProgram, so its answer comes after them all.
    const auto logIndex = s.worker().logCount();
    for (int p = 0; p < maxPrograms; ++p)
        if (! s.worker().send (coord::encodeSetProgram (p)))
            return failed();
    if (! s.state())
        return failed();
    juce::StringArray programs;
    for (const auto& l : s.logsSince (logIndex))
        if (l.startsWith ("program ") && l.endsWith ("\" loaded (the preset list)"))
            programs.add (l.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\" loaded (the preset list)", false, false));
    item ("programs:", juce::String (programs.size()) + (programs.size() >= maxPrograms ? " or more (--max-programs)" : ""),
         "SetProgram 0.." + juce::String (maxPrograms - 1) + ", names from the worker's log lines \"program N \\\"...\\\" loaded\"");
    for (int i = 0; i < programs.size(); ++i)
        std::printf ("  %5d  %s\n", i, programs[i].toRawUTF8());

    s.finish();
    return exitOk;
}
} // namespace

const Command infoCommand { "info", "load and prepare a plugin; print channels, latency, parameters, programs, state", kUsage,
                            &runInfo };
} // namespace tes::cli
