// Where render's output goes and how it is written, through the real tool:
// nothing left behind after a failure or a SIGKILL (an unnamed file linked
// in at the end, or the named fallback), extensible WAV headers, standard
// input, sidechain inputs, and the worker's logs removed or kept.

#include "e2e/cli/CliTestSupport.h"

#include <chrono>
#include <thread>

namespace tes::e2e::cli
{
namespace
{
struct OutRig
{
    PrivateHome home;
    fs::path plugin, in, outDir, out;

    explicit OutRig (const char* name)
        : home (name),
          plugin (linkInto (home.path() / "plugins", vst2Plugin(), "Out.so")),
          in (home.path() / "in.wav"),
          outDir (home.path() / "out"),
          out (outDir / "out.wav")
    {
        writeFloatWav (in, rampSignal (2, 3000));
        fs::create_directories (outDir);
    }

    std::vector<std::string> args (std::vector<std::string> extra) const
    {
        std::vector<std::string> a { "render", "--plugin", plugin.string(), "--in", in.string(), "--out", out.string() };
        a.insert (a.end(), extra.begin(), extra.end());
        return a;
    }
    ToolRun render (std::vector<std::string> extra, const std::map<std::string, std::string>& env = {})
    {
        return runTool (home, args (std::move (extra)), env);
    }
    fs::path logFolder() const { return home.path() / ".config" / "Tessivar" / "Logs"; }
};

std::uint16_t u16 (const std::string& b, std::size_t at) { std::uint16_t v; std::memcpy (&v, b.data() + at, 2); return v; }
std::uint32_t u32 (const std::string& b, std::size_t at) { std::uint32_t v; std::memcpy (&v, b.data() + at, 4); return v; }

// The fmt chunk of a WAV file: tag, channels, bits, and for the extensible
// form its channel mask and sub-format's first field.
struct Fmt
{
    std::uint16_t tag = 0, channels = 0, bits = 0;
    std::uint32_t mask = 0, subFormat = 0;
};

std::optional<Fmt> fmtOf (const fs::path& file)
{
    const auto b = readFileBytes (file);
    for (std::size_t at = 12; at + 8 <= b.size();)
    {
        const auto size = (std::size_t) u32 (b, at + 4);
        if (b.compare (at, 4, "fmt ") == 0 && at + 8 + size <= b.size() && size >= 16)
        {
            Fmt f { u16 (b, at + 8), u16 (b, at + 10), u16 (b, at + 22) };
            if (f.tag == 0xFFFE && size >= 40 && u16 (b, at + 24) == 22)
            {
                f.mask = u32 (b, at + 28);
                f.subFormat = u32 (b, at + 32);
                if (b.compare (at + 36, 12, std::string ("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12)) != 0)
                    return std::nullopt;
            }
            return f;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}
} // namespace

// A SIGKILL in the middle of a render: no file of any name in the output's
// folder, because the unfinished file never had one. The named fallback
// cannot promise that: it leaves its hidden file, which the next render to
// that output removes. The killed run's scratch folder goes the same way.
TEST (RenderOutput, KilledMidRenderLeavesNothingForLong)
{
    for (const bool fallback : { false, true })
    {
        OutRig rig (fallback ? "cli-out-kill-named" : "cli-out-kill");
        const auto tmp = rig.home.path() / "tmp";
        fs::create_directories (tmp);
        std::map<std::string, std::string> env { { "TMPDIR", tmp.string() } };
        if (fallback)
            env["TES_SBX_NO_O_TMPFILE"] = "1";
        SpawnOptions o;
        o.argv = { toolPath() };
        for (const auto& a : rig.args ({ "--tail", "3600", "--block", "32", "--no-progress" }))
            o.argv.push_back (a);
        o.environment = env;
        o.environment["HOME"] = rig.home.path().string();
        o.environment["XDG_CONFIG_HOME"] = (rig.home.path() / ".config").string();
        o.stdoutFile = rig.home.path() / "kill.out";
        o.stderrFile = rig.home.path() / "kill.err";
        std::string error;
        const auto pid = spawnProcess (o, &error);
        ASSERT_GT (pid, 0) << error;
        // Rendering has begun once the worker has run its first blocks.
        bool rendering = false;
        for (int i = 0; i < 200 && ! rendering; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            for (const auto& f : filesIn (rig.logFolder()))
                if (readFileBytes (f).find ("processBlock heartbeat @ block 501") != std::string::npos)
                    rendering = true;
        }
        ASSERT_TRUE (rendering) << readFileBytes (o.stderrFile);
        ::kill (pid, SIGKILL);
        ASSERT_TRUE (waitForChild (pid, 5000));
        const auto left = filesIn (rig.outDir);
        if (fallback)
        {
            ASSERT_EQ (left.size(), 1u);
            EXPECT_EQ (left[0].filename().string().rfind (".out.wav." + std::to_string (pid) + ".", 0), 0u) << left[0];
        }
        else
            EXPECT_TRUE (left.empty());
        EXPECT_FALSE (filesIn (tmp).empty());

        const auto next = runTool (rig.home, rig.args ({}), env);
        EXPECT_EQ (next.code(), 0) << next.all();
        EXPECT_EQ (filesIn (rig.outDir), std::vector<fs::path> { rig.out });
        EXPECT_TRUE (filesIn (tmp).empty());
    }
}

// generate writes through the same unnamed file: while it writes, the
// output's folder holds nothing by any name, and a SIGKILL leaves it so.
TEST (RenderOutput, GenerateWritesAnUnnamedFileUntilItIsComplete)
{
    PrivateHome home ("cli-out-generate");
    const auto outDir = home.path() / "out";
    fs::create_directories (outDir);
    SpawnOptions o;
    // An hour at 8 kHz, 16-bit mono: about 58 MB, long enough to be seen writing.
    o.argv = { toolPath(), "generate", "--out", (outDir / "long.wav").string(), "--signal", "noise", "--seconds", "3600", "--rate",
               "8000", "--channels", "1", "--bits", "16" };
    o.environment["HOME"] = home.path().string();
    o.environment["XDG_CONFIG_HOME"] = (home.path() / ".config").string();
    std::string error;
    const auto pid = spawnProcess (o, &error);
    ASSERT_GT (pid, 0) << error;
    // The file it writes, as its open descriptor shows it: no name in the
    // folder ("#inode (deleted)", an O_TMPFILE file).
    std::string seen;
    for (int i = 0; i < 5000 && seen.empty(); ++i)
    {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator ("/proc/" + std::to_string (pid) + "/fd", ec))
            if (const auto target = fs::read_symlink (fd.path(), ec).string(); target.rfind (outDir.string(), 0) == 0)
                seen = target;
        if (seen.empty())
            std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    const auto whileWriting = filesIn (outDir);
    ::kill (pid, SIGKILL);
    ASSERT_TRUE (waitForChild (pid, 5000));
    ASSERT_FALSE (seen.empty()) << "generate was never seen writing into " << outDir;
    EXPECT_NE (seen.find ("(deleted)"), std::string::npos) << seen;
    EXPECT_TRUE (whileWriting.empty()) << whileWriting.front();
    EXPECT_TRUE (filesIn (outDir).empty());
}

// With the unnamed file and with the named fallback: a failed render leaves
// an existing output as it was and nothing beside it; a good one replaces it.
TEST (RenderOutput, FailureKeepsTheOldFileSuccessReplacesIt)
{
    for (const bool fallback : { false, true })
    {
        OutRig rig (fallback ? "cli-out-named" : "cli-out-unnamed");
        std::map<std::string, std::string> env;
        if (fallback)
            env["TES_SBX_NO_O_TMPFILE"] = "1";
        writeText (rig.out, "the old file");
        auto broken = env;
        broken["TPF_NONFINITE"] = "1";
        const auto failed = rig.render ({}, broken);
        EXPECT_EQ (failed.code(), 1) << failed.all();
        EXPECT_EQ (readFileBytes (rig.out), "the old file");
        EXPECT_EQ (filesIn (rig.outDir).size(), 1u);

        const auto ok = rig.render ({}, env);
        ASSERT_EQ (ok.code(), 0) << ok.all();
        Audio a;
        std::string problem;
        EXPECT_TRUE (readFloatWav (rig.out, a, problem)) << problem;
        EXPECT_EQ (a.frames(), 3000u);
        EXPECT_EQ (filesIn (rig.outDir), std::vector<fs::path> { rig.out });
        // The permissions any new file gets, as the input got them.
        EXPECT_EQ (fs::status (rig.out).permissions(), fs::status (rig.in).permissions());
    }
}

TEST (RenderOutput, ExtensibleWavHeadersForFloatAndMoreThanTwoChannels)
{
    const struct
    {
        const char* name;
        std::vector<std::string> extra;
        std::map<std::string, std::string> env;
        Fmt expected;
    } cases[] = {
        { "stereo float", {}, {}, { 0xFFFE, 2, 32, 0x3, 3 } },
        { "stereo 16-bit stays plain PCM", { "--bits", "16" }, {}, { 1, 2, 16, 0, 0 } },
        { "six channels, float (5.1)", {}, { { "TPF_IO", "2x6" } }, { 0xFFFE, 6, 32, 0x3F, 3 } },
        { "twelve channels, float", { "--channels", "12" }, {}, { 0xFFFE, 12, 32, 0, 3 } },
        { "twelve channels, 24-bit", { "--channels", "12", "--bits", "24" }, {}, { 0xFFFE, 12, 24, 0, 1 } },
        { "mono float", { "--channels", "1" }, {}, { 0xFFFE, 1, 32, 0x4, 3 } },
    };
    OutRig rig ("cli-out-ext");
    for (const auto& c : cases)
    {
        fs::remove (rig.out);
        const auto run = rig.render (c.extra, c.env);
        ASSERT_EQ (run.code(), 0) << c.name << "\n" << run.all();
        const auto f = fmtOf (rig.out);
        ASSERT_TRUE (f) << c.name;
        EXPECT_EQ (f->tag, c.expected.tag) << c.name;
        EXPECT_EQ (f->channels, c.expected.channels) << c.name;
        EXPECT_EQ (f->bits, c.expected.bits) << c.name;
        EXPECT_EQ (f->mask, c.expected.mask) << c.name;
        EXPECT_EQ (f->subFormat, c.expected.subFormat) << c.name;
    }
    // The tool reads its own files back; a float file still carries the
    // exact samples (0.5 x 2 x 0.5 gain: the input itself).
    fs::remove (rig.out);
    ASSERT_EQ (rig.render ({ "--param", "0=0.5" }).code(), 0);
    Audio out, in;
    std::string problem;
    ASSERT_TRUE (readFloatWav (rig.out, out, problem)) << problem;
    ASSERT_TRUE (readFloatWav (rig.in, in, problem)) << problem;
    EXPECT_EQ (out.channels, in.channels);
}

TEST (RenderOutput, AudioFromStandardInput)
{
    OutRig rig ("cli-out-stdin");
    const auto run = runToolWithStdin (rig.home, rig.in,
                                       { "render", "--plugin", rig.plugin.string(), "--in", "-", "--out", rig.out.string(), "--param", "0=0.5" });
    ASSERT_EQ (run.code(), 0) << run.all();
    EXPECT_NE (run.out.find ("input:     standard input: WAV file"), std::string::npos) << run.all();
    Audio out, in;
    std::string problem;
    ASSERT_TRUE (readFloatWav (rig.out, out, problem)) << problem;
    ASSERT_TRUE (readFloatWav (rig.in, in, problem)) << problem;
    EXPECT_EQ (out.channels, in.channels);

    const auto twice = runToolWithStdin (rig.home, rig.in, rig.args ({ "--midi", "-", "--sidechain", "-" }));
    EXPECT_EQ (twice.code(), 2) << twice.all();
}

// A WAV written to a pipe has no sizes to go back and fill in: its writer
// leaves the RIFF and data sizes at 0xFFFFFFFF or 0, and such a stream is read
// to its end. A real data size the stream does not reach is still a
// truncated input.
struct StreamCase
{
    const char* name;
    std::uint32_t riffSize, dataSize; // kReal: the size the stream has
    std::size_t cutBytes;             // taken off the stream's end
    int status;
    std::size_t frames;               // in the output, when it succeeds
};

constexpr std::uint32_t kReal = 1;

class StreamedWav : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P (StreamedWav, IsReadToItsEndOnlyWithPlaceholderSizes)
{
    const auto& c = GetParam();
    OutRig rig ("cli-out-stream");
    auto bytes = readFileBytes (rig.in); // 44-byte header, 3000 stereo float frames
    ASSERT_EQ (bytes.size(), 44u + 3000u * 8u);
    bytes.resize (bytes.size() - c.cutBytes);
    const auto put = [&] (std::size_t at, std::uint32_t v) { std::memcpy (bytes.data() + at, &v, 4); };
    if (c.riffSize != kReal)
        put (4, c.riffSize);
    if (c.dataSize != kReal)
        put (40, c.dataSize);
    const auto stream = rig.home.path() / "stream.wav";
    writeText (stream, bytes);

    const auto run = runToolWithPipe (rig.home, stream, { "render", "--plugin", rig.plugin.string(), "--in", "-", "--out",
                                                          rig.out.string(), "--param", "0=0.5" });
    ASSERT_EQ (run.code(), c.status) << run.all();
    if (c.status != 0)
    {
        EXPECT_NE (run.err.find ("is damaged: its header promises 24000 bytes of samples"), std::string::npos) << run.all();
        EXPECT_FALSE (fs::exists (rig.out));
        return;
    }
    Audio out, in;
    std::string problem;
    ASSERT_TRUE (readFloatWav (rig.out, out, problem)) << problem;
    ASSERT_TRUE (readFloatWav (rig.in, in, problem)) << problem;
    ASSERT_EQ (out.frames(), c.frames);
    for (auto& ch : in.channels)
        ch.resize (c.frames);
    EXPECT_EQ (out.channels, in.channels);
}

INSTANTIATE_TEST_SUITE_P (RenderOutput, StreamedWav, ::testing::Values (
    StreamCase { "AllOnes", 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 3000 },
    StreamCase { "Zeros", 0, 0, 0, 0, 3000 },
    StreamCase { "OnlyTheDataSize", kReal, 0xFFFFFFFFu, 0, 0, 3000 },
    StreamCase { "EndsMidFrame", 0xFFFFFFFFu, 0xFFFFFFFFu, 3, 0, 2999 },
    StreamCase { "RealDataSizeNotReached", 0xFFFFFFFFu, kReal, 800, 5, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Debian's AmplitudeImposer has a main pair and a sidechain pair: the output
// is the main input at the sidechain's level. Silence on the sidechain
// silences it; without --sidechain every input gets the main file.
TEST (RenderOutput, SidechainFeedsTheInputsBeyondTheOutputs)
{
    const fs::path imposer = "/usr/lib/vst/AmplitudeImposer-vst.so";
    if (! fs::exists (imposer))
        GTEST_SKIP() << "dpf-plugins-vst is not installed";
    OutRig rig ("cli-out-sidechain");
    const auto quiet = rig.home.path() / "quiet.wav";
    Audio silence;
    silence.sampleRate = 44100;
    silence.channels.assign (1, std::vector<float> (3000, 0.0f));
    writeFloatWav (quiet, silence);
    const auto render = [&] (std::vector<std::string> extra) {
        std::vector<std::string> a { "render", "--plugin", imposer.string(), "--in", rig.in.string(), "--out", rig.out.string() };
        a.insert (a.end(), extra.begin(), extra.end());
        fs::remove (rig.out);
        return runTool (rig.home, a);
    };
    const auto muted = render ({ "--sidechain", quiet.string() });
    ASSERT_EQ (muted.code(), 0) << muted.all();
    EXPECT_NE (muted.out.find ("sidechain: " + quiet.string() + ": 1 channel(s), 3000 samples, to input(s) 3 to 4"), std::string::npos)
        << muted.all();
    EXPECT_NE (muted.out.find ("output peak -inf dBFS"), std::string::npos) << muted.all();

    const auto loud = render ({ "--sidechain", rig.in.string() });
    ASSERT_EQ (loud.code(), 0) << loud.all();
    EXPECT_EQ (loud.out.find ("output peak -inf dBFS"), std::string::npos) << loud.all();

    // The test plugin has as many inputs as outputs: no sidechain to feed.
    const auto none = rig.render ({ "--sidechain", quiet.string() });
    EXPECT_EQ (none.code(), 2) << none.all();
    EXPECT_NE (none.err.find ("no inputs are left for a sidechain"), std::string::npos) << none.all();
}

// A clean render removes the worker's two log files; --keep-logs keeps them
// and names them; a failed render keeps them and says where they are.
TEST (RenderOutput, WorkerLogsRemovedAfterACleanEndKeptAfterAFailure)
{
    OutRig rig ("cli-out-logs");
    const auto clean = rig.render ({});
    ASSERT_EQ (clean.code(), 0) << clean.all();
    EXPECT_NE (clean.out.find ("logs:      removed 2 log file(s)"), std::string::npos) << clean.all();
    EXPECT_TRUE (filesIn (rig.logFolder()).empty());

    fs::remove (rig.out);
    const auto kept = rig.render ({ "--keep-logs" });
    ASSERT_EQ (kept.code(), 0) << kept.all();
    const auto files = filesIn (rig.logFolder());
    ASSERT_EQ (files.size(), 2u);
    for (const auto& f : files)
        EXPECT_NE (kept.out.find (f.string()), std::string::npos) << f << "\n" << kept.all();

    // Failures found by the worker's answers and by the tool itself once the
    // plugin had loaded: the NaN check, an output format that cannot take
    // the channels (FLAC ends at 8), the writer refusing the output.
    struct Failure
    {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        const char* says;
    };
    const auto flac = (rig.outDir / "wide.flac").string();
    for (const auto& f : { Failure { "NaN", rig.args ({}), { { "TPF_NONFINITE", "1" } }, 1, "NaN" },
                           Failure { "FlacTooManyChannels",
                                     { "render", "--plugin", rig.plugin.string(), "--in", rig.in.string(), "--out", flac, "--channels", "12" },
                                     {}, 5, "no output was written" } })
    {
        SCOPED_TRACE (f.name);
        fs::remove (rig.out);
        const auto before = filesIn (rig.logFolder()).size();
        const auto failed = runTool (rig.home, f.args, f.env);
        EXPECT_EQ (failed.code(), f.status) << failed.all();
        EXPECT_NE (failed.err.find (f.says), std::string::npos) << failed.all();
        EXPECT_EQ (filesIn (rig.logFolder()).size(), before + 2);
        const auto at = failed.err.find ("the worker's logs: ");
        ASSERT_NE (at, std::string::npos) << failed.all();
        const auto named = failed.err.substr (at + 19, failed.err.find ('\n', at) - at - 19);
        const auto first = named.substr (0, named.find (", "));
        EXPECT_TRUE (fs::exists (first)) << named;
        EXPECT_NE (first.find ("PluginHost_"), std::string::npos) << named;
        EXPECT_FALSE (fs::exists (flac));
    }
}
} // namespace tes::e2e::cli
