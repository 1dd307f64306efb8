// What render refuses to call a success, and what it tells: NaN and inf from
// the plugin, a truncated input, a state the plugin does not take, clipping
// into integer samples, an instrument played with and without notes, and a
// latency the plugin announces only once it runs. Plus the small promises of
// the other commands (--version, info --json, scan's names and cache path).

#include "e2e/cli/CliTestSupport.h"

namespace tes::e2e::cli
{
namespace
{
struct Rig
{
    PrivateHome home;
    fs::path plugin, in, outDir, out;

    explicit Rig (const char* name, const Audio& input = rampSignal (2, 4000))
        : home (name),
          plugin (linkInto (home.path() / "plugins", vst2Plugin(), "Checks.so")),
          in (home.path() / "in.wav"),
          outDir (home.path() / "out"),
          out (outDir / "out.wav")
    {
        writeFloatWav (in, input);
        fs::create_directories (outDir);
    }

    ToolRun render (std::vector<std::string> extra, const std::map<std::string, std::string>& env = {})
    {
        std::vector<std::string> args { "render", "--plugin", plugin.string(), "--out", out.string() };
        if (std::find (extra.begin(), extra.end(), "--notes") == extra.end()
            && std::find (extra.begin(), extra.end(), "--in") == extra.end())
            args.insert (args.end(), { "--in", in.string() });
        args.insert (args.end(), extra.begin(), extra.end());
        return runTool (home, args, env);
    }
};

Audio constantSignal (int channels, int frames, float value)
{
    Audio a;
    a.sampleRate = 44100;
    a.channels.assign ((std::size_t) channels, std::vector<float> ((std::size_t) frames, value));
    return a;
}
} // namespace

// Each failure: its status, its reason, and nothing under the output's name
// (nor a temporary file beside it).
struct RefusalCase
{
    const char* name;
    std::vector<std::string> extra;
    std::map<std::string, std::string> env;
    int status;
    const char* says;
};

class RenderRefuses : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P (RenderRefuses, LeavesNothing)
{
    const auto& c = GetParam();
    Rig rig ("cli-refuse");
    // A WAV whose header promises 3 s but whose data stops after 612 frames.
    writeFloatWav (rig.home.path() / "long.wav", rampSignal (2, 3 * 44100));
    writeText (rig.home.path() / "truncated.wav", readFileBytes (rig.home.path() / "long.wav").substr (0, 44 + 612 * 8));
    writeText (rig.home.path() / "garbage.state", "certainly not a plugin state");

    std::vector<std::string> extra;
    for (auto a : c.extra)
        extra.push_back (a.rfind ("{home}", 0) == 0 ? rig.home.path().string() + a.substr (6) : a);
    const auto run = rig.render (extra, c.env);
    EXPECT_EQ (run.code(), c.status) << run.all();
    EXPECT_NE (run.err.find (c.says), std::string::npos) << run.all();
    EXPECT_TRUE (filesIn (rig.outDir).empty()) << "the output or its temporary file was left behind\n" << run.all();
}

INSTANTIATE_TEST_SUITE_P (CliTool, RenderRefuses, ::testing::Values (
    RefusalCase { "NanAndInf", {}, { { "TPF_NONFINITE", "1" } }, 1, "NaN and " },
    RefusalCase { "TruncatedInput", { "--in", "{home}/truncated.wav" }, {}, 5, "is damaged: its header promises" },
    RefusalCase { "GarbageState", { "--state", "{home}/garbage.state" }, {}, 4, "kept its previous state" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A state the plugin takes is said to be applied; the same state into a
// plugin that ignores states is refused.
TEST (RenderChecks, StateIsAppliedOrRefused)
{
    Rig rig ("cli-state-verdict");
    const auto state = rig.home.path() / "loud.state";
    const auto info = runTool (rig.home, { "info", "--plugin", rig.plugin.string(), "--param", "0=1", "--save-state", state.string() });
    ASSERT_EQ (info.code(), 0) << info.all();

    const auto applied = rig.render ({ "--state", state.string() });
    ASSERT_EQ (applied.code(), 0) << applied.all();
    EXPECT_NE (applied.out.find ("state:     " + state.string() + ": applied"), std::string::npos) << applied.all();
    fs::remove (rig.out);

    const auto ignored = rig.render ({ "--state", state.string() }, { { "TPF_IGNORE_STATE", "1" } });
    EXPECT_EQ (ignored.code(), 4) << ignored.all();
    EXPECT_NE (ignored.err.find ("kept its previous state"), std::string::npos) << ignored.all();
    EXPECT_FALSE (fs::exists (rig.out));
}

// 0.75 x 2 (Gain 1) = 1.5: beyond full scale in every sample. A 16-bit file
// clips them and says how many; the float file keeps them and says nothing.
TEST (RenderChecks, CountsClippedSamplesForIntegerFormats)
{
    Rig rig ("cli-clip", constantSignal (2, 1000, 0.75f));
    const auto clipped = rig.render ({ "--param", "0=1", "--bits", "16" });
    ASSERT_EQ (clipped.code(), 0) << clipped.all();
    EXPECT_NE (clipped.out.find ("clipped:   2000 sample(s) beyond full scale"), std::string::npos) << clipped.all();
    fs::remove (rig.out);

    const auto floats = rig.render ({ "--param", "0=1" });
    ASSERT_EQ (floats.code(), 0) << floats.all();
    EXPECT_EQ (floats.out.find ("clipped:"), std::string::npos) << floats.all();
}

// The test plugin as an instrument: the phrase makes sound; without notes
// the output is silent and a warning says why.
TEST (RenderChecks, PlaysAnInstrumentFromNotes)
{
    Rig rig ("cli-notes");
    const std::map<std::string, std::string> synth { { "TPF_MODE", "synth" }, { "TPF_IO", "instrument" } };
    const auto played = rig.render ({ "--notes", "--rate", "44100" }, synth);
    ASSERT_EQ (played.code(), 0) << played.all();
    Audio out;
    std::string problem;
    ASSERT_TRUE (readFloatWav (rig.out, out, problem)) << problem;
    ASSERT_EQ (out.frames(), 4u * 22050u);
    // Each note sounds during its half second (a square wave of 100/127 x 0.25).
    for (std::size_t note = 0; note < 4; ++note)
    {
        float peak = 0.0f;
        for (std::size_t i = note * 22050; i < (note + 1) * 22050 - 1; ++i)
            peak = std::max (peak, std::abs (out.channels[0][i]));
        EXPECT_FLOAT_EQ (peak, 100.0f / 127.0f * 0.25f) << "note " << note;
    }
    fs::remove (rig.out);

    const auto silent = rig.render ({}, synth);
    ASSERT_EQ (silent.code(), 0) << silent.all();
    EXPECT_NE (silent.err.find ("an instrument without MIDI (use --midi FILE.mid or --notes)"), std::string::npos) << silent.all();
}

// A plugin that announces 240 samples of latency only once it runs: render
// reports 240, and --compensate removes them (the test plugin does not
// really delay, so the first 240 samples of its output are gone).
TEST (RenderChecks, UsesTheLatencyAnnouncedWhileRunning)
{
    const auto in = rampSignal (2, 3000);
    Rig rig ("cli-latency", in);
    const std::map<std::string, std::string> env { { "TPF_AUTOMATE", "latency:240" }, { "TPF_AUTOMATE_THREAD", "audio" } };
    const auto plain = rig.render ({}, env);
    ASSERT_EQ (plain.code(), 0) << plain.all();
    EXPECT_NE (plain.out.find ("latency 240 samples"), std::string::npos) << plain.all();
    EXPECT_NE (plain.out.find ("not compensated"), std::string::npos) << plain.all();
    fs::remove (rig.out);

    const auto compensated = rig.render ({ "--compensate" }, env);
    ASSERT_EQ (compensated.code(), 0) << compensated.all();
    Audio out;
    std::string problem;
    ASSERT_TRUE (readFloatWav (rig.out, out, problem)) << problem;
    ASSERT_EQ (out.frames(), in.frames());
    for (std::size_t i = 0; i + 240 < in.frames(); ++i)
        ASSERT_EQ (out.channels[1][i], in.channels[1][i + 240] * 0.5f) << "sample " << i;
    for (std::size_t i = in.frames() - 240; i < in.frames(); ++i)
        ASSERT_EQ (out.channels[1][i], 0.0f) << "sample " << i;
}

// LSP Limiter announces its 5 ms delay (240 samples at 48 kHz) with
// audioMasterIOChanged inside its first block: info reports it, render
// --compensate puts an impulse back at sample 0, and validate measures what
// it reports.
TEST (RenderChecks, SeeTheLatencyARealPluginAnnouncesInItsFirstBlock)
{
    const std::string lsp = "/usr/lib/vst/lsp-plugins/limiter-stereo.so";
    if (! fs::exists (lsp))
        FAIL() << lsp << " is not installed (scripts/setup.sh installs lsp-plugins-vst)";
    Audio impulse;
    impulse.sampleRate = 48000;
    impulse.channels.assign (2, std::vector<float> (4800, 0.0f));
    impulse.channels[0][0] = impulse.channels[1][0] = 0.5f;
    Rig rig ("cli-lsp-latency", impulse);
    rig.plugin = linkInto (rig.home.path() / "plugins", lsp, "limiter-stereo.so");

    // LSP's library leaks what it holds when it is unloaded.
    const auto env = withoutLeakChecks();
    const auto info = runTool (rig.home, { "info", "--plugin", rig.plugin.string(), "--rate", "48000", "--json" }, env);
    ASSERT_EQ (info.code(), 0) << info.all();
    const auto v = parseJson (info.out);
    EXPECT_EQ ((int) v["latencySamples"], 240) << info.out;
    EXPECT_EQ ((int) v["preparedLatencySamples"], 0) << info.out;

    const auto render = rig.render ({ "--compensate" }, env);
    ASSERT_EQ (render.code(), 0) << render.all();
    EXPECT_NE (render.out.find ("latency 240 samples, compensated"), std::string::npos) << render.all();
    Audio out;
    std::string problem;
    ASSERT_TRUE (readFloatWav (rig.out, out, problem)) << problem;
    ASSERT_EQ (out.frames(), impulse.frames());
    std::size_t peakAt = 0;
    for (std::size_t i = 0; i < out.frames(); ++i)
        if (std::abs (out.channels[0][i]) > std::abs (out.channels[0][peakAt]))
            peakAt = i;
    EXPECT_EQ (peakAt, 0u);
    EXPECT_NEAR (out.channels[0][0], 0.5f, 1.0e-3f);

    const auto validate = runTool (rig.home, { "validate", "--json", "--no-progress", rig.plugin.string() }, env);
    const auto checks = parseJson (validate.out)["plugins"][0]["checks"];
    juce::String latency;
    for (int i = 0; i < checks.size(); ++i)
        if (checks[i]["name"].toString() == "latency")
            latency = checks[i]["status"].toString() + ": " + checks[i]["reason"].toString();
    EXPECT_TRUE (latency.startsWith ("pass: reported 220 samples, measured 220")) << latency << "\n" << validate.all();
}

// Files that hold no plugin say why, read without running them, and a scan
// of only such files does not end in success.
TEST (CliTool, LoadFailuresSayWhy)
{
    PrivateHome home ("cli-why");
    const auto dir = home.path() / "broken";
    writeText (dir / "text.so", "not a shared library\n");
    // A library without a VST entry point: the missing one itself.
    fs::copy_file (std::string (TES_BUILD_DIR) + "/fixtures-cli-gone/libTesGoneLibrary.so", dir / "noentry.so");
    fs::copy_file (needsMissingLibraryPlugin(), dir / "needs.so");

    const auto scan = runTool (home, { "scan", "--no-cache", dir.string() });
    EXPECT_EQ (scan.code(), 4) << scan.all();
    for (const auto* says : { "text.so: not a shared library (not an ELF file)",
                              "noentry.so: no VST2 entry point (VSTPluginMain or main) in the library",
                              "needs.so: needs 1 library that cannot be found: libTesGoneLibrary.so" })
        EXPECT_NE (scan.out.find (says), std::string::npos) << says << "\n" << scan.all();

    const auto info = runTool (home, { "info", "--plugin", (dir / "needs.so").string() });
    EXPECT_EQ (info.code(), 4) << info.all();
    EXPECT_NE (info.err.find ("libTesGoneLibrary.so"), std::string::npos) << info.all();
}

TEST (CliTool, VersionInfoJsonScanNamesAndCachePath)
{
    PrivateHome home ("cli-small");
    const auto version = runTool (home, { "--version" });
    EXPECT_EQ (version.code(), 0) << version.all();
    EXPECT_EQ (version.out.rfind ("tessivar-sbx ", 0), 0u) << version.all();

    // A VST2 file named unlike its plugin: scan and info use the plugin's name.
    const auto plugin = linkInto (home.path() / "plugins", vst2Plugin(), "renamed-file.so");
    const auto info = runTool (home, { "info", "--plugin", plugin.string(), "--json" });
    ASSERT_EQ (info.code(), 0) << info.all();
    const auto v = parseJson (info.out);
    EXPECT_EQ (v["name"].toString(), "TesTestPlugin");
    EXPECT_EQ (v["maker"].toString(), "Fixture Works");
    EXPECT_EQ ((int) v["outputs"], 2);
    EXPECT_EQ ((int) v["latencySamples"], 0);
    EXPECT_EQ (v["parameters"].size(), 11);
    EXPECT_EQ (v["parameters"][0]["name"].toString(), "Gain");
    EXPECT_EQ (v["programs"].size(), 5);

    const auto scan = runTool (home, { "scan", "--no-cache", "--json", plugin.string() });
    ASSERT_EQ (scan.code(), 0) << scan.all();
    const auto s = parseJson (scan.out);
    ASSERT_EQ (s["plugins"].size(), 1);
    EXPECT_EQ (s["plugins"][0]["name"].toString(), "TesTestPlugin");
    EXPECT_EQ (s["plugins"][0]["descriptionName"].toString(), "renamed-file");

    const auto cache = runTool (home, { "scan", "--cache", (home.path() / "no-such-folder" / "cache.json").string(), plugin.string() });
    EXPECT_EQ (cache.code(), 5) << cache.all();
    EXPECT_NE (cache.err.find ("the cache's folder does not exist"), std::string::npos) << cache.all();
    EXPECT_FALSE (fs::exists (home.path() / "no-such-folder"));
}
} // namespace tes::e2e::cli
