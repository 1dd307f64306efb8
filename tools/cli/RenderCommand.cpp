// tessivar-sbx render: an audio file (or a note phrase) through a plugin that
// runs in a worker, block by block, into a new audio file that appears only
// when complete and checked.

#include "cli/AudioFiles.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/SessionSetup.h"
#include "cli/StandardMidiFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace tes::cli
{
namespace
{
// Turns the command line into a RenderRequest, runs it, and prints a RenderReport once the run has
// succeeded. The run opens and checks its inputs before the worker starts, then sets the plugin up
// in a fixed order: state, program, parameters, prepare, one silent block to learn the latency,
// reset. The block loop then mixes file, sidechain and MIDI into one buffer, sends it, drops the
// latency if asked, and hands the rest to a writer. The output is committed last, after it has
// been closed and read back, so an earlier return leaves the target alone. Helpers signal failure
// with an empty optional plus an exit code, or with an optional that holds the code.
constexpr const char* kName = "render";

// The ranges and defaults quoted in this text are written a second time as the bounds in
// parseRender and the initial values in RenderRequest, so a change to one needs the same change
// here. The two TES_CLI_ macros join the neighbouring literals at compile time and must therefore
// expand to string literals.
constexpr const char* kUsage =
    "usage: tessivar-sbx render --plugin FILE (--in IN | --midi FILE.mid | --notes) --out OUT [OPTIONS]\n"
    "\n"
    "Loads the plugin in a worker, prepares it at the input's sample rate, sends the\n"
    "input through it block by block (ProcessBlock) and writes what comes back.\n"
    "Prints the time per block, the real-time factor, the plugin's latency, and the\n"
    "peak and RMS of the input and of the output file. The output is written to a\n"
    "file without a name in OUT's folder, read back, and linked in as OUT only when\n"
    "complete and sound: when anything fails (the plugin wrote NaN or inf, the\n"
    "worker died, the file cannot be read back), or the tool is killed, OUT is not\n"
    "created (an existing OUT is left as it was) and nothing is left behind.\n"
    "\n"
    "options:\n"
    "  --plugin FILE        the plugin: a .vst3 bundle or file, a VST2 .so, an .lv2\n"
    "                       bundle or an LV2 plugin's URI (found in ~/.lv2,\n"
    "                       /usr/lib/lv2, /usr/local/lib/lv2 and LV2_PATH)\n"
    "  --type N|NAME        which plugin of a file that holds several (a VST2 shell):\n"
    "                       its index from 0 in scan order, or its name: the plugin's\n"
    "                       own, as scan shows it, or its file's for VST2 (default:\n"
    "                       the first)\n"
    "  --in IN              the input: WAV, AIFF, FLAC or Ogg Vorbis, or - for standard\n"
    "                       input; a truncated WAV or AIFF (fewer samples than its\n"
    "                       header says) is refused; a WAV stream whose sizes are\n"
    "                       left at 0xFFFFFFFF or 0 is read to its end\n"
    "  --midi FILE.mid      play a standard MIDI file (type 0 or 1, its tempo map\n"
    "                       followed), or - for standard input; without --in the input\n"
    "                       is silence of the file's length at --rate\n"
    "  --notes              play a test phrase (C4 E4 G4 C5, half a second each,\n"
    "                       velocity 100) as MIDI, in place of --midi\n"
    "  --rate HZ            sample rate without --in (default 48000)\n"
    "  --sidechain FILE     an audio file for the plugin's sidechain inputs: those\n"
    "                       beyond its outputs' count (or beyond --main-inputs); same\n"
    "                       sample rate as the input; silence after its end\n"
    "  --main-inputs N      how many of the plugin's inputs are its main inputs\n"
    "  --out OUT            the output, by extension: .wav, .aif, .aiff or .flac, or -\n"
    "                       for standard output (then the report goes to stderr)\n"
    "  --format FORMAT      wav, aiff or flac: the output's format for --out -\n"
    "                       (default wav)\n"
    "  --bits N             output sample size: WAV 8, 16, 24 or 32 (float), AIFF 8,\n"
    "                       16 or 24, FLAC 16 or 24 (default: WAV 32-bit float, else 24)\n"
    "  --channels N         output channels (default: the plugin's outputs); missing\n"
    "                       ones are silent, extra plugin outputs are left out\n"
    "  --block N            samples per block (default 512)\n"
    "  --state FILE         a plugin state to restore first (the bytes that\n"
    "                       'tessivar-sbx info --save-state' writes); refused (exit 4)\n"
    "                       when the plugin does not take it or keeps its old state\n"
    "  --program N          select program N (from 0) after the state\n"
    TES_CLI_PARAM_HELP
    "                       (after the state and the program)\n"
    "  --tail SECONDS|auto  silence fed after the input, so that a reverb's or a\n"
    "                       delay's tail is kept (default 0); auto: until the output\n"
    "                       has stayed below -90 dBFS for 100 ms\n"
    "  --tail-max SECONDS   the longest tail of --tail auto (default 30)\n"
    "  --compensate         remove the plugin's latency: the output starts that many\n"
    "                       samples later and the tail is that much longer\n"
    "  --timeout SEC        how long to wait for any one answer of the worker\n"
    "                       (default 60); a worker still silent then is killed\n"
    "  --no-progress        no progress bar (it is drawn only when stderr is a terminal)\n"
    "  --worker PATH        the worker binary\n"
    "\n"
    "Input channels go to the plugin's main inputs in turn, over again when the\n"
    "input has fewer (a mono file feeds every input); input channels beyond them are\n"
    "left out with a warning. An instrument rendered without --midi or --notes gets\n"
    "a warning: its output is likely silent. The latency is the one the plugin\n"
    "reports when prepared, or the one it announces (LatencyChanged) while a first\n"
    "block of silence runs; the plugin is reset after that block. Samples beyond\n"
    "full scale are counted for integer formats (they clip); NaN or inf in the\n"
    "plugin's output fail the render (exit 1). WAV files of more than two channels\n"
    "or of float samples carry the extensible format header (WAVE_FORMAT_EXTENSIBLE).\n"
    "\n" TES_CLI_EXIT_STATUS_HELP;

// The parsed command line, which runRender takes as const. Defaults that lie outside the range
// accepted for their option double as "not given".
struct RenderRequest
{
    PluginTarget target;
    // An empty File means that the option is absent or that "-" was given; the FromStdin and
    // outToStdout flags below tell the two apart. A test for "is there an input" therefore has to
    // look at both the path and its flag.
    juce::File in, out, state, midi, sidechain;
    bool inFromStdin = false, midiFromStdin = false, sidechainFromStdin = false, outToStdout = false;
    bool notes = false, compensate = false, noProgress = false, autoTail = false;
    double rate = 48000.0, tailSeconds = 0.0, tailMaxSeconds = 30.0;
    // Zero bits becomes the format's default during parsing, zero channels means as many as the
    // plugin puts out, program -1 means that no program is selected, and zero mainInputs lets
    // runRender work the split out from the plugin's layout.
    int blockSize = 512, bits = 0, channels = 0, program = -1, mainInputs = 0;
    // Not owned here. A request that parseRender returns has it set, since a null format is turned
    // into a usage error, so later code dereferences it without a test.
    juce::AudioFormat* outFormat = nullptr;
};

juce::AudioFormat* formatNamed (const juce::String& name)
{
    // The name is mapped to an extension and looked up through a made-up path, so that --format
    // and a real output name go through the same outputFormatFor. For example "AIF" becomes
    // "/x.aiff"; no such file is opened here. An unknown name gives null, which the caller
    // reports.
    const auto n = name.toLowerCase();
    const char* extension = n == "wav" ? ".wav" : n == "aiff" || n == "aif" ? ".aiff" : n == "flac" ? ".flac" : nullptr;
    return extension != nullptr ? outputFormatFor (juce::File ("/x" + juce::String (extension))) : nullptr;
}

// Parsing: the request, or nothing with the usage error printed (returned in code).
std::optional<RenderRequest> parseRender (const juce::StringArray& given, int& code)
{
    // A working copy, because the take functions remove what they recognise; whatever is left at
    // the end is reported as unexpected.
    auto args = given;
    RenderRequest r;
    juce::String error, inArg, outArg, stateArg, midiArg, sidechainArg, formatArg, tailArg;
    r.noProgress = takeFlag (args, "--no-progress");
    r.notes = takeFlag (args, "--notes");
    r.compensate = takeFlag (args, "--compensate");
    takeOption (args, "--in", inArg, error);
    // The first element spells out std::pair so that the list has a type the other braces can
    // convert to. The error test in the loop keeps the first problem found as the one that is
    // reported.
    for (auto [name, value] : { std::pair { "--out", &outArg }, { "--state", &stateArg }, { "--midi", &midiArg },
                                { "--sidechain", &sidechainArg }, { "--format", &formatArg }, { "--tail", &tailArg } })
        if (error.isEmpty())
            takeOption (args, name, *value, error);
    takeWhole (args, "--block", 1, 65536, r.blockSize, error, "a whole number of samples from 1 to 65536");
    takeWhole (args, "--bits", 8, 32, r.bits, error, "8, 16, 24 or 32");
    takeWhole (args, "--channels", 1, 1024, r.channels, error, "a whole number from 1 to 1024");
    takeWhole (args, "--program", 0, 1 << 20, r.program, error, "a program index from 0");
    takeWhole (args, "--main-inputs", 1, 1024, r.mainInputs, error, "a whole number from 1 to 1024");
    takeNumber (args, "--rate", 1000.0, 768000.0, r.rate, error);
    takeNumber (args, "--tail-max", 0.1, 3600.0, r.tailMaxSeconds, error, "a number of seconds from 0.1 to 3600");
    takePluginTarget (args, r.target, error);
    // A number leaves autoTail false and "auto" leaves tailSeconds at 0, so exactly one of the two
    // sets the tail's length later. The word is matched in lower case only.
    if (error.isEmpty() && tailArg.isNotEmpty())
    {
        if (tailArg == "auto")
            r.autoTail = true;
        else if (const auto t = parseNumber (tailArg, 0.0, 3600.0))
            r.tailSeconds = *t;
        else
            error = "--tail takes a number of seconds from 0 to 3600, or auto";
    }
    // Has to stay after the last take call, or valid options not yet taken would be refused here.
    if (error.isEmpty() && ! args.isEmpty())
        error = "unexpected argument \"" + args[0] + "\"";
    if (error.isEmpty() && ((inArg.isEmpty() && midiArg.isEmpty() && ! r.notes) || outArg.isEmpty()))
        error = "--plugin, --in (or --midi or --notes) and --out are all needed";
    if (error.isEmpty() && r.notes && midiArg.isNotEmpty())
        error = "--notes and --midi both give the MIDI: choose one";
    // The comparisons are cast to int and added up: "--in - --midi -" gives 2 and is refused,
    // because standard input can be read through just once and the first reader would leave
    // nothing for the second.
    if (error.isEmpty() && (int) (inArg == "-") + (int) (midiArg == "-") + (int) (sidechainArg == "-") > 1)
        error = "only one of --in, --midi and --sidechain can read standard input";
    if (error.isEmpty() && formatArg.isNotEmpty() && outArg != "-")
        error = "--format is for --out -; a file's format comes from its extension";
    // Paths are resolved only for arguments that passed the checks so far. The error string can
    // still be set inside this block, which is why it is tested once more afterwards.
    if (error.isEmpty())
    {
        r.inFromStdin = inArg == "-";
        r.midiFromStdin = midiArg == "-";
        r.outToStdout = outArg == "-";
        r.in = inArg.isNotEmpty() && ! r.inFromStdin ? pathArgument (inArg) : juce::File();
        r.midi = midiArg.isNotEmpty() && ! r.midiFromStdin ? pathArgument (midiArg) : juce::File();
        r.sidechainFromStdin = sidechainArg == "-";
        r.sidechain = sidechainArg.isNotEmpty() && ! r.sidechainFromStdin ? pathArgument (sidechainArg) : juce::File();
        r.out = r.outToStdout ? juce::File() : pathArgument (outArg);
        r.state = stateArg.isNotEmpty() ? pathArgument (stateArg) : juce::File();
        // Standard output has no extension to go by, so its format comes from --format, or wav
        // when that is missing.
        r.outFormat = r.outToStdout ? formatNamed (formatArg.isEmpty() ? juce::String ("wav") : formatArg) : outputFormatFor (r.out);
        if (r.outFormat == nullptr)
            error = r.outToStdout ? "--format takes wav, aiff or flac"
                                  : "--out must end in .wav, .aif, .aiff or .flac (or be -): " + r.out.getFileName();
        else
        {
            // The default depends on the format, so it is filled in here and not in the struct. It
            // must come before the support check below, which would otherwise be asked about 0
            // bits.
            if (r.bits == 0)
                r.bits = defaultBitsFor (*r.outFormat);
            // The comparison with the input paths is skipped for standard output, where r.out is
            // an empty File and would equal the empty File of an input that was not given.
            if (! formatSupportsBits (*r.outFormat, r.bits))
                error = r.outFormat->getFormatName() + " cannot be written with " + juce::String (r.bits) + "-bit samples";
            else if (! r.outToStdout && (r.out == r.in || r.out == r.sidechain || r.out == r.midi))
                error = "--out names an input file; write somewhere else";
        }
    }
    if (error.isNotEmpty())
    {
        // The one place where code is written; on success the caller's value stays as it was.
        code = usageError (kName, error, kUsage);
        return std::nullopt;
    }
    return r;
}

using TimedMidi = std::vector<std::pair<juce::int64, std::vector<std::uint8_t>>>;

// The test phrase of --notes: four notes of half a second each on channel 1.
TimedMidi notePhrase (double rate, juce::int64& length)
{
    TimedMidi events;
    // At 48000 Hz half is 24000, so the notes start at 0, 24000, 48000 and 72000 and the length is
    // 96000.
    const auto half = (juce::int64) std::llround (rate * 0.5);
    const std::uint8_t notes[] = { 60, 64, 67, 72 };
    for (int i = 0; i < 4; ++i)
    {
        events.push_back ({ half * i, { 0x90, notes[i], 100 } });
        // The note-off lies one sample before the next note-on (23999, then 24000). This keeps the
        // list in ascending order, which the block loop relies on, and ends one note before the
        // next begins.
        events.push_back ({ half * (i + 1) - 1, { 0x80, notes[i], 0 } });
    }
    length = half * 4;
    return events;
}

// A MIDI file's events at sample positions; its length covers its last event.
TimedMidi midiFileEvents (const smf::Song& song, double rate, juce::int64& length)
{
    TimedMidi events;
    events.reserve (song.events.size());
    length = (juce::int64) std::llround (song.lengthSeconds * rate);
    for (const auto& e : song.events)
    {
        const auto at = (juce::int64) std::llround (e.seconds * rate);
        events.push_back ({ at, e.bytes });
        // Without the extra sample an event on the very end would fall outside the render. A song
        // of 2 s at 48000 Hz has length 96000; an event at exactly 2 s sits at 96000 and raises
        // the length to 96001, so that a block reaches it even with no tail.
        length = std::max (length, at + 1);
    }
    return events;
}

// Standard input, whole, into a file of the scratch folder (the readers seek).
bool copyStandardInput (const juce::File& to)
{
    juce::FileOutputStream out (to);
    if (! out.openedOk())
        return false;
    char buffer[1 << 16];
    for (;;)
    {
        const auto n = ::read (STDIN_FILENO, buffer, sizeof buffer);
        // A signal that arrives before any data makes read fail with EINTR; that is not an error
        // of the stream, so the read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // Zero bytes means the end of the input. The stream buffers its writes, so a full disk may
        // show only at the flush, and the status is asked after it.
        if (n == 0)
            return out.flush(), out.getStatus().wasOk();
        if (! out.write (buffer, (size_t) n))
            return false;
    }
}

// Filled in by runRender as it goes and read by printRender after success. Fields with Micros or
// roundTrip in their name hold microseconds, while loopSeconds holds seconds.
struct RenderReport
{
    juce::String pluginName, inputLine, midiLine, sidechainLine, preparedLine, stateLine, warnings, logsLine;
    // Serves both as the count of blocks and as the sequence number given to process, starting
    // again from 0 after the silent block.
    std::uint32_t blocks = 0;
    double loopSeconds = 0, pluginMicrosSum = 0, roundTripSum = 0, roundTripMax = 0;
    int pluginMicrosMax = 0, outChannels = 0, latency = 0;
    // inLength is the longer of the audio file and the MIDI, in samples. total is what was really
    // written, so it leaves out dropped latency and whatever an automatic tail cut off.
    juce::int64 inLength = 0, total = 0;
    bool tailCapped = false;
    Levels inLevels, outLevels;
    SampleFaults faults;
    double rate = 0;
};

// The state check: SetState's verdict, then whether the plugin's state moved.
std::optional<int> restoreState (OpenSession& s, const juce::MemoryBlock& bytes, const juce::String& nothingWritten,
                                 juce::String& line)
{
    // The state is read before and after, because a plugin may accept the bytes and ignore them.
    // The result is an exit code, or nothing when the render may go on.
    const auto before = s->state();
    if (! before || ! s->setState (bytes))
        return s.failed (nothingWritten);
    const auto after = s->state();
    if (! after)
        return s.failed (nothingWritten);
    // This test has to come before the comparison with the earlier state. If the plugin already
    // held exactly the file's state, before and after are equal, and the other order would report
    // a good restore as ignored.
    if (*after == bytes)
        line = "applied (GetState afterwards gives the file's bytes)";
    else if (*after != *before)
        line = "applied (the plugin's state changed; it saves it in its own way)";
    else
        return failWith (kName, exitPluginFailed, "the plugin took the state file (" + juce::String ((juce::int64) bytes.getSize())
                                                       + " bytes) but kept its previous state: not a state of this plugin?; " + nothingWritten);
    return std::nullopt;
}

// An open input together with the path that was really read, which for standard input is the copy
// in the scratch folder and not the path in the request.
struct AudioInput
{
    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
};

// An input file (or standard input, copied to the scratch folder first),
// open and checked for truncation; nothing with the failure printed in code.
std::optional<AudioInput> openInput (const char* what, const juce::File& file, bool fromStdin, const juce::File& scratch,
                                     int& code)
{
    AudioInput in;
    in.file = file;
    if (fromStdin)
    {
        // The name is built from what, so the copies for the input and the sidechain cannot
        // collide in the shared scratch folder.
        in.file = scratch.getChildFile (juce::String (what) + "-from-stdin");
        if (! copyStandardInput (in.file))
            return (code = failWith (kName, exitFileError, juce::String ("cannot read the ") + what + " from standard input")), std::nullopt;
        // The readers are chosen by file extension: name the copy after its magic.
        char magic[4] = {};
        // The stream is a temporary, so the file is closed again before it is renamed below. The
        // buffer starts as zeros, so an input shorter than four bytes matches no magic.
        juce::FileInputStream (in.file).read (magic, 4);
        const auto m = juce::String (magic, 4);
        const char* extension = m == "RIFF" || m == "RF64" ? ".wav" : m == "FORM" ? ".aiff" : m == "fLaC" ? ".flac" : m == "OggS" ? ".ogg" : "";
        const auto named = in.file.withFileExtension (extension);
        // With an unknown magic, or when the move fails, the file keeps its bare name and
        // openAudioFile below decides what becomes of it.
        if (*extension != 0 && in.file.moveFileTo (named))
            in.file = named;
        juce::String why;
        // Must run before the reader is opened: a WAV written to a pipe can carry placeholder
        // sizes in its header, and a reader would take its length from them.
        if (! settleStreamedWavSizes (in.file, why))
            return (code = failWith (kName, exitFileError, juce::String ("cannot read the ") + what + " from standard input: " + why)), std::nullopt;
    }
    const auto shown = fromStdin ? juce::String ("standard input") : in.file.getFullPathName();
    juce::String readError;
    in.reader = openAudioFile (in.file, readError);
    if (in.reader == nullptr)
        return (code = failWith (kName, exitFileError, juce::String ("cannot read the ") + what + " " + shown + ": " + readError)), std::nullopt;
    // Asked after the open, so a file that is not audio is reported as unreadable and one that
    // opens but is cut short as damaged.
    if (const auto why = truncationProblem (in.file); why.isNotEmpty())
        return (code = failWith (kName, exitFileError, juce::String ("the ") + what + " " + shown + " is damaged: " + why)), std::nullopt;
    return in;
}

// Running: everything up to the checked unnamed file, which is linked into
// place only when every check passed.
int runRender (const RenderRequest& r, RenderReport& rep)
{
    // Declared first so that it is destroyed last, after the readers and the writer that work with
    // files in this folder.
    ScratchFolder scratch;
    if (! scratch.valid())
        return failWith (kName, exitFileError, "cannot make a scratch folder in the temporary folder");
    int code = exitOk;
    std::optional<AudioInput> input, side;
    if (r.in != juce::File() || r.inFromStdin)
        if (! (input = openInput ("input", r.in, r.inFromStdin, scratch.folder(), code)))
            return code;
    if (r.sidechain != juce::File() || r.sidechainFromStdin)
        if (! (side = openInput ("sidechain", r.sidechain, r.sidechainFromStdin, scratch.folder(), code)))
            return code;
    // Borrowed pointers; input and side own the readers until the function returns. From here on a
    // null pointer is the test for "no input file" and "no sidechain".
    auto* reader = input ? input->reader.get() : nullptr;
    auto* scReader = side ? side->reader.get() : nullptr;

    std::optional<smf::Song> song;
    if (r.midi != juce::File() || r.midiFromStdin)
    {
        juce::MemoryBlock bytes;
        const auto shown = r.midiFromStdin ? juce::String ("standard input") : r.midi.getFullPathName();
        const auto midiFile = r.midiFromStdin ? scratch.folder().getChildFile ("midi-from-stdin") : r.midi;
        // The order of the tests matters: standard input has to be copied before the file can
        // exist, and it has to exist before it is loaded.
        if ((r.midiFromStdin && ! copyStandardInput (midiFile)) || ! midiFile.existsAsFile() || ! midiFile.loadFileAsData (bytes))
            return failWith (kName, exitFileError, "cannot read the MIDI file " + shown);
        song.emplace();
        std::string why;
        if (! smf::parse ((const std::uint8_t*) bytes.getData(), bytes.getSize(), *song, why))
            return failWith (kName, exitFileError, "the MIDI file " + shown + " cannot be played: " + juce::String (why));
    }
    if (! r.outToStdout)
    {
        // Checked before the worker is launched, so that a mistyped folder fails at once and not
        // after the whole render.
        if (! r.out.getParentDirectory().isDirectory())
            return failWith (kName, exitFileError, "the output's folder does not exist: " + r.out.getParentDirectory().getFullPathName());
        if (r.out.isDirectory())
            return failWith (kName, exitFileError, "the output is a folder: " + r.out.getFullPathName());
    }
    juce::MemoryBlock stateBytes;
    if (r.state != juce::File())
    {
        if (! r.state.existsAsFile() || ! r.state.loadFileAsData (stateBytes))
            return failWith (kName, exitFileError, "cannot read the state file " + r.state.getFullPathName());
        // An empty file has to be refused here, because further down a size above zero is what
        // says that a state was given; it would be skipped without a word.
        if (stateBytes.getSize() == 0)
            return failWith (kName, exitFileError, "the state file is empty: " + r.state.getFullPathName());
    }

    // The input file's rate wins, and --rate counts only for renders from MIDI alone. Nothing here
    // resamples, so the sidechain has to match this rate exactly.
    const double rate = reader != nullptr ? reader->sampleRate : r.rate;
    if (scReader != nullptr && scReader->sampleRate != rate)
        return failWith (kName, exitFileError, "the sidechain runs at " + juce::String (scReader->sampleRate) + " Hz and the input at "
                                                   + juce::String (rate) + " Hz: resample one of them first");
    // Without an input file the plugin is prepared for stereo silence.
    const int inChannels = reader != nullptr ? (int) reader->numChannels : 2;
    const int scChannels = scReader != nullptr ? (int) scReader->numChannels : 0;
    juce::int64 midiLength = 0;
    const auto events = r.notes ? notePhrase (rate, midiLength) : song ? midiFileEvents (*song, rate, midiLength) : TimedMidi {};
    const juce::int64 fileLength = reader != nullptr ? reader->lengthInSamples : 0;
    const juce::int64 scLength = scReader != nullptr ? scReader->lengthInSamples : 0;
    rep.rate = rate;
    // The longer one decides: a 3 s file with a 2 s MIDI song renders 3 s plus the tail. The
    // sidechain has no say, so one that is longer than the render is cut off.
    rep.inLength = std::max (fileLength, midiLength);
    if (song)
        rep.midiLine = (r.midiFromStdin ? juce::String ("standard input") : r.midi.getFullPathName()) + ": type "
                       + juce::String (song->format) + ", " + juce::String (song->tracks) + " track(s), "
                       + juce::String ((juce::int64) song->events.size()) + " event(s), "
                       + juce::String (song->tempoChanges) + " tempo change(s), " + formatDuration (song->lengthSeconds)
                       + (song->skipped > 0 ? ", " + juce::String ((juce::int64) song->skipped) + " SysEx/meta event(s) not sent" : juce::String());

    // Worked out before the writer exists, so exists() tells whether a previous file was there.
    // The text is appended to the failure messages that follow.
    const juce::String nothingWritten = r.outToStdout ? "nothing was written to standard output"
                                        : r.out.exists()  ? r.out.getFileName() + " was left as it was"
                                                          : "no output was written";
    OpenSession s (kName, r.target);
    if (const auto failed = s.open (false, nothingWritten))
        return *failed;
    rep.pluginName = s->pluginName();
    // From here on a failure leaves the worker's logs (it has not ended
    // cleanly, or what it did matters): the message says where they are.
    const auto failedAfterLoad = [&] (int code, const juce::String& why) {
        return failWith (kName, code, why + "; " + nothingWritten + s.keptLogsNote());
    };
    // State, program and parameters are applied in this order because a later step may overwrite
    // what an earlier one set; a value given on the command line thus wins over the one in the
    // state.
    if (stateBytes.getSize() > 0)
        if (const auto failed = restoreState (s, stateBytes, nothingWritten, rep.stateLine))
            return *failed;
    if (r.program >= 0 && ! s->selectProgram (r.program))
        return s.failed (nothingWritten);
    if (const auto failed = s.applyParameters (nothingWritten))
        return *failed;

    const auto prepared = s->prepare (rate, r.blockSize, inChannels);
    if (! prepared)
        return s.failed (nothingWritten);
    const int pluginIns = prepared->totalInputChannels;
    // A plugin without inputs still gets a buffer of the input's width, and never one of zero
    // channels. A mono file into a stereo plugin gives 2, an instrument rendered from MIDI alone
    // also gives 2.
    const int sendChannels = std::max (1, pluginIns > 0 ? pluginIns : inChannels);
    // A plugin that reports no outputs is taken to answer with as many channels as it was sent.
    const int pluginOuts = prepared->totalOutputChannels > 0 ? prepared->totalOutputChannels : sendChannels;
    rep.outChannels = r.channels > 0 ? r.channels : pluginOuts;

    // The main inputs: all of them, unless a sidechain takes those beyond
    // the outputs' count (the usual layout) or beyond --main-inputs.
    int mainIns = pluginIns;
    // With a sidechain, a plugin of 4 inputs and 2 outputs gets 2 main inputs, and inputs 3 and 4
    // take the sidechain. The min keeps an oversized --main-inputs within the plugin. If
    // --main-inputs is given without a sidechain, the inputs beyond it stay silent.
    if (r.mainInputs > 0)
        mainIns = std::min (r.mainInputs, pluginIns);
    else if (scReader != nullptr && pluginIns > prepared->totalOutputChannels)
        mainIns = prepared->totalOutputChannels;
    // Past this check a sidechain has at least one input to go to, which the warning and the copy
    // loop below count on. A plugin of 2 inputs and 2 outputs is refused here.
    if (scReader != nullptr && mainIns >= pluginIns)
        return failedAfterLoad (exitUsage, "the plugin has " + juce::String (pluginIns) + " input(s) and "
                                               + juce::String (prepared->totalOutputChannels)
                                               + " output(s): no inputs are left for a sidechain (--main-inputs says how many are main)");

    // A first block of silence, so that a plugin that announces its latency
    // only once it runs has done so; then back to where it started.
    juce::AudioBuffer<float> in (sendChannels, r.blockSize);
    // A new AudioBuffer holds undefined samples, so it needs clearing before it can serve as
    // silence.
    in.clear();
    if (! s->process (0, in, r.blockSize))
        return s.failed (nothingWritten);
    // Latency changes come from a 33 ms timer in the worker, so 250 ms leaves room for about seven
    // ticks.
    s->drain (250);
    if (! s->reset())
        return s.failed (nothingWritten);
    // A latency announced while running replaces the one given by prepare; this value drives both
    // the compensation and the report.
    rep.latency = s->streamedLatency().value_or (prepared->latencySamples);

    const auto skip = r.compensate ? (juce::int64) rep.latency : 0;
    const auto tailSamples = r.autoTail ? (juce::int64) std::llround (r.tailMaxSeconds * rate)
                                        : (juce::int64) std::llround (r.tailSeconds * rate);
    // The skipped samples are added so that dropping them costs no audio. An input of 96000, a
    // tail of 48000 and a latency of 512 give 144512 samples fed and 144000 kept.
    const juce::int64 limit = rep.inLength + tailSamples + skip;
    // 4800 samples at 48000 Hz; never below 1, so that the run of quiet samples must really begin
    // before it can end the tail.
    const auto quietNeeded = std::max<juce::int64> (1, std::llround (0.1 * rate));
    // As an amplitude this is 10 to the power of -90/20.
    constexpr float kQuiet = 3.1622776e-5f; // -90 dBFS

    // A plugin without main inputs is left out here, as the warning about missing audio inputs
    // further down fits it better. A 6-channel file into 2 main inputs is reported as losing
    // channels 3 to 6.
    if (mainIns > 0 && inChannels > mainIns && reader != nullptr)
        rep.warnings << "warning: the input has " << inChannels << " channels and the plugin " << mainIns
                     << " main input(s): channels " << (mainIns + 1) << " to " << inChannels << " are left out\n";
    if (scReader != nullptr && scChannels > pluginIns - mainIns)
        rep.warnings << "warning: the sidechain has " << scChannels << " channels and the plugin " << (pluginIns - mainIns)
                     << " sidechain input(s): channels " << (pluginIns - mainIns + 1) << " to " << scChannels << " are left out\n";
    if (pluginIns == 0 && reader != nullptr)
        rep.warnings << "warning: the plugin has no audio inputs; the input file gives only the length\n";
    const auto loaded = s->loadedLine();
    if (events.empty() && pluginIns == 0 && loaded.acceptsMidi)
        rep.warnings << "warning: an instrument without MIDI (use --midi FILE.mid or --notes): the output is likely silent\n";
    // found is tested here because acceptsMidi is also false when the worker's line was not seen,
    // and that must not be read as "takes no MIDI". The warning above needs no such test, since it
    // asks for a true value.
    if (! events.empty() && loaded.found && ! loaded.acceptsMidi)
        rep.warnings << "warning: the plugin takes no MIDI; the notes are sent but it will not play them\n";
    if (song && song->events.empty())
        rep.warnings << "warning: the MIDI file holds no notes or other channel messages\n";

    const auto inName = r.inFromStdin ? juce::String ("standard input") : r.in.getFullPathName();
    rep.inputLine = reader != nullptr
                        ? inName + ": " + reader->getFormatName() + ", " + juce::String (rate) + " Hz, "
                              + juce::String (inChannels) + " channel(s), " + juce::String (fileLength) + " samples ("
                              + formatDuration ((double) fileLength / rate) + ")"
                        : (r.notes ? juce::String ("the --notes phrase, ") : juce::String ("silence for the MIDI file, "))
                              + juce::String (rate) + " Hz, " + juce::String (rep.inLength) + " samples";
    if (scReader != nullptr)
        rep.sidechainLine = (r.sidechainFromStdin ? juce::String ("standard input") : r.sidechain.getFullPathName()) + ": "
                            + juce::String (scChannels) + " channel(s), " + juce::String (scLength) + " samples, to input(s) "
                            + juce::String (mainIns + 1) + " to " + juce::String (pluginIns);
    rep.preparedLine = juce::String (rate) + " Hz, block " + juce::String (r.blockSize) + ", " + juce::String (sendChannels)
                       + " channel(s) sent; the plugin has " + juce::String (pluginIns) + " input(s), "
                       + juce::String (prepared->totalOutputChannels) + " output(s); latency " + juce::String (rep.latency)
                       + " samples (" + juce::String (1000.0 * rep.latency / rate, 2) + " ms"
                       + (s->streamedLatency() ? ", announced while running" : "") + ")";

    // Created once the plugin is ready, since the channel count depends on prepare. Until commit
    // is called at the end, returning from here on leaves the output's name untouched.
    AtomicAudioWriter writer (r.out, rate, rep.outChannels, r.bits, r.outFormat, r.outToStdout,
                              scratch.folder());
    if (! writer.ok())
        return failedAfterLoad (exitFileError, writer.error());

    // Scratch buffers for one block, allocated once outside the loop. The floor of 1 covers the
    // missing sidechain, which has 0 channels.
    juce::AudioBuffer<float> fromFile (std::max (inChannels, 1), r.blockSize);
    juce::AudioBuffer<float> fromSide (std::max (scChannels, 1), r.blockSize);
    juce::AudioBuffer<float> out (rep.outChannels, r.blockSize);
    LevelMeter inMeter;
    ProgressBar bar (! r.noProgress);
    using Clock = std::chrono::steady_clock;
    const auto loopStart = Clock::now();
    std::size_t nextEvent = 0;
    // All three run on from block to block: skipped counts latency samples dropped so far, written
    // the samples kept, and quietRun the unbroken quiet samples, which may span several blocks.
    juce::int64 skipped = 0, written = 0, quietRun = 0;
    bool quietReached = false;

    for (juce::int64 pos = 0; pos < limit && ! quietReached; pos += r.blockSize, ++rep.blocks)
    {
        // The last block may be shorter: a limit of 1000 with blocks of 512 gives 512 and then
        // 488.
        const int n = (int) std::min<juce::int64> (r.blockSize, limit - pos);
        // Clearing gives silence wherever nothing is copied below: after the end of a file, in the
        // tail, and on inputs that have no source.
        in.clear();
        if (reader != nullptr && pos < fileLength)
        {
            const int fromFileCount = (int) std::min<juce::int64> (n, fileLength - pos);
            fromFile.clear();
            if (! reader->read (&fromFile, 0, fromFileCount, pos, true, true))
                return failedAfterLoad (exitFileError, "reading the input failed at sample " + juce::String (pos));
            // Measured on the file's own channels before they are spread over the plugin's inputs,
            // so channels that are left out still count and the silence after the file's end does
            // not.
            inMeter.add (fromFile, inChannels, fromFileCount);
            // The remainder repeats the file's channels: a mono file feeds 0, 0 and a stereo file
            // into four main inputs feeds 0, 1, 0, 1.
            for (int c = 0; c < mainIns; ++c)
                in.copyFrom (c, 0, fromFile, c % inChannels, 0, fromFileCount);
        }
        if (scReader != nullptr && pos < scLength)
        {
            const int count = (int) std::min<juce::int64> (n, scLength - pos);
            fromSide.clear();
            if (! scReader->read (&fromSide, 0, count, pos, true, true))
                return failedAfterLoad (exitFileError, "reading the sidechain failed at sample " + juce::String (pos));
            // Counted from the first sidechain input, so the sidechain's channel 0 lands on input
            // mainIns whatever that number is.
            for (int c = mainIns; c < pluginIns; ++c)
                in.copyFrom (c, 0, fromSide, (c - mainIns) % scChannels, 0, count);
        }
        std::vector<BlockMidi> midi;
        // The index carries on between blocks, so an event is sent once and, given ascending
        // positions, its offset is not negative. With blocks of 512 the event at 24000 falls into
        // the block that starts at 23552, at offset 448.
        for (; nextEvent < events.size() && events[nextEvent].first < pos + n; ++nextEvent)
            midi.push_back ({ (int) (events[nextEvent].first - pos), events[nextEvent].second });

        // The clock is read right around process, so the round trip covers the exchange with the
        // worker and the plugin's own time, but neither file reading nor writing.
        const auto sent = Clock::now();
        const auto result = s->process (rep.blocks, in, n, midi);
        if (! result)
        {
            // The bar is taken off the terminal first, so that the failure message does not land
            // in the middle of it.
            bar.clear();
            return s.failed ("at sample " + juce::String (pos) + " of " + juce::String (limit) + "; " + nothingWritten);
        }
        const double rt = std::chrono::duration<double, std::micro> (Clock::now() - sent).count();
        rep.roundTripSum += rt;
        rep.roundTripMax = std::max (rep.roundTripMax, rt);
        rep.pluginMicrosSum += result->processMicros;
        rep.pluginMicrosMax = std::max (rep.pluginMicrosMax, result->processMicros);

        // The latency can span blocks. With 700 samples to skip and blocks of 512, the first block
        // drops 512 and keeps none, and the second drops 188 and keeps 324.
        const int drop = (int) std::min<juce::int64> (n, skip - skipped);
        skipped += drop;
        int keep = n - drop;
        out.clear();
        // Bounded by both counts: extra plugin outputs are left out, and output channels the
        // plugin does not have keep the silence from the clear above.
        for (int c = 0; c < rep.outChannels && c < result->audio.getNumChannels(); ++c)
            out.copyFrom (c, 0, result->audio, c, drop, keep);
        if (r.autoTail)
        {
            // The tail ends once the output has stayed quiet for 100 ms after
            // the input's end; samples after that moment are not kept.
            for (int i = 0; i < keep; ++i)
            {
                // Positions are counted in kept samples, so with --compensate the input's end is
                // found in the shifted output. A quiet passage inside the input cannot end the
                // render.
                if (written + i < rep.inLength)
                    continue;
                bool quiet = true;
                // A sample counts as quiet only if all output channels are below the threshold.
                // NaN compares false and so counts as loud, and the tail runs on.
                for (int c = 0; c < rep.outChannels && quiet; ++c)
                    quiet = std::abs (out.getSample (c, i)) < kQuiet;
                quietRun = quiet ? quietRun + 1 : 0;
                if (quietRun >= quietNeeded)
                {
                    // The sample that completes the run is still kept. If the output is silent
                    // right from the input's end, the tail at 48000 Hz is 4800 samples long.
                    keep = i + 1;
                    quietReached = true;
                    break;
                }
            }
        }
        // Looks at the samples that are about to be written, after the latency drop and the tail
        // cut, so a fault in a discarded part does not fail the render.
        rep.faults.add (out, rep.outChannels, keep);
        // keep is 0 for a block that lies wholly within the skipped latency.
        if (keep > 0 && ! writer.write (out, keep))
            return failedAfterLoad (exitFileError, writer.error());
        written += keep;

        bar.show ((double) (pos + n) / (double) std::max<juce::int64> (limit, 1),
                  "block " + juce::String (rep.blocks + 1) + ", " + formatDuration ((double) (pos + n) / rate) + " of "
                      + (r.autoTail ? juce::String ("at most ") : juce::String()) + formatDuration ((double) limit / rate));
    }
    rep.loopSeconds = std::chrono::duration<double> (Clock::now() - loopStart).count();
    bar.clear();
    rep.total = written;
    // The loop ended because it ran into the limit, not because the output fell quiet.
    rep.tailCapped = r.autoTail && ! quietReached;
    if (rep.tailCapped)
        rep.warnings << "warning: the output had not stayed below -90 dBFS for 100 ms after a tail of "
                     << formatDuration (r.tailMaxSeconds) << " (--tail-max): the tail is cut there\n";

    // Catches a Ctrl-C that came too late to make a block fail, before the output is given its
    // name.
    if (interrupted())
        return failedAfterLoad (exitInterrupted, "interrupted");
    s->finish();
    // Tested after the loop, so that the message can give the totals for the whole render.
    // Returning before commit keeps the faulty audio from taking the output's name.
    if (rep.faults.nan > 0 || rep.faults.inf > 0)
        return failWith (kName, exitWorkerFault, "the plugin's output holds " + juce::String (rep.faults.nan) + " NaN and "
                                                     + juce::String (rep.faults.inf) + " infinite sample(s); " + nothingWritten
                                                     + s.keptLogsNote());

    rep.inLevels = inMeter.result();
    // No levels were gathered, as in a render from MIDI alone. Zeros for the assumed channels give
    // the report a silent input to describe.
    if (rep.inLevels.peak.empty())
    {
        rep.inLevels.peak.assign ((std::size_t) inChannels, 0.0f);
        rep.inLevels.rms.assign ((std::size_t) inChannels, 0.0f);
    }
    // Read back before it takes the output's name: a file that cannot be
    // read is a failure, and a failure leaves nothing under that name.
    juce::String measureError;
    // The order is fixed: close, so that what was written is complete; measure, to prove it can be
    // read; commit, to give it its name.
    if (! writer.close())
        return failedAfterLoad (exitFileError, writer.error());
    // The format is passed along because a file without a name has no extension to choose a reader
    // by.
    const auto outLevels = measureFile (writer.temporaryFile(), measureError, r.outFormat);
    if (! outLevels)
        return failWith (kName, exitFileError, "the output cannot be read back: " + measureError + "; " + nothingWritten
                                                   + s.keptLogsNote());
    rep.outLevels = *outLevels;
    rep.logsLine = s.logsLine();
    // Kept as the last step that can fail: once the output is in place, no error is returned any
    // more.
    if (! writer.commit())
        return failWith (kName, exitFileError, writer.error());
    return exitOk;
}

void printRender (const RenderRequest& r, const RenderReport& rep)
{
    // With --out - the audio owns stdout.
    FILE* const to = r.outToStdout ? stderr : stdout;
    // Based on the samples written, so a tail that ended early or dropped latency does not inflate
    // the real-time factor.
    const double audioSeconds = (double) rep.total / rep.rate;
    const auto outName = r.outToStdout ? juce::String ("standard output") : r.out.getFullPathName();
    std::fprintf (to, "plugin:    %s (%s)\n", rep.pluginName.toRawUTF8(), r.target.pathOrUri().toRawUTF8());
    if (rep.stateLine.isNotEmpty())
        std::fprintf (to, "state:     %s: %s\n", r.state.getFullPathName().toRawUTF8(), rep.stateLine.toRawUTF8());
    std::fprintf (to, "input:     %s\n", rep.inputLine.toRawUTF8());
    if (rep.midiLine.isNotEmpty())
        std::fprintf (to, "midi:      %s\n", rep.midiLine.toRawUTF8());
    if (rep.sidechainLine.isNotEmpty())
        std::fprintf (to, "sidechain: %s\n", rep.sidechainLine.toRawUTF8());
    std::fprintf (to, "prepared:  %s\n", rep.preparedLine.toRawUTF8());
    // The sums are in microseconds, hence the division by 1e6 for formatDuration. The guards cover
    // a render of no blocks and a loop too short to time. As an example, 10 s of audio in a 0.5 s
    // loop gives 20.0x.
    std::fprintf (to, "rendered:  %u block(s) in %s; time per block: %s in the plugin (mean; max %s), %s round trip "
                      "(mean; max %s); real-time factor %.1fx (%s of audio per second of rendering)\n",
                  (unsigned) rep.blocks, formatDuration (rep.loopSeconds).toRawUTF8(),
                  formatDuration (rep.blocks > 0 ? rep.pluginMicrosSum / rep.blocks / 1e6 : 0.0).toRawUTF8(),
                  formatDuration (rep.pluginMicrosMax / 1e6).toRawUTF8(),
                  formatDuration (rep.blocks > 0 ? rep.roundTripSum / rep.blocks / 1e6 : 0.0).toRawUTF8(),
                  formatDuration (rep.roundTripMax / 1e6).toRawUTF8(), rep.loopSeconds > 0 ? audioSeconds / rep.loopSeconds : 0.0,
                  formatDuration (rep.loopSeconds > 0 ? audioSeconds / rep.loopSeconds : 0.0).toRawUTF8());
    // Splits the written length into input and tail: with 144000 written and an input of 96000 at
    // 48000 Hz it shows 2 s and 1 s. The min keeps the tail from going negative if less than the
    // input was written.
    const auto inputPart = std::min (rep.total, rep.inLength);
    std::fprintf (to, "output:    %s: %s, %d channel(s), %lld samples (%s input + %s tail%s); latency %d samples, %s\n",
                  outName.toRawUTF8(), describeOutputFormat (*r.outFormat, r.bits).toRawUTF8(), rep.outChannels,
                  (long long) rep.total, formatDuration ((double) inputPart / rep.rate).toRawUTF8(),
                  formatDuration ((double) (rep.total - inputPart) / rep.rate).toRawUTF8(),
                  r.autoTail ? (rep.tailCapped ? ", auto, cut at --tail-max" : ", auto: until 100 ms below -90 dBFS") : "",
                  rep.latency, r.compensate ? "compensated" : "not compensated");
    std::fprintf (to, "levels:    input  %s\n", describeLevels (rep.inLevels).toRawUTF8());
    std::fprintf (to, "           output %s (read back from the file)\n", describeLevels (rep.outLevels).toRawUTF8());
    // Of the formats offered, 32-bit WAV holds floats, and those keep values beyond full scale;
    // the clipping line is printed only for the others.
    const bool integer = r.bits < 32 || ! r.outFormat->getFormatName().startsWithIgnoreCase ("WAV");
    if (integer && rep.faults.overFullScale > 0)
        std::fprintf (to, "clipped:   %lld sample(s) beyond full scale, clipped in the %d-bit file\n",
                      (long long) rep.faults.overFullScale, r.bits);
    if (rep.logsLine.isNotEmpty())
        std::fprintf (to, "logs:      %s\n", rep.logsLine.toRawUTF8());
    // Flushed before the warnings go to stderr, so that they follow the report when both streams
    // end up in the same terminal.
    std::fflush (to);
    if (rep.warnings.isNotEmpty())
        std::fprintf (stderr, "%s", rep.warnings.toRawUTF8());
}

int render (const juce::StringArray& given)
{
    int code = exitOk;
    const auto request = parseRender (given, code);
    if (! request)
        return code;
    RenderReport report;
    // A failing run has already printed its message and leaves the report half filled, so printing
    // is tied to exitOk.
    code = runRender (*request, report);
    if (code == exitOk)
        printRender (*request, report);
    return code;
}
} // namespace

// Ties the name, the one-line summary and the usage text to render, which has internal linkage and
// is reached from outside through this object.
const Command renderCommand { "render", "send an audio file or a note phrase through a plugin in a worker; write the result",
                              kUsage, &render };
} // namespace tes::cli
