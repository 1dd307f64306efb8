// tessivar-sbx render: an audio file through a plugin that runs in a worker,
// block by block, into a new audio file that appears only when complete.

#include "cli/AudioFiles.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/PluginSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

namespace tes::cli
{
namespace
{
constexpr const char* kName = "render";

constexpr const char* kUsage =
    "usage: tessivar-sbx render --plugin FILE --in IN --out OUT [OPTIONS]\n"
    "\n"
    "Loads the plugin in a worker, prepares it at the input's sample rate, sends the\n"
    "input through it block by block (ProcessBlock) and writes what comes back.\n"
    "Prints the time per block, the real-time factor, the plugin's latency, and the\n"
    "peak and RMS of the input and of the output file. The output is written to a\n"
    "temporary file in OUT's folder and renamed to OUT only when complete: when\n"
    "anything fails, OUT is not created (an existing OUT is left as it was).\n"
    "\n"
    "options:\n"
    "  --plugin FILE        the plugin: a .vst3 bundle or file, or a VST2 .so\n"
    "  --type N|NAME        which plugin of a file that holds several (a VST2 shell):\n"
    "                       its index from 0 in scan order, or its name (default: the\n"
    "                       first)\n"
    "  --in IN              the input: WAV, AIFF, FLAC or Ogg Vorbis\n"
    "  --out OUT            the output, by extension: .wav, .aif, .aiff or .flac\n"
    "  --bits N             output sample size: WAV 8, 16, 24 or 32 (float), AIFF 8,\n"
    "                       16 or 24, FLAC 16 or 24 (default: WAV 32-bit float, else 24)\n"
    "  --block N            samples per block (default 512)\n"
    "  --state FILE         a plugin state to restore first (the bytes that\n"
    "                       'tessivar-sbx info --save-state' writes)\n"
    "  --param INDEX=VALUE  set parameter INDEX (from 0) to VALUE (normalised, 0 to 1)\n"
    "                       after the state; may be given several times\n"
    "  --tail SECONDS       silence fed after the input, so that a reverb's or a\n"
    "                       delay's tail is kept (default 0)\n"
    "  --timeout SEC        how long to wait for any one answer of the worker\n"
    "                       (default 60); a worker still silent then is killed\n"
    "  --no-progress        no progress bar (it is drawn only when stderr is a terminal)\n"
    "  --worker PATH        the worker binary\n"
    "\n"
    "The output has as many channels as the plugin has outputs (the input's count\n"
    "for a plugin without outputs). The plugin's latency is reported, not\n"
    "compensated: the output starts with it.\n"
    "\n" TES_CLI_EXIT_STATUS_HELP;

struct ParamSetting
{
    int index;
    float value;
};

bool parseParam (const juce::String& text, ParamSetting& out)
{
    const auto index = parseInt (text.upToFirstOccurrenceOf ("=", false, false), 0, 1 << 20);
    const auto value = parseNumber (text.fromFirstOccurrenceOf ("=", false, false), 0.0, 1.0);
    if (! text.contains ("=") || ! index || ! value)
        return false;
    out = { *index, (float) *value };
    return true;
}

int runRender (const juce::StringArray& given)
{
    auto args = given;
    juce::String value, error;
    juce::String pluginArg, inArg, outArg, stateArg, type;
    int blockSize = 512, bits = 0;
    double tailSeconds = 0.0, timeoutSeconds = 60.0;
    juce::StringArray paramArgs;
    std::vector<ParamSetting> params;

    const bool noProgress = takeFlag (args, "--no-progress");
    takeOption (args, "--plugin", pluginArg, error);
    if (error.isEmpty())
        takeOption (args, "--in", inArg, error);
    if (error.isEmpty())
        takeOption (args, "--out", outArg, error);
    if (error.isEmpty())
        takeOption (args, "--state", stateArg, error);
    if (error.isEmpty())
        takeOption (args, "--type", type, error);
    takeWhole (args, "--block", 1, 65536, blockSize, error, "a whole number of samples from 1 to 65536");
    takeWhole (args, "--bits", 8, 32, bits, error, "8, 16, 24 or 32");
    takeNumber (args, "--tail", 0.0, 3600.0, tailSeconds, error, "a number of seconds from 0 to 3600");
    takeNumber (args, "--timeout", 0.1, 86400.0, timeoutSeconds, error, "a number of seconds (at least 0.1)");
    if (error.isEmpty())
        takeRepeated (args, "--param", paramArgs, error);
    for (const auto& p : paramArgs)
    {
        ParamSetting s {};
        if (error.isEmpty() && ! parseParam (p, s))
            error = "--param takes INDEX=VALUE with a VALUE from 0 to 1, not \"" + p + "\"";
        params.push_back (s);
    }
    const auto worker = error.isEmpty() ? workerArgument (args, error) : std::nullopt;
    if (error.isEmpty() && ! args.isEmpty())
        error = "unexpected argument \"" + args[0] + "\"";
    if (error.isEmpty() && (pluginArg.isEmpty() || inArg.isEmpty() || outArg.isEmpty()))
        error = "--plugin, --in and --out are all needed";
    if (error.isNotEmpty())
        return usageError (kName, error, kUsage);

    const auto pluginFile = pathArgument (pluginArg);
    const auto inFile = pathArgument (inArg);
    const auto outFile = pathArgument (outArg);

    auto* outFormat = outputFormatFor (outFile);
    if (outFormat == nullptr)
        return usageError (kName, "--out must end in .wav, .aif, .aiff or .flac: " + outFile.getFileName(), kUsage);
    if (bits == 0)
        bits = defaultBitsFor (*outFormat);
    if (! formatSupportsBits (*outFormat, bits))
        return usageError (kName, outFormat->getFormatName() + " cannot be written with " + juce::String (bits) + "-bit samples", kUsage);
    if (outFile == inFile)
        return usageError (kName, "--out names the input file; write somewhere else", kUsage);

    // Everything that can be checked before a worker starts.
    juce::String readError;
    auto reader = openAudioFile (inFile, readError);
    if (reader == nullptr)
        return failWith (kName, exitFileError, "cannot read the input " + inFile.getFullPathName() + ": " + readError);
    if (! outFile.getParentDirectory().isDirectory())
        return failWith (kName, exitFileError, "the output's folder does not exist: " + outFile.getParentDirectory().getFullPathName());
    if (outFile.isDirectory())
        return failWith (kName, exitFileError, "the output is a folder: " + outFile.getFullPathName());
    if (! pluginFile.exists())
        return failWith (kName, exitFileError, "no plugin at " + pluginFile.getFullPathName());
    juce::MemoryBlock stateBytes;
    if (stateArg.isNotEmpty())
    {
        const auto stateFile = pathArgument (stateArg);
        if (! stateFile.existsAsFile() || ! stateFile.loadFileAsData (stateBytes))
            return failWith (kName, exitFileError, "cannot read the state file " + stateFile.getFullPathName());
        if (stateBytes.getSize() == 0)
            return failWith (kName, exitFileError, "the state file is empty: " + stateFile.getFullPathName());
    }
    ScratchFolder scratch;
    if (const auto code = readyToStartWorkers (kName, *worker, scratch))
        return *code;

    const double rate = reader->sampleRate;
    const int inChannels = (int) reader->numChannels;
    const juce::int64 inLength = reader->lengthInSamples;
    const auto tailSamples = (juce::int64) std::llround (tailSeconds * rate);
    const juce::int64 total = inLength + tailSamples;

    PluginSession session (*worker, scratch.folder(), (int) std::lround (timeoutSeconds * 1000.0));
    const auto failed = [&] (const juce::String& when) {
        return failWith (kName, session.failureCode(),
                         session.failure() + (when.isNotEmpty() ? "; " + when : juce::String()));
    };
    const juce::String nothingWritten = outFile.exists() ? outFile.getFileName() + " was left as it was"
                                                          : "no output was written";

    if (! session.start() || ! session.load (pluginFile, type, false))
        return failed (nothingWritten);
    std::printf ("plugin:    %s (%s)\n", session.pluginName().toRawUTF8(), pluginFile.getFullPathName().toRawUTF8());

    if (stateBytes.getSize() > 0 && ! session.setState (stateBytes))
        return failed (nothingWritten);
    if (! params.empty())
    {
        const auto count = session.parameterCount();
        if (! count)
            return failed (nothingWritten);
        for (const auto& p : params)
        {
            if (p.index >= *count)
                return failWith (kName, exitUsage, "--param " + juce::String (p.index) + ": the plugin has "
                                                       + juce::String (*count) + " parameter(s), numbered from 0");
            if (! session.setParameter (p.index, p.value))
                return failed (nothingWritten);
        }
    }

    const auto prepared = session.prepare (rate, blockSize, inChannels);
    if (! prepared)
        return failed (nothingWritten);
    const int outChannels = prepared->totalOutputChannels > 0 ? prepared->totalOutputChannels : inChannels;

    std::printf ("input:     %s: %s, %s Hz, %d channel(s), %lld samples (%s)\n", inFile.getFullPathName().toRawUTF8(),
                 reader->getFormatName().toRawUTF8(),
                 juce::String (rate).toRawUTF8(), inChannels, (long long) inLength,
                 formatDuration ((double) inLength / rate).toRawUTF8());
    std::printf ("prepared:  %s Hz, block %d, %d channel(s) sent; the plugin has %d input(s), %d output(s); latency %d "
                 "samples (%s ms)\n",
                 juce::String (rate).toRawUTF8(), blockSize, inChannels, prepared->totalInputChannels,
                 prepared->totalOutputChannels, prepared->latencySamples,
                 juce::String (1000.0 * prepared->latencySamples / rate, 2).toRawUTF8());
    std::fflush (stdout);

    AtomicAudioWriter writer (outFile, rate, outChannels, bits);
    if (! writer.ok())
        return failWith (kName, exitFileError, writer.error());

    juce::AudioBuffer<float> in (inChannels, blockSize);
    juce::AudioBuffer<float> out (outChannels, blockSize);
    LevelMeter inMeter;
    ProgressBar bar (! noProgress);

    using Clock = std::chrono::steady_clock;
    double pluginMicrosSum = 0.0, roundTripSum = 0.0;
    int pluginMicrosMax = 0;
    double roundTripMax = 0.0;
    std::uint32_t blocks = 0;
    const auto loopStart = Clock::now();

    for (juce::int64 pos = 0; pos < total; pos += blockSize, ++blocks)
    {
        const int n = (int) std::min<juce::int64> (blockSize, total - pos);
        in.clear();
        if (pos < inLength)
        {
            const int fromFile = (int) std::min<juce::int64> (n, inLength - pos);
            if (! reader->read (&in, 0, fromFile, pos, true, true))
                return failWith (kName, exitFileError, "reading the input failed at sample " + juce::String (pos) + "; " + nothingWritten);
            inMeter.add (in, inChannels, fromFile);
        }

        const auto sent = Clock::now();
        const auto result = session.process (blocks, in, n);
        if (! result)
        {
            bar.clear();
            return failed ("at sample " + juce::String (pos) + " of " + juce::String (total) + "; " + nothingWritten);
        }
        const double rt = std::chrono::duration<double, std::micro> (Clock::now() - sent).count();
        roundTripSum += rt;
        roundTripMax = std::max (roundTripMax, rt);
        pluginMicrosSum += result->processMicros;
        pluginMicrosMax = std::max (pluginMicrosMax, result->processMicros);

        out.clear();
        for (int c = 0; c < outChannels && c < result->audio.getNumChannels(); ++c)
            out.copyFrom (c, 0, result->audio, c, 0, n);
        if (! writer.write (out, n))
            return failWith (kName, exitFileError, writer.error() + "; " + nothingWritten);

        bar.show ((double) (pos + n) / (double) std::max<juce::int64> (total, 1),
                  "block " + juce::String (blocks + 1) + ", " + formatDuration ((double) (pos + n) / rate) + " of "
                      + formatDuration ((double) total / rate));
    }
    const double loopSeconds = std::chrono::duration<double> (Clock::now() - loopStart).count();
    bar.clear();

    if (interrupted())
        return failWith (kName, exitInterrupted, "interrupted; " + nothingWritten);
    if (! writer.commit())
        return failWith (kName, exitFileError, writer.error());
    session.finish();

    const double audioSeconds = (double) total / rate;
    std::printf ("rendered:  %u block(s) in %s; time per block: %s in the plugin (mean; max %s), %s round trip "
                 "(mean; max %s); real-time factor %.1fx (%s of audio per second of rendering)\n",
                 (unsigned) blocks, formatDuration (loopSeconds).toRawUTF8(),
                 formatDuration (blocks > 0 ? pluginMicrosSum / blocks / 1e6 : 0.0).toRawUTF8(),
                 formatDuration (pluginMicrosMax / 1e6).toRawUTF8(),
                 formatDuration (blocks > 0 ? roundTripSum / blocks / 1e6 : 0.0).toRawUTF8(),
                 formatDuration (roundTripMax / 1e6).toRawUTF8(), loopSeconds > 0 ? audioSeconds / loopSeconds : 0.0,
                 formatDuration (loopSeconds > 0 ? audioSeconds / loopSeconds : 0.0).toRawUTF8());
    std::printf ("output:    %s: %s, %d channel(s), %lld samples (%s input + %s tail); latency %d samples, not "
                 "compensated\n",
                 outFile.getFullPathName().toRawUTF8(), describeOutputFormat (*outFormat, bits).toRawUTF8(), outChannels,
                 (long long) total, formatDuration ((double) inLength / rate).toRawUTF8(),
                 formatDuration ((double) tailSamples / rate).toRawUTF8(), prepared->latencySamples);

    auto inLevels = inMeter.result();
    if (inLevels.peak.empty())
    {
        inLevels.peak.assign ((std::size_t) inChannels, 0.0f);
        inLevels.rms.assign ((std::size_t) inChannels, 0.0f);
    }
    std::printf ("levels:    input  %s\n", describeLevels (inLevels).toRawUTF8());
    juce::String measureError;
    if (const auto outLevels = measureFile (outFile, measureError))
        std::printf ("           output %s (read back from the file)\n", describeLevels (*outLevels).toRawUTF8());
    else
        return failWith (kName, exitFileError, "the output cannot be read back: " + measureError);
    return exitOk;
}
} // namespace

const Command renderCommand { "render", "send an audio file through a plugin in a worker; write the result", kUsage,
                              &runRender };
} // namespace tes::cli
