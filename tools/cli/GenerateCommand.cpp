// tessivar-sbx generate: a test signal in an audio file, to render through
// a plugin.

#include "cli/AudioFiles.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"

#include <cmath>
#include <cstdio>

namespace tes::cli
{
namespace
{
// Turns the command line into one test signal: the options are taken and checked first, then
// channel 0 is synthesized in blocks of up to 4096 samples, copied to the other channels, metered
// and handed to an AtomicAudioWriter. The writer is made only once the options have passed, and
// its commit must follow the last block. Levels are printed after the commit, so a failed write
// gives an error and no levels. The sweep's phase and the noise generator live outside the block
// loop, so block borders leave no mark in the signal.
constexpr const char* kName = "generate";

constexpr const char* kUsage =
    "usage: tessivar-sbx generate --out FILE [OPTIONS]\n"
    "\n"
    "Writes a test signal: WAV, AIFF or FLAC by the file's extension, into a file\n"
    "without a name in the output's folder (O_TMPFILE), linked in under the\n"
    "output's name only when complete, so that a failure, Ctrl-C or SIGKILL leaves\n"
    "nothing there. Where the file system has no unnamed files (or with\n"
    "TES_SBX_NO_O_TMPFILE set), a hidden temporary file beside the output is renamed\n"
    "instead. Prints its peak and RMS.\n"
    "\n"
    "options:\n"
    "  --out FILE          .wav, .aif, .aiff or .flac\n"
    "  --signal KIND       sine (default), sweep (20 Hz to 20 kHz, logarithmic),\n"
    "                      bursts (sine bursts of 50 ms, one every 500 ms), noise\n"
    "                      (white, the same every time), impulse (one sample at the\n"
    "                      start), silence\n"
    "  --seconds S         length (default 2)\n"
    "  --rate HZ           sample rate (default 48000)\n"
    "  --channels N        channel count (default 2); every channel is the same\n"
    "  --freq HZ           frequency of sine and bursts (default 440)\n"
    "  --level DBFS        peak level (default -6)\n"
    "  --bits N            as in render (default: WAV 32-bit float, else 24)\n"
    "\n" TES_CLI_EXIT_STATUS_HELP;

int runGenerate (const juce::StringArray& given)
{
    // A working copy: the take calls remove what they recognise, so whatever is left after them is
    // an unexpected argument.
    auto args = given;
    juce::String value, error, outArg, signal = "sine";
    double seconds = 2.0, rate = 48000.0, freq = 440.0, levelDb = -6.0;
    int channels = 2, bits = 0;

    takeOption (args, "--out", outArg, error);
    if (error.isEmpty())
        takeOption (args, "--signal", signal, error);
    takeNumber (args, "--seconds", 0.0, 3600.0, seconds, error);
    takeNumber (args, "--rate", 1000.0, 768000.0, rate, error);
    takeNumber (args, "--freq", 0.0, 384000.0, freq, error);
    takeNumber (args, "--level", -200.0, 0.0, levelDb, error);
    takeWhole (args, "--channels", 1, 64, channels, error);
    takeWhole (args, "--bits", 8, 32, bits, error);
    if (error.isEmpty() && ! args.isEmpty())
        error = "unexpected argument \"" + args[0] + "\"";
    if (error.isEmpty() && outArg.isEmpty())
        error = "--out is needed";
    if (error.isEmpty() && ! juce::StringArray { "sine", "sweep", "bursts", "noise", "impulse", "silence" }.contains (signal))
        error = "--signal takes sine, sweep, bursts, noise, impulse or silence";
    if (error.isNotEmpty())
        return usageError (kName, error, kUsage);

    const auto outFile = pathArgument (outArg);
    auto* format = outputFormatFor (outFile);
    if (format == nullptr)
        return usageError (kName, "--out must end in .wav, .aif, .aiff or .flac", kUsage);
    // --bits accepts 8 to 32, so 0 can only mean that it was not given.
    if (bits == 0)
        bits = defaultBitsFor (*format);
    if (! formatSupportsBits (*format, bits))
        return usageError (kName, format->getFormatName() + " cannot be written with " + juce::String (bits) + "-bit samples", kUsage);
    if (! outFile.getParentDirectory().isDirectory())
        return failWith (kName, exitFileError, "the output's folder does not exist: " + outFile.getParentDirectory().getFullPathName());

    AtomicAudioWriter writer (outFile, rate, channels, bits);
    if (! writer.ok())
        return failWith (kName, exitFileError, writer.error());

    // Rounded, not truncated, so that a product just under a whole number loses no sample. 2 s at
    // 48000 Hz gives 96000; a length under half a sample gives 0 and the loop is skipped.
    const auto total = (juce::int64) std::llround (seconds * rate);
    // Decibels to a linear peak: -6 gives about 0.501, 0 gives 1.0.
    const double amp = std::pow (10.0, levelDb / 20.0);
    const double twoPi = juce::MathConstants<double>::twoPi;
    juce::Random random (0x7e55);
    constexpr int chunk = 4096;
    juce::AudioBuffer<float> b (channels, chunk);
    LevelMeter meter;
    double phase = 0.0;

    // 96000 samples take 24 rounds: 23 full blocks and a last one of 1792.
    for (juce::int64 pos = 0; pos < total; pos += chunk)
    {
        const int n = (int) std::min<juce::int64> (chunk, total - pos);
        float* d = b.getWritePointer (0);
        for (int i = 0; i < n; ++i)
        {
            const auto k = pos + i;
            // Time comes from the absolute sample index, not from a running sum, so rounding
            // errors don't pile up over a long file.
            const double t = (double) k / rate;
            double x = 0.0;
            // Bursts gate this same sine without restarting its phase: at 48000 Hz, 2400 of every
            // 24000 samples pass. Silence matches no branch and keeps x at 0.
            if (signal == "sine")
                x = std::sin (twoPi * freq * t);
            else if (signal == "bursts")
                x = std::fmod (t, 0.5) < 0.05 ? std::sin (twoPi * freq * t) : 0.0;
            else if (signal == "sweep")
            {
                // Phase accumulated from the instantaneous frequency.
                const double f = 20.0 * std::pow (1000.0, total > 1 ? (double) k / (double) (total - 1) : 0.0);
                // f runs from 20 Hz at the first sample through about 632 Hz halfway to 20000 Hz
                // at the last. The sample is taken before the phase advances, so the sweep starts
                // at zero; the wrap keeps the phase small and sin precise.
                x = std::sin (phase);
                phase = std::fmod (phase + twoPi * f / rate, twoPi);
            }
            else if (signal == "noise")
                x = random.nextDouble() * 2.0 - 1.0;
            else if (signal == "impulse")
                x = k == 0 ? 1.0 : 0.0;
            d[i] = (float) (x * amp);
        }
        for (int c = 1; c < channels; ++c)
            b.copyFrom (c, 0, b, 0, 0, n);
        meter.add (b, channels, n);
        if (! writer.write (b, n))
            return failWith (kName, exitFileError, writer.error());
    }
    if (! writer.commit())
        return failWith (kName, exitFileError, writer.error());

    auto levels = meter.result();
    // A length of 0 samples never reaches the meter, so each channel gets explicit zeros to be
    // described.
    if (levels.peak.empty())
    {
        levels.peak.assign ((std::size_t) channels, 0.0f);
        levels.rms.assign ((std::size_t) channels, 0.0f);
    }
    std::printf ("generated: %s: %s, %s, %s Hz, %d channel(s), %lld samples (%s)\n", outFile.getFullPathName().toRawUTF8(),
                 signal.toRawUTF8(), describeOutputFormat (*format, bits).toRawUTF8(), juce::String (rate).toRawUTF8(), channels,
                 (long long) total, formatDuration ((double) total / rate).toRawUTF8());
    std::printf ("levels:    %s\n", describeLevels (levels).toRawUTF8());
    return exitOk;
}
} // namespace

// A const at namespace scope is private to its source file unless declared extern before;
// Commands.h does that, so its include is needed for linking.
const Command generateCommand { "generate", "write a test signal (sine, sweep, bursts, noise, ...) to an audio file", kUsage,
                                &runGenerate };
} // namespace tes::cli
