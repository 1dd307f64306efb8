// tessivar-sbx render (and info, generate) through the real binary: exact
// samples from the test plugin's gain mode, and every way a render can fail
// ending with a clear message, its own exit status and no output file.

#include "e2e/cli/CliTestSupport.h"

#include <chrono>
#include <thread>

namespace tes::e2e::cli
{
namespace
{
// Every sample of out is in times gain (exact float products); channels of
// out past in's are silent.
::testing::AssertionResult gainApplied (const Audio& out, const Audio& in, float gain, std::size_t tailFrames = 0)
{
    // The length must match to the frame before samples are compared. In the Tail case 700 input
    // frames with a tail of 441 must come back as exactly 1141; a file rounded up to whole blocks
    // would fail here.
    if (out.frames() != in.frames() + tailFrames)
        return ::testing::AssertionFailure() << "frames " << out.frames() << ", expected " << in.frames() + tailFrames;
    // The loop follows out's channels, so an output with fewer channels than in passes. A caller
    // that cares about the count checks it separately, as RenderGain does.
    for (std::size_t c = 0; c < out.channels.size(); ++c)
        for (std::size_t i = 0; i < out.frames(); ++i)
        {
            // Both guards are needed: the first gives silence for a channel that in lacks, the
            // second gives silence for the tail and keeps the index inside in's shorter buffer.
            const float x = c < in.channels.size() && i < in.frames() ? in.channels[c][i] : 0.0f;
            // No tolerance on purpose: the test holds only if the plugin's result, the worker's
            // transport and the float WAV all keep the value of this one float product.
            if (out.channels[c][i] != x * gain)
                return ::testing::AssertionFailure() << "channel " << c << " sample " << i << ": " << out.channels[c][i]
                                                     << ", expected " << x * gain;
        }
    return ::testing::AssertionSuccess();
}

// Returns the text from the first occurrence of name to the end of that line, name included. A
// missing name gives an empty string, in which a search for a word fails, so an EXPECT_NE against
// npos also catches a missing line. On a last line without a newline the count becomes huge and
// substr stops at the end of the text.
std::string flag (const std::string& text, const std::string& name)
{
    const auto at = text.find (name);
    return at == std::string::npos ? std::string() : text.substr (at, text.find ('\n', at) - at);
}
} // namespace

// One render: what goes in, which options are added, and the factor and shape expected of the
// output.
struct GainCase
{
    // Becomes the last part of the test's name, so it must be unique within the suite and use only
    // characters GoogleTest accepts there.
    const char* name;
    std::string plugin;
    int inChannels;
    int frames;
    // Appended after the fixed options, so a case lists only what differs from a plain render.
    std::vector<std::string> extra; // more options
    // The factor expected on the samples, not the parameter's value. The cases show a factor of
    // twice the value: Gain 0.75 gives 1.5, and the default 0.25 gives 0.5.
    float gain;
    int outChannels;
    // Frames expected beyond the input's length, which the test requires to be silent: 0.01 s x
    // 44100 Hz = 441.
    std::size_t tailFrames;
};

// Empty because each case builds its own home, input and plugin link in the test body; cases share
// no files and can run in any order.
class RenderGain : public ::testing::TestWithParam<GainCase>
{
};

TEST_P (RenderGain, GivesTheExactSamples)
{
    const auto& c = GetParam();
    PrivateHome home ("cli-render");
    const auto in = rampSignal (c.inChannels, c.frames);
    writeFloatWav (home.path() / "in.wav", in);
    // The link keeps the plugin's own file name. A VST3 bundle needs that, since the binary inside
    // is found by the bundle's name.
    const auto plugin = linkInto (home.path() / "plugins", c.plugin, fs::path (c.plugin).filename().string());

    // The output gets a folder of its own, away from in.wav and the plugins, so that counting the
    // files in it later shows exactly what the render left there.
    std::vector<std::string> args { "render", "--plugin", plugin.string(), "--in", (home.path() / "in.wav").string(),
                                    "--out", (home.path() / "out" / "out.wav").string() };
    args.insert (args.end(), c.extra.begin(), c.extra.end());
    fs::create_directories (home.path() / "out");
    const auto run = runTool (home, args);
    ASSERT_EQ (run.code(), 0) << run.all();

    Audio out;
    std::string problem;
    ASSERT_TRUE (readFloatWav (home.path() / "out" / "out.wav", out, problem)) << problem;
    EXPECT_EQ (out.sampleRate, in.sampleRate);
    // This has to stop the test on a mismatch: gainApplied takes its channel count from out, so a
    // wrong count could otherwise go unnoticed there.
    ASSERT_EQ ((int) out.channels.size(), c.outChannels);
    // Input channels go to the plugin's inputs in turn (a mono file feeds both).
    Audio widened = in;
    // The resize also shrinks: with --channels 1 the second input channel is dropped and only the
    // first is compared. Channels it adds are empty until the loop below fills them.
    widened.channels.resize ((std::size_t) c.outChannels);
    // The modulo repeats the input's channels in order. For mono into stereo, k = 1 gives 1 % 1 =
    // 0, so output 1 is compared with input 0. When the input has enough channels the loop does
    // not run.
    for (std::size_t k = in.channels.size(); k < widened.channels.size(); ++k)
        widened.channels[k] = in.channels[k % in.channels.size()];
    EXPECT_TRUE (gainApplied (out, widened, c.gain, c.tailFrames));
    // Exactly one file means the output itself and nothing else, so a working file that was not
    // renamed or removed is noticed even after a successful run.
    EXPECT_EQ (filesIn (home.path() / "out").size(), 1u) << "a temporary file was left behind";

    // What the tool says about the run.
    EXPECT_NE (flag (run.out, "plugin:").find (plugin.string()), std::string::npos) << run.all();
    EXPECT_NE (flag (run.out, "rendered:").find ("time per block"), std::string::npos) << run.all();
    EXPECT_NE (flag (run.out, "rendered:").find ("real-time factor"), std::string::npos) << run.all();
    EXPECT_NE (run.out.find ("latency 0 samples"), std::string::npos) << run.all();
    EXPECT_NE (flag (run.out, "output:").find ("WAV"), std::string::npos) << run.all();
    EXPECT_NE (run.out.find ("levels:    input  peak"), std::string::npos) << run.all();
    EXPECT_NE (run.out.find ("output peak"), std::string::npos) << run.all();
    // A carriage return is how a progress line redraws itself; in captured stderr it would only
    // clutter the text.
    EXPECT_EQ (run.err.find ("\r"), std::string::npos) << "a progress bar on a stderr that is no terminal";
}

// The frame counts are chosen to leave a partial last block: 5000 frames in blocks of 512 are 9
// full blocks and 392 frames, 3001 in blocks of 100 are 30 and a single frame, and 1000 in blocks
// of 64 are 15 and 40. Padding or dropping that remainder would show in the exact length check.
INSTANTIATE_TEST_SUITE_P (CliTool, RenderGain, ::testing::Values (
    // The default gain of 0.5, VST2, blocks of 512 with a short last one.
    GainCase { "Vst2DefaultGain", vst2Plugin(), 2, 5000, {}, 0.5f, 2, 0 },
    // Through VST3, a parameter set on the way in (Gain 0.75: x1.5), odd blocks.
    GainCase { "Vst3ParamGain", vst3Bundle(), 2, 3001, { "--param", "0=0.75", "--block", "100" }, 1.5f, 2, 0 },
    GainCase { "ParamByName", vst2Plugin(), 2, 3001, { "--param", "gain=0.75" }, 1.5f, 2, 0 },
    GainCase { "ChosenChannelCount", vst2Plugin(), 2, 2000, { "--channels", "1" }, 0.5f, 1, 0 },
    // A mono file through the stereo plugin: it feeds both inputs.
    GainCase { "MonoIntoStereo", vst2Plugin(), 1, 1000, { "--block", "64" }, 0.5f, 2, 0 },
    // A tail of silence after the input: 0.01 s at 44100 Hz.
    GainCase { "Tail", vst2Plugin(), 2, 700, { "--tail", "0.01" }, 0.5f, 2, 441 },
    // The shell's third sub-plugin (x2), picked by index.
    GainCase { "ShellTypeByIndex", shellPlugin(), 2, 900, { "--type", "2" }, 2.0f, 2, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// An LV2 plugin named by its URI: the worker finds its bundle in the LV2
// folders; the tool names the URI, and an unknown one ends as a plugin failure.
TEST (RenderTool, TakesAnLv2PluginByItsUri)
{
    PrivateHome home ("cli-render-uri");
    linkInto (home.path() / "lv2", fixturesDir() + "/TesTestPlugin.lv2", "TesTestPlugin.lv2");
    const std::map<std::string, std::string> env { { "LV2_PATH", (home.path() / "lv2").string() } };
    const std::string uri = "http://fixtures.tessivar.org/plugins/TesTestPlugin";
    const auto in = rampSignal (2, 2000);
    writeFloatWav (home.path() / "in.wav", in);

    const auto run = runTool (home, { "render", "--plugin", uri, "--in", (home.path() / "in.wav").string(), "--out",
                                      (home.path() / "out.wav").string() }, env);
    ASSERT_EQ (run.code(), 0) << run.all();
    Audio out;
    std::string problem;
    ASSERT_TRUE (readFloatWav (home.path() / "out.wav", out, problem)) << problem;
    EXPECT_TRUE (gainApplied (out, in, 0.5f));
    EXPECT_NE (flag (run.out, "plugin:").find ("(" + uri + ")"), std::string::npos) << run.all();

    const auto unknown = runTool (home, { "info", "--plugin", "urn:tes:no-such-plugin" }, env);
    EXPECT_EQ (unknown.code(), 4) << unknown.all();
    EXPECT_NE (unknown.err.find ("no plugin found in urn:tes:no-such-plugin"), std::string::npos) << unknown.all();
}

// A state taken by info (with Gain at 1.0: x2) is restored by render.
TEST (RenderTool, RestoresAStateSavedByInfo)
{
    PrivateHome home ("cli-state");
    const auto plugin = linkInto (home.path() / "plugins", vst3Bundle(), "TesTestPlugin.vst3");
    const auto state = home.path() / "gain.state";
    // The parameter is set before the state is saved, so the file holds a value that differs from
    // the default. A state that was saved or restored without effect could then not pass
    // unnoticed.
    const auto info = runTool (home, { "info", "--plugin", plugin.string(), "--param", "0=1", "--save-state", state.string(),
                                       "--max-params", "1" });
    ASSERT_EQ (info.code(), 0) << info.all();
    ASSERT_TRUE (fs::exists (state));
    EXPECT_NE (info.out.find ("Gain                              1.000000"), std::string::npos) << info.all();

    const auto in = rampSignal (2, 2000);
    writeFloatWav (home.path() / "in.wav", in);
    // No --param here: the state file is the only thing that can move Gain off its default. If it
    // were ignored, the samples would come out at x0.5 instead of x2.
    const auto run = runTool (home, { "render", "--plugin", plugin.string(), "--state", state.string(), "--in",
                                      (home.path() / "in.wav").string(), "--out", (home.path() / "out.wav").string() });
    ASSERT_EQ (run.code(), 0) << run.all();
    Audio out;
    std::string problem;
    ASSERT_TRUE (readFloatWav (home.path() / "out.wav", out, problem)) << problem;
    EXPECT_TRUE (gainApplied (out, in, 2.0f));
}

// FLAC and AIFF by extension: the tool writes them and reads them back; a
// FLAC rendered again to WAV keeps the samples to 24-bit precision.
TEST (RenderTool, WritesFlacAndAiffByExtension)
{
    PrivateHome home ("cli-formats");
    const auto plugin = linkInto (home.path() / "plugins", vst2Plugin(), "Formats.so");
    const auto in = rampSignal (2, 3000);
    writeFloatWav (home.path() / "in.wav", in);
    // Checks the status with EXPECT, because ASSERT returns without a value and cannot be used in
    // a lambda that returns the run. After a failed render the test goes on until a later read or
    // assertion stops it.
    const auto render = [&] (const fs::path& from, const fs::path& to) {
        const auto r = runTool (home, { "render", "--plugin", plugin.string(), "--in", from.string(), "--out", to.string() });
        EXPECT_EQ (r.code(), 0) << r.all();
        return r;
    };

    render (home.path() / "in.wav", home.path() / "half.flac");
    render (home.path() / "in.wav", home.path() / "half.aiff");
    EXPECT_EQ (readFileBytes (home.path() / "half.flac").substr (0, 4), "fLaC");
    // An AIFF file starts with FORM, then a four-byte size, then the form type at offset 8.
    // Checking the type as well tells AIFF from other FORM files, such as AIFC.
    const auto aiff = readFileBytes (home.path() / "half.aiff");
    EXPECT_EQ (aiff.substr (0, 4), "FORM");
    EXPECT_EQ (aiff.substr (8, 4), "AIFF");

    // The second pass applies the default gain again, 0.5 x 0.5 = 0.25, which is the factor
    // compared below. It also proves that the tool can read the FLAC it wrote.
    const auto back = render (home.path() / "half.flac", home.path() / "quarter.wav");
    EXPECT_NE (back.out.find ("FLAC"), std::string::npos) << "the input line names no format? " << back.all();
    Audio out;
    std::string problem;
    ASSERT_TRUE (readFloatWav (home.path() / "quarter.wav", out, problem)) << problem;
    ASSERT_EQ (out.frames(), in.frames());
    // The tolerance is 2^-23, one step of a 24-bit sample. The rounding done when the FLAC was
    // written is halved by the second render, so it stays within that step.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < in.frames(); ++i)
            ASSERT_NEAR (out.channels[c][i], in.channels[c][i] * 0.25f, 1.0 / (1 << 23)) << "channel " << c << " sample " << i;
}

// A worker that dies or stops answering in the middle of the file: a clear
// message naming the block and the crash report, status 1, and nothing under
// the output's name (an output that existed before stays as it was).
struct DeathCase
{
    const char* name;
    // Passed to the run alone, so the fault is switched on for this one tool process and what it
    // starts, not for the test program.
    std::map<std::string, std::string> env;
    std::vector<std::string> extra;
    // A fragment that stderr must contain. The Throw case names only the block, since its point is
    // that the worker ended there, not by which signal.
    const char* says;
    // False for Hang: that worker is killed at the time-out instead of crashing by itself, so no
    // report path is looked for.
    bool crashReport;
};

class RenderWorkerDies : public ::testing::TestWithParam<DeathCase>
{
};

TEST_P (RenderWorkerDies, EndsClearlyWithoutOutput)
{
    const auto& c = GetParam();
    PrivateHome home ("cli-death");
    const auto plugin = linkInto (home.path() / "plugins", vst2Plugin(), "Dies.so");
    // 44100 frames in blocks of 256 make 173 blocks, so a fault at block 6 falls early in the
    // file, with output already under way and most of it still to come.
    writeFloatWav (home.path() / "in.wav", rampSignal (2, 44100));
    const auto outDir = home.path() / "out";
    fs::create_directories (outDir);

    // Both situations run in one case because the promise differs: without an earlier output
    // nothing may appear, and with one the old bytes must survive. The first round must leave the
    // folder empty for the second round's file list to hold.
    for (const bool existed : { false, true })
    {
        SCOPED_TRACE (existed ? "over an existing output" : "no output before");
        const auto out = outDir / "out.wav";
        if (existed)
            writeText (out, "the previous render\n");
        std::vector<std::string> args { "render", "--plugin", plugin.string(), "--in", (home.path() / "in.wav").string(),
                                        "--out", out.string(), "--block", "256" };
        args.insert (args.end(), c.extra.begin(), c.extra.end());
        const auto run = runTool (home, args, c.env);

        EXPECT_EQ (run.code(), 1) << run.all();
        EXPECT_NE (run.err.find (c.says), std::string::npos) << run.all();
        // Blocks of the file count from 1 here. The fault comes at the seventh processBlock call;
        // the first call is the silent block, so the seventh is the file's sixth, after 5 x 256 =
        // 1280 frames.
        EXPECT_NE (run.err.find ("block 6"), std::string::npos) << "the block is not named\n" << run.all();
        if (c.crashReport)
        {
            const auto at = run.err.find ("crash report: ");
            // Must stop the test here: with npos, the arithmetic on the next line would wrap round
            // and cut out a meaningless path.
            ASSERT_NE (at, std::string::npos) << run.all();
            // 14 is the length of "crash report: ". The path runs to the next semicolon, space or
            // newline, so this works only while the home folder and the report's name contain no
            // spaces.
            const auto path = run.err.substr (at + 14, run.err.find_first_of ("; \n", at + 14) - at - 14);
            EXPECT_TRUE (fs::exists (path)) << path;
            // The report has to land in the private home's log folder, which shows that the worker
            // ran with the test's HOME and not the user's.
            EXPECT_EQ (fs::path (path).parent_path(), home.logDir());
        }
        if (existed)
        {
            EXPECT_EQ (readFileBytes (out), "the previous render\n");
            EXPECT_NE (run.err.find ("out.wav was left as it was"), std::string::npos) << run.all();
            // Comparing the whole listing covers two things at once: the old file is still there,
            // and no partial or temporary file stands beside it.
            EXPECT_EQ (filesIn (outDir), std::vector<fs::path> { out });
            fs::remove (out);
        }
        else
        {
            EXPECT_FALSE (fs::exists (out));
            EXPECT_NE (run.err.find ("no output was written"), std::string::npos) << run.all();
            EXPECT_TRUE (filesIn (outDir).empty()) << "a temporary file was left behind";
        }
    }
}

// The variables count processBlock calls while the messages count blocks of the file. If render
// ran more or fewer blocks before the file, the block number in these texts would have to change
// with it.
INSTANTIATE_TEST_SUITE_P (CliTool, RenderWorkerDies, ::testing::Values (
    // From the seventh processBlock on (block 6 of the file: the first is the
    // silent block that render runs and resets before the file), a write
    // through a null pointer.
    DeathCase { "Crash", { { "TPF_CRASH", "process@6" } }, {}, "the worker was killed by signal 11 (SIGSEGV) while processing block 6", true },
    DeathCase { "Abort", { { "TPF_CRASH", "process@6:abort" } }, {}, "the worker was killed by signal 6 (SIGABRT) while processing block 6", true },
    // A throw from processBlock ends the worker through its terminate path.
    DeathCase { "Throw", { { "TPF_THROW", "process@6" } }, {}, "while processing block 6", true },
    // Stuck for good from the sixth block: killed at the time-out.
    DeathCase { "Hang", { { "TPF_HANG", "process@6" } }, { "--timeout", "1.5" }, "no answer within 1.5 s while processing block 6", false }),
    [] (const auto& info) { return std::string (info.param.name); });

// Ctrl-C sent to the tool alone while its plugin hangs: the worker is ended
// at once, not after the time-out, and the render says what it was doing.
TEST (RenderTool, AnInterruptEndsAHangingWorkerAtOnce)
{
    PrivateHome home ("cli-interrupt");
    const auto plugin = linkInto (home.path() / "plugins", vst2Plugin(), "Hangs.so");
    writeFloatWav (home.path() / "in.wav", rampSignal (2, 44100));
    const auto out = home.path() / "out.wav";
    SpawnOptions o;
    o.argv = { toolPath(), "render", "--plugin", plugin.string(), "--in", (home.path() / "in.wav").string(),
               "--out", out.string(), "--block", "256", "--timeout", "60", "--no-progress" };
    o.environment = { { "TPF_HANG", "process@6" }, { "HOME", home.path().string() },
                      { "XDG_CONFIG_HOME", (home.path() / ".config").string() } };
    o.stdoutFile = home.path() / "interrupt.out";
    o.stderrFile = home.path() / "interrupt.err";
    std::string error;
    const auto pid = spawnProcess (o, &error);
    ASSERT_GT (pid, 0) << error;
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    ::kill (pid, SIGINT);
    const auto st = waitForChild (pid, 10000);
    if (! st)
        ::kill (pid, SIGKILL), waitForChild (pid, 5000);
    ASSERT_TRUE (st) << "the interrupt did not end the tool within 10 s";
    const auto err = readFileBytes (o.stderrFile);
    EXPECT_EQ (st->shellCode(), 130) << err;
    EXPECT_NE (err.find ("interrupted while processing block"), std::string::npos) << err;
    EXPECT_FALSE (fs::exists (out));
}

// Everything that can be wrong before a block is sent (and the usage and
// path errors of scan and info): each with its own status and message, and
// never an output file.
struct ToolErrorCase
{
    const char* name;
    // Placeholders are needed because the cases are built before any test runs, when the private
    // home and its paths do not exist yet. {vst3} is replaced as well.
    std::vector<std::string> args; // {in}, {out}, {plugin}, {home} are replaced
    std::map<std::string, std::string> env;
    int status;
    const char* says;
};

class ToolErrors : public ::testing::TestWithParam<ToolErrorCase>
{
};

TEST_P (ToolErrors, EndWithTheirStatus)
{
    const auto& c = GetParam();
    PrivateHome home ("cli-errors");
    writeFloatWav (home.path() / "in.wav", rampSignal (2, 1000));
    // Begins with the same four letters as a real WAV, so the tool has to look past them to reject
    // it.
    writeText (home.path() / "text.wav", "RIFF? no, just text\n");
    writeText (home.path() / "notes.so", "not a shared library\n");
    // Present but of zero length, which keeps this case apart from a path that does not exist.
    writeText (home.path() / "empty.state", "");
    const auto plugin = linkInto (home.path() / "plugins", vst2Plugin(), "Errors.so");
    const auto vst3 = linkInto (home.path() / "plugins", vst3Bundle(), "TesTestPlugin.vst3");
    const auto out = home.path() / "out" / "out.wav";
    // Created up front so that a missing folder cannot be the reason why no output appears. The
    // cases that name their own .mp3 or .flac write to the same folder, so the last check covers
    // them too.
    fs::create_directories (out.parent_path());

    std::vector<std::string> args;
    // Taken by value, since the replacement below edits the string and the case itself is const.
    for (auto a : c.args)
    {
        // Each placeholder is replaced once, at its first occurrence. "{home}/out/out.mp3" becomes
        // the home path followed by "/out/out.mp3", while an argument such as "render" passes
        // through unchanged.
        for (const auto& [key, value] : std::map<std::string, std::string> {
                 { "{in}", (home.path() / "in.wav").string() }, { "{out}", out.string() }, { "{plugin}", plugin.string() },
                 { "{vst3}", vst3.string() }, { "{home}", home.path().string() } })
            if (const auto at = a.find (key); at != std::string::npos)
                a.replace (at, key.size(), value);
        args.push_back (a);
    }
    const auto run = runTool (home, args, c.env);
    EXPECT_EQ (run.code(), c.status) << run.all();
    EXPECT_NE (run.err.find (c.says), std::string::npos) << run.all();
    EXPECT_TRUE (filesIn (out.parent_path()).empty()) << "an output was left behind";
}

INSTANTIATE_TEST_SUITE_P (CliTool, ToolErrors, ::testing::Values (
    ToolErrorCase { "MissingOut", { "render", "--plugin", "{plugin}", "--in", "{in}" }, {}, 2, "--plugin, --in (or --midi or --notes) and --out are all needed" },
    ToolErrorCase { "UnknownExtension", { "render", "--plugin", "{plugin}", "--in", "{in}", "--out", "{home}/out/out.mp3" }, {}, 2, "--out must end in" },
    ToolErrorCase { "BadParam", { "render", "--plugin", "{plugin}", "--in", "{in}", "--out", "{out}", "--param", "0=2" }, {}, 2, "--param takes KEY=VALUE" },
    ToolErrorCase { "ParamOutOfRange", { "render", "--plugin", "{plugin}", "--in", "{in}", "--out", "{out}", "--param", "11=0.5" }, {}, 2, "the plugin has 11 parameter(s)" },
    ToolErrorCase { "FlacWith32Bits", { "render", "--plugin", "{plugin}", "--in", "{in}", "--out", "{home}/out/o.flac", "--bits", "32" }, {}, 2, "cannot be written with 32-bit samples" },
    ToolErrorCase { "MissingInput", { "render", "--plugin", "{plugin}", "--in", "{home}/nothing.wav", "--out", "{out}" }, {}, 5, "cannot read the input" },
    ToolErrorCase { "UnreadableInput", { "render", "--plugin", "{plugin}", "--in", "{home}/text.wav", "--out", "{out}" }, {}, 5, "not a WAV, AIFF, FLAC or Ogg Vorbis file" },
    ToolErrorCase { "MissingPlugin", { "render", "--plugin", "{home}/nothing.so", "--in", "{in}", "--out", "{out}" }, {}, 5, "no plugin at" },
    ToolErrorCase { "EmptyState", { "render", "--plugin", "{plugin}", "--in", "{in}", "--out", "{out}", "--state", "{home}/empty.state" }, {}, 5, "the state file is empty" },
    ToolErrorCase { "NoWorker", { "render", "--plugin", "{plugin}", "--in", "{in}", "--out", "{out}", "--worker", "{home}/no-worker" }, {}, 3, "no worker at" },
    ToolErrorCase { "NotAPlugin", { "render", "--plugin", "{home}/notes.so", "--in", "{in}", "--out", "{out}" }, {}, 4, "the plugin did not load: no plugin found in" },
    ToolErrorCase { "CreationFails", { "render", "--plugin", "{plugin}", "--in", "{in}", "--out", "{out}" }, { { "TPF_THROW", "ctor" } }, 4, "render: the plugin did not load: no plugin found in" },
    ToolErrorCase { "PrepareThrows", { "render", "--plugin", "{vst3}", "--in", "{in}", "--out", "{out}" }, { { "TPF_THROW", "prepare" } }, 4, "the plugin failed to prepare at 44100 Hz, block 512: plugin THREW in prepareToPlay" },
    ToolErrorCase { "UnknownShellType", { "render", "--plugin", "{home}/plugins/Errors.so", "--type", "Nope", "--in", "{in}", "--out", "{out}" }, {}, 2, "no type \"Nope\"" },
    ToolErrorCase { "CrashWhileLoading", { "render", "--plugin", "{plugin}", "--in", "{in}", "--out", "{out}" }, { { "TPF_CRASH", "ctor" } }, 1, "while loading the plugin; crash report: " },
    ToolErrorCase { "UnknownCommand", { "rendr" }, {}, 2, "unknown command \"rendr\"" },
    ToolErrorCase { "ScanBadJobs", { "scan", "--jobs", "0" }, {}, 2, "--jobs takes a whole number" },
    ToolErrorCase { "ScanMissingPath", { "scan", "--no-cache", "{home}/no-such-folder" }, {}, 5, "no-such-folder: no such file or folder" },
    ToolErrorCase { "ScanNoWorker", { "scan", "--no-cache", "--worker", "{home}/no-worker", "{plugin}" }, {}, 3, "no worker at" },
    ToolErrorCase { "InfoMissingPlugin", { "info", "--plugin", "{home}/nothing.vst3" }, {}, 5, "no plugin at" }),
    [] (const auto& info) { return std::string (info.param.name); });

// info prints what the protocol and the worker's log give, with where each
// item came from.
TEST (InfoTool, PrintsChannelsLatencyParametersProgramsStateAndEditor)
{
    PrivateHome home ("cli-info");
    const auto plugin = linkInto (home.path() / "plugins", vst2Plugin(), "Info.so");
    // The variables give the plugin values unlike its usual ones, so the checks below cannot pass
    // on fixed text: two inputs and six outputs, three named programs, and a latency of 64
    // samples, which at 48000 Hz is 64 / 48000 = 1.33 ms.
    const auto run = runTool (home, { "info", "--plugin", plugin.string(), "--rate", "48000" },
                              { { "TPF_LATENCY", "64" }, { "TPF_EDITOR", "none" }, { "TPF_IO", "2x6" },
                                { "TPF_PROGRAMS", "First;Second;Third" } });
    ASSERT_EQ (run.code(), 0) << run.all();
    const auto& o = run.out;
    EXPECT_NE (flag (o, "name:").find ("TesTestPlugin"), std::string::npos) << o;
    EXPECT_NE (flag (o, "channels:").find ("2 input(s), 6 output(s)"), std::string::npos) << o;
    EXPECT_NE (flag (o, "latency:").find ("64 samples (1.33 ms at 48000 Hz)"), std::string::npos) << o;
    EXPECT_NE (flag (o, "editor:").find ("no"), std::string::npos) << o;
    EXPECT_NE (flag (o, "midi input:").find ("yes"), std::string::npos) << o;
    EXPECT_NE (flag (o, "parameters:").find ("11"), std::string::npos) << o;
    // The untouched default of 0.25, which is the factor of 0.5 that the render tests expect
    // without --param.
    EXPECT_NE (o.find ("Gain                              0.250000"), std::string::npos) << o;
    EXPECT_NE (o.find ("Soft Bypass"), std::string::npos) << o;
    EXPECT_NE (flag (o, "programs:").find ("3"), std::string::npos) << o;
    // Programs are numbered from 0, so the third has index 2.
    EXPECT_NE (o.find ("      2  Third"), std::string::npos) << o;
    EXPECT_NE (flag (o, "state:").find (" bytes"), std::string::npos) << o;
    // The label and its padding are part of the search. Looking for "0 bytes" alone would also
    // match a size such as 120 bytes.
    EXPECT_EQ (flag (o, "state:").find ("state:        0 bytes"), std::string::npos) << o;
    // Where the items came from.
    for (const auto* source : { "[LoadResult]", "[PrepareResult", "[GetState", "[GetParameterList", "[SetProgram 0..127",
                                "the worker's log line" })
        EXPECT_NE (o.find (source), std::string::npos) << source << "\n" << o;

    // The shell's second sub-plugin, by name: no parameters, one program.
    const auto shell = linkInto (home.path() / "plugins", shellPlugin(), "InfoShell.so");
    const auto beta = runTool (home, { "info", "--plugin", shell.string(), "--type", "Tes Shell Beta" });
    ASSERT_EQ (beta.code(), 0) << beta.all();
    // The index counts from 0 and the total does not, so the second of three sub-plugins reads
    // "index 1 of 3".
    EXPECT_NE (flag (beta.out, "type:").find ("index 1 of 3: 'Tes Shell Beta'"), std::string::npos) << beta.out;
    EXPECT_NE (flag (beta.out, "parameters:").find ("0"), std::string::npos) << beta.out;
    EXPECT_NE (beta.out.find ("      0  Default"), std::string::npos) << beta.out;
}

// --type takes a VST2 plugin's own name (the scan table's) as well as its
// file's name, which JUCE gives as the description's name; a name that is
// neither is refused with the names that exist.
struct TypeNameCase
{
    const char* name;
    std::string plugin; // {home} is replaced; skipped when the file is missing
    const char* type;
    int status;
    const char* says;
};

class TypeNames : public ::testing::TestWithParam<TypeNameCase>
{
};

TEST_P (TypeNames, ChooseOrSayWhatExists)
{
    const auto& c = GetParam();
    PrivateHome home ("cli-type");
    // The link's name differs from the plugin's own name, so a case can tell which of the two was
    // matched.
    linkInto (home.path() / "plugins", vst2Plugin(), "FileName.so");
    auto plugin = c.plugin;
    // 6 is the length of "{home}". The absolute paths of the installed plugins have no placeholder
    // and stay as they are.
    if (const auto at = plugin.find ("{home}"); at != std::string::npos)
        plugin.replace (at, 6, home.path().string());
    // Skips instead of failing, because the installed plugins are not part of the test's own
    // fixtures and a machine may lack them.
    if (! fs::exists (plugin))
        GTEST_SKIP() << plugin << " is not installed";
    const auto run = runTool (home, { "info", "--plugin", plugin, "--type", c.type });
    EXPECT_EQ (run.code(), c.status) << run.all();
    EXPECT_NE (run.all().find (c.says), std::string::npos) << run.all();
}

// The two unknown-name cases make the same run and check different parts of its message: that the
// name is refused, and that both accepted names are offered.
INSTANTIATE_TEST_SUITE_P (CliTool, TypeNames, ::testing::Values (
    TypeNameCase { "OwnName", "{home}/plugins/FileName.so", "TesTestPlugin", 0, "name:         TesTestPlugin" },
    TypeNameCase { "OwnNameAnyCase", "{home}/plugins/FileName.so", "testestplugin", 0, "name:         TesTestPlugin" },
    TypeNameCase { "FileName", "{home}/plugins/FileName.so", "FileName", 0, "name:         TesTestPlugin" },
    TypeNameCase { "Unknown", "{home}/plugins/FileName.so", "Nope", 2, "no type \"Nope\" in " },
    TypeNameCase { "UnknownSaysTheNames", "{home}/plugins/FileName.so", "Nope", 2, "it holds: 0 'TesTestPlugin' or 'FileName'" },
    TypeNameCase { "DebianMVerb", "/usr/lib/vst/MVerb-vst.so", "MVerb", 0, "name:         MVerb" },
    TypeNameCase { "DebianMVerbFileName", "/usr/lib/vst/MVerb-vst.so", "MVerb-vst", 0, "name:         MVerb" }),
    [] (const auto& info) { return std::string (info.param.name); });

// The generator writes what it says, and --help exists for the tool and
// every command, with the exit statuses.
TEST (CliTool, GenerateAndHelp)
{
    PrivateHome home ("cli-help");
    const auto wav = home.path() / "tone.wav";
    const auto gen = runTool (home, { "generate", "--out", wav.string(), "--signal", "sine", "--seconds", "0.5", "--rate",
                                      "8000", "--channels", "1", "--freq", "1000", "--level", "-6" });
    ASSERT_EQ (gen.code(), 0) << gen.all();
    Audio a;
    std::string problem;
    ASSERT_TRUE (readFloatWav (wav, a, problem)) << problem;
    EXPECT_EQ (a.sampleRate, 8000);
    ASSERT_EQ (a.channels.size(), 1u);
    // 0.5 s x 8000 Hz = 4000 frames.
    EXPECT_EQ (a.frames(), 4000u);
    float peak = 0.0f;
    for (float x : a.channels[0])
        peak = std::max (peak, std::abs (x));
    // -6 dBFS is 10^(-6/20) = 0.5012. At 8 samples per cycle the sine advances 45 degrees each
    // time, so starting from zero the third sample falls on the crest; at a frequency that missed
    // it, the measured peak would be lower.
    EXPECT_NEAR (peak, 0.5012f, 0.001f); // -6 dBFS; 1 kHz at 8 kHz hits the crest
    EXPECT_NE (gen.out.find ("peak -6.00 dBFS"), std::string::npos) << gen.all();

    // The first entry spells out its type so that the compiler can deduce the list's element type;
    // the bare braces after it cannot supply one.
    for (const std::vector<std::string> args : { std::vector<std::string> { "--help" }, { "scan", "--help" }, { "render", "--help" },
                                                  { "info", "--help" }, { "generate", "--help" }, { "hello", "--help" } })
    {
        SCOPED_TRACE (args[0]);
        const auto r = runTool (home, args);
        EXPECT_EQ (r.code(), 0) << r.all();
        EXPECT_NE (r.out.find ("usage: tessivar-sbx"), std::string::npos) << r.all();
        EXPECT_NE (r.out.find ("exit status:"), std::string::npos) << r.all();
    }
    // Running without arguments counts as a usage error, so the usage text goes to stderr with
    // status 2, whereas a requested --help prints it to stdout with status 0.
    const auto none = runTool (home, {});
    EXPECT_EQ (none.code(), 2);
    EXPECT_NE (none.err.find ("usage: tessivar-sbx"), std::string::npos);
}
} // namespace tes::e2e::cli
