#pragma once

// Running the real tessivar-sbx binary for its end-to-end tests: a private
// HOME (workers, logs, crash reports and caches all land inside it), the
// program's stdout and stderr captured, and small WAV files written and read
// here by hand, so that the tool's own audio code is checked by something
// other than itself.

#include "support/PrivateHome.h"
#include "support/Spawn.h"
#include "support/WorkerLog.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tes::e2e::cli
{
namespace fs = std::filesystem;

inline std::string toolPath() { return std::string (TES_BUILD_DIR) + "/bin/tessivar-sbx"; }
inline std::string fixturesDir() { return TES_FIXTURES_DIR; }
inline std::string badFixturesDir() { return std::string (TES_BUILD_DIR) + "/fixtures-cli"; }
inline std::string vst3Bundle() { return fixturesDir() + "/TesTestPlugin.vst3"; }
inline std::string vst2Plugin() { return fixturesDir() + "/TesTestPlugin.so"; }
inline std::string shellPlugin() { return fixturesDir() + "/TesShell.so"; }
inline std::string crashingPlugin() { return badFixturesDir() + "/CrashingEntry.so"; }
inline std::string hangingPlugin() { return badFixturesDir() + "/HangingEntry.so"; }
inline std::string needsMissingLibraryPlugin() { return std::string (TES_BUILD_DIR) + "/fixtures-cli-broken/NeedsMissingLibrary.so"; }

struct ToolRun
{
    bool finished = false;
    coord::ExitStatus status;
    std::string out, err;

    int code() const { return finished ? status.shellCode() : -1; }
    std::string all() const { return "stdout:\n" + out + "\nstderr:\n" + err; }
};

// env with LeakSanitizer off for the tool and its workers, in an
// AddressSanitizer run: for a run over Debian's plugins, which leak blocks
// that they still hold when they are unloaded. LeakSanitizer reports those
// at the worker's exit, when the plugin's library is gone and no suppression
// can name it; the tool's own leaks are checked by every other tool test.
inline std::map<std::string, std::string> withoutLeakChecks (std::map<std::string, std::string> env = {})
{
    const char* sanitizer = std::getenv ("TES_SANITIZED");
    if (sanitizer != nullptr && std::string (sanitizer) == "address")
    {
        const char* asan = std::getenv ("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = std::string (asan != nullptr ? asan : "") + ":detect_leaks=0";
    }
    return env;
}

// Runs tessivar-sbx with HOME (and the XDG folders) inside home; env adds to
// the inherited environment (the test plugin's TPF_* switches reach the
// workers that way).
inline ToolRun runTool (const PrivateHome& home, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {}, int timeoutMs = 120000)
{
    static int serial = 0;
    const auto tag = std::to_string (++serial);
    SpawnOptions o;
    o.argv = { toolPath() };
    const bool fromFile = ! args.empty() && args[0] == "--tes-test-stdin";
    const bool fromPipe = ! args.empty() && args[0] == "--tes-test-pipe";
    if (fromFile)
        o.argv = { "/bin/sh", "-c", "exec \"$0\" \"$@\" < \"$TES_TEST_STDIN\"", toolPath() };
    if (fromPipe)
        o.argv = { "/bin/sh", "-c", "cat \"$TES_TEST_STDIN\" | \"$0\" \"$@\"", toolPath() };
    o.argv.insert (o.argv.end(), args.begin() + (fromFile || fromPipe ? 1 : 0), args.end());
    o.environment = env;
    o.environment["HOME"] = home.path().string();
    o.environment["XDG_CONFIG_HOME"] = (home.path() / ".config").string();
    o.environment["XDG_CACHE_HOME"] = (home.path() / ".cache").string();
    o.stdoutFile = home.path() / ("tool-" + tag + ".out");
    o.stderrFile = home.path() / ("tool-" + tag + ".err");

    ToolRun r;
    std::string error;
    const auto pid = spawnProcess (o, &error);
    if (pid <= 0)
    {
        ADD_FAILURE() << error;
        return r;
    }
    if (auto st = waitForChild (pid, timeoutMs))
    {
        r.finished = true;
        r.status = *st;
    }
    else
    {
        ::kill (pid, SIGKILL);
        waitForChild (pid, 5000);
        ADD_FAILURE() << "tessivar-sbx did not finish within " << timeoutMs << " ms";
    }
    r.out = readFileBytes (o.stdoutFile);
    r.err = readFileBytes (o.stderrFile);
    return r;
}

// runTool with standard input read from a file (through sh, which opens it).
inline ToolRun runToolWithStdin (const PrivateHome& home, const fs::path& stdinFile, const std::vector<std::string>& args,
                                 std::map<std::string, std::string> env = {})
{
    std::vector<std::string> all { "--tes-test-stdin" };
    all.insert (all.end(), args.begin(), args.end());
    env["TES_TEST_STDIN"] = stdinFile.string();
    return runTool (home, all, env);
}

// runTool with standard input a pipe that cat fills from the file: a stream
// the tool cannot seek in or ask the size of.
inline ToolRun runToolWithPipe (const PrivateHome& home, const fs::path& stdinFile, const std::vector<std::string>& args,
                                std::map<std::string, std::string> env = {})
{
    std::vector<std::string> all { "--tes-test-pipe" };
    all.insert (all.end(), args.begin(), args.end());
    env["TES_TEST_STDIN"] = stdinFile.string();
    return runTool (home, all, env);
}

inline void writeText (const fs::path& file, const std::string& text)
{
    fs::create_directories (file.parent_path());
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out << text;
}

inline juce::var parseJson (const std::string& text)
{
    juce::var v;
    const auto r = juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()), v);
    EXPECT_TRUE (r.wasOk()) << r.getErrorMessage() << "\n" << text;
    return v;
}

inline std::vector<fs::path> filesIn (const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator (folder, ec))
        found.push_back (e.path());
    std::sort (found.begin(), found.end());
    return found;
}

// ---------------------------------------------------------------------------
// WAV files of 32-bit floats, written and read without JUCE.

struct Audio
{
    int sampleRate = 0;
    std::vector<std::vector<float>> channels;

    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

inline void put16 (std::string& s, std::uint16_t v) { s.append ((const char*) &v, 2); }
inline void put32 (std::string& s, std::uint32_t v) { s.append ((const char*) &v, 4); }

inline void writeFloatWav (const fs::path& file, const Audio& a)
{
    const auto ch = (std::uint16_t) a.channels.size();
    const auto frames = (std::uint32_t) a.frames();
    std::string s = "RIFF";
    put32 (s, 36 + frames * ch * 4);
    s += "WAVEfmt ";
    put32 (s, 16);
    put16 (s, 3); // IEEE float
    put16 (s, ch);
    put32 (s, (std::uint32_t) a.sampleRate);
    put32 (s, (std::uint32_t) a.sampleRate * ch * 4);
    put16 (s, (std::uint16_t) (ch * 4));
    put16 (s, 32);
    s += "data";
    put32 (s, frames * ch * 4);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint16_t c = 0; c < ch; ++c)
            s.append ((const char*) &a.channels[c][i], 4);
    writeText (file, s);
}

// Reads a float WAV (format 3, or WAVE_FORMAT_EXTENSIBLE with the float sub-format).
inline bool readFloatWav (const fs::path& file, Audio& a, std::string& problem)
{
    const auto bytes = readFileBytes (file);
    const auto u16 = [&] (std::size_t at) { std::uint16_t v; std::memcpy (&v, bytes.data() + at, 2); return v; };
    const auto u32 = [&] (std::size_t at) { std::uint32_t v; std::memcpy (&v, bytes.data() + at, 4); return v; };
    if (bytes.size() < 12 || bytes.compare (0, 4, "RIFF") != 0 || bytes.compare (8, 4, "WAVE") != 0)
    {
        problem = "not a RIFF WAVE file";
        return false;
    }
    int channels = 0, bits = 0;
    bool isFloat = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto id = bytes.substr (at, 4);
        const auto size = (std::size_t) u32 (at + 4);
        const auto body = at + 8;
        if (body + size > bytes.size())
        {
            problem = "chunk " + id + " runs past the end";
            return false;
        }
        if (id == "fmt ")
        {
            const auto tag = u16 (body);
            channels = u16 (body + 2);
            a.sampleRate = (int) u32 (body + 4);
            bits = u16 (body + 14);
            isFloat = tag == 3 || (tag == 0xfffe && size >= 26 && u16 (body + 24) == 3);
        }
        else if (id == "data")
        {
            if (! isFloat || bits != 32 || channels < 1)
            {
                problem = "not 32-bit float samples (" + std::to_string (bits) + " bits)";
                return false;
            }
            const auto frames = size / (4 * (std::size_t) channels);
            a.channels.assign ((std::size_t) channels, std::vector<float> (frames));
            for (std::size_t i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    std::memcpy (&a.channels[(std::size_t) c][i], bytes.data() + body + (i * (std::size_t) channels + (std::size_t) c) * 4, 4);
            return true;
        }
        at = body + size + (size & 1);
    }
    problem = "no data chunk";
    return false;
}

// Distinct values on a 2^-20 grid, so that products with the test plugin's
// gains (powers of two, and 1.5) are exact in float, and 24-bit storage keeps
// them too.
inline Audio rampSignal (int channels, int frames, int sampleRate = 44100)
{
    Audio a;
    a.sampleRate = sampleRate;
    a.channels.assign ((std::size_t) channels, std::vector<float> ((std::size_t) frames));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            a.channels[(std::size_t) c][(std::size_t) i] = (float) (((i * 37 + c * 11) % 4001) - 2000) / 4096.0f;
    return a;
}
} // namespace tes::e2e::cli
