// render --midi and --tail auto through the real tool: a type 1 file's notes
// land on the samples its tempo map puts them at, damaged files are refused
// without output, and the automatic tail stops 100 ms into silence (or at
// its cap, with a warning).

#include "e2e/cli/CliTestSupport.h"

namespace tes::e2e::cli
{
namespace
{
using Bytes = std::string;

Bytes be (std::uint32_t v, int n)
{
    Bytes b;
    for (int i = n - 1; i >= 0; --i)
        b.push_back ((char) (std::uint8_t) (v >> (8 * i)));
    return b;
}

Bytes chunk (const char* id, const Bytes& body) { return Bytes (id, 4) + be ((std::uint32_t) body.size(), 4) + body; }

Bytes bytes (std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values)
        b.push_back ((char) (std::uint8_t) v);
    return b;
}

// 480 ticks a quarter; track 1 holds the tempo map: 120 bpm, then 240 bpm
// from tick 960 (1 s). Track 2: C4 from 0.5 s to 1 s (ticks 480 to 960), E4
// from 1.25 s to 1.5 s (ticks 1440 to 1920), velocity 127 and 64.
Bytes tempoMapFile()
{
    const auto end = bytes ({ 0x00, 0xFF, 0x2F, 0x00 });
    const auto tempo = bytes ({ 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x87, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90 }) + end;
    const auto notes = bytes ({ 0x83, 0x60, 0x90, 60, 127, 0x83, 0x60, 0x80, 60, 0, 0x83, 0x60, 0x90, 64, 64, 0x83, 0x60, 64, 0 }) + end;
    return chunk ("MThd", be (1, 2) + be (2, 2) + be (480, 2)) + chunk ("MTrk", tempo) + chunk ("MTrk", notes);
}

struct MidiRig
{
    PrivateHome home;
    fs::path plugin, midi, out;

    explicit MidiRig (const char* name)
        : home (name),
          plugin (linkInto (home.path() / "plugins", vst2Plugin(), "Synth.so")),
          midi (home.path() / "phrase.mid"),
          out (home.path() / "out" / "out.wav")
    {
        fs::create_directories (out.parent_path());
        writeText (midi, tempoMapFile());
    }

    ToolRun render (std::vector<std::string> extra, std::map<std::string, std::string> env = { { "TPF_MODE", "synth" }, { "TPF_IO", "instrument" } })
    {
        std::vector<std::string> args { "render", "--plugin", plugin.string(), "--out", out.string(), "--rate", "44100" };
        args.insert (args.end(), extra.begin(), extra.end());
        return runTool (home, args, env);
    }
};

float peakOf (const Audio& a, std::size_t from, std::size_t to)
{
    float peak = 0.0f;
    for (const auto& ch : a.channels)
        for (std::size_t i = from; i < to && i < ch.size(); ++i)
            peak = std::max (peak, std::abs (ch[i]));
    return peak;
}
} // namespace

TEST (RenderMidi, PlaysATypeOneFileThroughItsTempoMap)
{
    MidiRig rig ("cli-midi");
    const auto run = rig.render ({ "--midi", rig.midi.string(), "--block", "300" });
    ASSERT_EQ (run.code(), 0) << run.all();
    EXPECT_NE (run.out.find ("type 1, 2 track(s), 4 event(s), 2 tempo change(s)"), std::string::npos) << run.all();
    EXPECT_EQ (run.err.find ("without MIDI"), std::string::npos) << run.all();
    Audio out;
    std::string problem;
    ASSERT_TRUE (readFloatWav (rig.out, out, problem)) << problem;
    // At 44.1 kHz: 0.5 s = 22050, 1 s = 44100, 1.25 s = 55125, 1.5 s = 66150;
    // the file lasts until its last event.
    EXPECT_EQ (out.frames(), 66151u);
    EXPECT_EQ (peakOf (out, 0, 22050), 0.0f);
    EXPECT_FLOAT_EQ (std::abs (out.channels[0][22050]), 0.25f);
    EXPECT_FLOAT_EQ (peakOf (out, 22050, 44100), 0.25f);
    EXPECT_EQ (peakOf (out, 44100, 55125), 0.0f);
    EXPECT_FLOAT_EQ (std::abs (out.channels[0][55125]), 64.0f / 127.0f * 0.25f);
    EXPECT_EQ (peakOf (out, 66150, 66151), 0.0f);
}

TEST (RenderMidi, MidiFromStandardInputAudioToStandardOutput)
{
    MidiRig rig ("cli-midi-stdio");
    auto run = runToolWithStdin (rig.home, rig.midi,
                                 { "render", "--plugin", rig.plugin.string(), "--midi", "-", "--out", "-", "--rate", "44100" },
                                 { { "TPF_MODE", "synth" }, { "TPF_IO", "instrument" } });
    ASSERT_EQ (run.code(), 0) << run.err;
    // The report goes to stderr; stdout holds exactly the WAV file.
    EXPECT_NE (run.err.find ("output:    standard output: WAV file, 32-bit float"), std::string::npos) << run.err;
    const auto wav = rig.home.path() / "from-stdout.wav";
    writeText (wav, run.out);
    Audio out;
    std::string problem;
    ASSERT_TRUE (readFloatWav (wav, out, problem)) << problem;
    EXPECT_EQ (out.frames(), 66151u);
    EXPECT_FLOAT_EQ (std::abs (out.channels[0][22050]), 0.25f);
}

TEST (RenderMidi, RefusesADamagedFileAndWritesNothing)
{
    MidiRig rig ("cli-midi-bad");
    const auto good = tempoMapFile();
    const struct
    {
        const char* name;
        Bytes file;
        const char* says;
    } cases[] = {
        { "cut short", good.substr (0, good.size() - 5), "runs past the end of the file" },
        { "type 2", chunk ("MThd", be (2, 2) + be (1, 2) + be (96, 2)) + chunk ("MTrk", bytes ({ 0, 0xFF, 0x2F, 0 })), "type 2" },
        { "a WAV file", chunk ("RIFF", "WAVEfmt "), "no MThd header" },
    };
    for (const auto& c : cases)
    {
        writeText (rig.midi, c.file);
        const auto run = rig.render ({ "--midi", rig.midi.string() });
        EXPECT_EQ (run.code(), 5) << c.name << "\n" << run.all();
        EXPECT_NE (run.err.find (c.says), std::string::npos) << c.name << "\n" << run.all();
        EXPECT_TRUE (filesIn (rig.out.parent_path()).empty()) << c.name;
    }
    const auto both = rig.render ({ "--midi", rig.midi.string(), "--notes" });
    EXPECT_EQ (both.code(), 2) << both.all();
}

// The gain mode goes silent the moment the input ends: the tail is exactly
// the 100 ms of quiet. A note that is never released never goes quiet: the
// tail stops at --tail-max with a warning.
TEST (RenderMidi, AutomaticTailStopsAfter100MsOfQuietOrAtItsCap)
{
    MidiRig rig ("cli-tail-auto");
    const auto in = rig.home.path() / "in.wav";
    writeFloatWav (in, rampSignal (2, 4000));
    const auto quiet = rig.render ({ "--in", in.string(), "--tail", "auto" }, {});
    ASSERT_EQ (quiet.code(), 0) << quiet.all();
    Audio out;
    std::string problem;
    ASSERT_TRUE (readFloatWav (rig.out, out, problem)) << problem;
    EXPECT_EQ (out.frames(), 4000u + 4410u);
    EXPECT_NE (quiet.out.find ("auto: until 100 ms below -90 dBFS"), std::string::npos) << quiet.all();
    fs::remove (rig.out);

    const auto end = bytes ({ 0x00, 0xFF, 0x2F, 0x00 });
    writeText (rig.midi, chunk ("MThd", be (0, 2) + be (1, 2) + be (480, 2)) + chunk ("MTrk", bytes ({ 0x00, 0x90, 69, 100 }) + end));
    const auto held = rig.render ({ "--midi", rig.midi.string(), "--tail", "auto", "--tail-max", "0.5" });
    ASSERT_EQ (held.code(), 0) << held.all();
    EXPECT_NE (held.err.find ("had not stayed below -90 dBFS"), std::string::npos) << held.all();
    ASSERT_TRUE (readFloatWav (rig.out, out, problem)) << problem;
    EXPECT_EQ (out.frames(), 1u + 22050u);
}

// A real reverb: the tail runs on past the input until the reverb has died
// away, and ends in 100 ms below -90 dBFS.
TEST (RenderMidi, AutomaticTailKeepsAReverbsDecay)
{
    const fs::path reverb = "/usr/lib/vst/MVerb-vst.so";
    if (! fs::exists (reverb))
        GTEST_SKIP() << "dpf-plugins-vst is not installed";
    PrivateHome home ("cli-tail-reverb");
    const auto in = home.path() / "in.wav", out = home.path() / "out.wav";
    writeFloatWav (in, rampSignal (2, 4410));
    const auto run = runTool (home, { "render", "--plugin", reverb.string(), "--in", in.string(), "--out", out.string(), "--tail", "auto" });
    ASSERT_EQ (run.code(), 0) << run.all();
    EXPECT_EQ (run.err.find ("had not stayed below"), std::string::npos) << run.all();
    Audio a;
    std::string problem;
    ASSERT_TRUE (readFloatWav (out, a, problem)) << problem;
    ASSERT_GT (a.frames(), 4410u + 4410u * 5) << "a reverb rings for longer than half a second";
    EXPECT_LT (peakOf (a, a.frames() - 4410, a.frames()), 3.1622776e-5f);
    // The quiet run began right after the last sample at or above -90 dBFS.
    EXPECT_GE (peakOf (a, a.frames() - 4411, a.frames() - 4410), 3.1622776e-5f);
}
} // namespace tes::e2e::cli
