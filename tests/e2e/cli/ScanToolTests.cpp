// tessivar-sbx scan through the real binary: one worker per file, a crash or
// a hang reported and survived, JSON that parses back, and the cache.

#include "e2e/cli/CliTestSupport.h"

#include <chrono>
#include <thread>

namespace tes::e2e::cli
{
namespace
{
const juce::var& fileRecord (const juce::var& root, const fs::path& file)
{
    static const juce::var none;
    if (const auto* files = root["files"].getArray())
        for (const auto& f : *files)
            if (f["file"].toString() == juce::String (file.string()))
                return f;
    return none;
}

std::vector<juce::var> pluginsOf (const juce::var& root, const fs::path& file)
{
    std::vector<juce::var> found;
    if (const auto* plugins = root["plugins"].getArray())
        for (const auto& p : *plugins)
            if (p["file"].toString() == juce::String (file.string()))
                found.push_back (p);
    return found;
}

bool processGone (int pid)
{
    return pid > 0 && ::kill (pid, 0) != 0 && errno == ESRCH;
}
} // namespace

// The folder of a musician with one bad plugin, and one more: every good type
// is listed, the crash and the hang are each reported with their reason, and
// the scan finishes. A second run answers everything from the cache.
TEST (ScanTool, ReportsCrashAndHangAndDescribesTheRest)
{
    PrivateHome home ("cli-scan");
    const auto dir = home.path() / "plugins";
    // A VST3 bundle keeps its name: its binary inside is found by it.
    const auto vst3 = linkInto (dir, vst3Bundle(), "TesTestPlugin.vst3");
    const auto vst2 = linkInto (dir, vst2Plugin(), "Good.so");
    const auto shell = linkInto (dir / "shells", shellPlugin(), "Shell.so");
    const auto crashing = linkInto (dir, crashingPlugin(), "Crashing.so");
    const auto hanging = linkInto (dir / "deep" / "er", hangingPlugin(), "Hanging.so");
    writeText (dir / "readme.txt", "not a plugin\n");
    const auto cache = home.path() / "scan-cache.json";

    const auto run = runTool (home, { "scan", "--json", "--timeout", "2", "--cache", cache.string(), dir.string() });
    ASSERT_TRUE (run.finished) << "the hang held up the scan";
    EXPECT_EQ (run.code(), 1) << run.all(); // finished, with failures
    EXPECT_EQ (run.err.find ("\r"), std::string::npos) << "a progress bar on a stderr that is no terminal";

    const auto root = parseJson (run.out);
    ASSERT_TRUE (root.isObject()) << run.all();
    EXPECT_EQ ((int) root["summary"]["files"], 5);
    EXPECT_EQ ((int) root["summary"]["failed"], 2);
    EXPECT_EQ ((int) root["summary"]["types"], 5);

    // The good ones: each record carries what a host needs, and its XML is a
    // description JUCE reads back to the same plugin.
    struct Expected
    {
        fs::path file;
        const char* name;
        const char* maker;
        const char* format;
        int uniqueId; // 0: not checked (VST3 ids are hashes)
    };
    const std::vector<Expected> expected {
        { vst3, "TesTestPlugin", "Fixture Works", "VST3", 0 },
        // JUCE names a VST2 description after its file; the scan shows the
        // plugin's own name.
        { vst2, "TesTestPlugin", "Fixture Works", "VST", 0x54706654 },
        { shell, "Tes Shell Alpha", "Tes Shell Works", "VST", 0x5473416c },
        { shell, "Tes Shell Beta", "tessivar", "VST", 0x54734265 },
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.name + std::string (" in ") + e.file.string());
        const auto records = pluginsOf (root, e.file);
        const juce::var* match = nullptr;
        for (const auto& r : records)
            if (r["name"].toString() == e.name)
                match = &r;
        ASSERT_NE (match, nullptr);
        const auto& r = *match;
        EXPECT_EQ (r["maker"].toString(), e.maker);
        EXPECT_EQ (r["format"].toString(), e.format);
        EXPECT_EQ ((int) r["inputs"], 2);
        EXPECT_EQ ((int) r["outputs"], 2);
        EXPECT_FALSE ((bool) r["isInstrument"]);
        EXPECT_FALSE ((bool) r["cached"]);
        if (e.uniqueId != 0)
            EXPECT_EQ ((int) r["uniqueId"], e.uniqueId);

        auto xml = juce::parseXML (r["descriptionXml"].toString());
        ASSERT_NE (xml, nullptr);
        juce::PluginDescription d;
        ASSERT_TRUE (d.loadFromXml (*xml));
        EXPECT_EQ (d.descriptiveName.isNotEmpty() ? d.descriptiveName : d.name, juce::String (e.name));
        EXPECT_EQ (d.name, r["descriptionName"].toString());
        EXPECT_EQ (d.uniqueId, (int) r["uniqueId"]);
        EXPECT_EQ (d.fileOrIdentifier, juce::String (e.file.string()));
    }
    EXPECT_EQ (pluginsOf (root, shell).size(), 3u) << "every sub-plugin of the shell is its own record";
    EXPECT_EQ (fileRecord (root, vst3)["status"].toString(), "ok");
    EXPECT_EQ ((int) fileRecord (root, shell)["types"], 3);

    // The crash: the signal, and the report the worker left in the private HOME.
    const auto& c = fileRecord (root, crashing);
    EXPECT_EQ (c["status"].toString(), "crashed") << run.all();
    EXPECT_TRUE (c["reason"].toString().contains ("SIGSEGV")) << c["reason"].toString();
    const fs::path report (c["crashReport"].toString().toStdString());
    EXPECT_EQ (report.parent_path(), home.logDir());
    EXPECT_EQ (report.filename().string().rfind ("crash_worker_", 0), 0u) << report;
    EXPECT_EQ (readFileBytes (report).rfind ("Tessivar crash report (crash_worker)\n", 0), 0u);
    EXPECT_TRUE (pluginsOf (root, crashing).empty());

    // The hang: killed at the time-out, and gone.
    const auto& h = fileRecord (root, hanging);
    EXPECT_EQ (h["status"].toString(), "timeout") << run.all();
    EXPECT_TRUE (h["reason"].toString().contains ("no answer within 2 s")) << h["reason"].toString();
    EXPECT_TRUE (h["crashReport"].toString().isEmpty());
    EXPECT_TRUE (processGone ((int) h["pid"])) << "the hung worker still runs";
    EXPECT_TRUE (processGone ((int) c["pid"]));

    // Of the five workers, only the two that failed keep their logs.
    EXPECT_EQ (home.workerLogs().size(), 2u);

    // Again, as a table: nothing changed, so no worker starts, and the
    // failures are still reported (from the cache, with the way to retry).
    const auto again = runTool (home, { "scan", "--keep-logs", "--timeout", "2", "--cache", cache.string(), dir.string() });
    EXPECT_EQ (again.code(), 1) << again.all();
    EXPECT_EQ (home.workerLogs().size(), 2u) << "the re-scan started workers for unchanged files";
    for (const auto* name : { "TesTestPlugin", "Tes Shell Alpha", "Tes Shell Beta", "Tes Shell Gamma 01234" })
        EXPECT_NE (again.out.find (name), std::string::npos) << name << "\n" << again.all();
    EXPECT_NE (again.out.find ("FAILED " + crashing.string() + ": the worker was killed by signal 11 (SIGSEGV)"), std::string::npos)
        << again.all();
    EXPECT_NE (again.out.find ("crash report: " + report.string()), std::string::npos) << again.all();
    EXPECT_NE (again.out.find ("FAILED " + hanging.string() + ": no answer within 2 s"), std::string::npos) << again.all();
    EXPECT_NE (again.out.find ("--retry-failed"), std::string::npos);
    EXPECT_NE (again.out.find ("5 file(s): 0 scanned by workers, 5 from the cache; 2 failed"), std::string::npos) << again.all();
}

// Only what changed (size or modification time, for a bundle of any file in
// it) is described again; --rescan describes everything; a damaged cache is
// replaced.
TEST (ScanTool, CacheDescribesOnlyChangedFiles)
{
    PrivateHome home ("cli-cache");
    const auto dir = home.path() / "plugins";
    fs::create_directories (dir);
    const auto copy = dir / "Copy.so";
    fs::copy_file (vst2Plugin(), copy);
    const auto shell = linkInto (dir, shellPlugin(), "Shell.so");
    // A bundle of our own whose inner binary can be touched.
    const auto bundle = dir / "TesTestPlugin.vst3";
    fs::copy (vst3Bundle(), bundle, fs::copy_options::recursive);
    const auto inner = bundle / "Contents" / "x86_64-linux" / "TesTestPlugin.so";
    ASSERT_TRUE (fs::exists (inner));
    const auto cache = home.path() / "cache" / "scan.json";
    fs::create_directories (cache.parent_path()); // the tool makes no folders for an output it is given

    const auto scan = [&] (std::vector<std::string> extra = {}) {
        // Kept logs count the workers that ran.
        std::vector<std::string> args { "scan", "--json", "--keep-logs", "--cache", cache.string() };
        args.insert (args.end(), extra.begin(), extra.end());
        args.push_back (dir.string());
        const auto r = runTool (home, args);
        EXPECT_EQ (r.code(), 0) << r.all();
        return parseJson (r.out);
    };
    const auto cachedFlags = [] (const juce::var& root, const std::vector<fs::path>& files) {
        std::vector<bool> flags;
        for (const auto& f : files)
            flags.push_back ((bool) fileRecord (root, f)["cached"]);
        return flags;
    };
    const std::vector<fs::path> files { copy, shell, bundle };

    auto first = scan();
    EXPECT_EQ (cachedFlags (first, files), (std::vector<bool> { false, false, false }));
    EXPECT_EQ ((int) first["summary"]["types"], 5);
    EXPECT_TRUE (fs::exists (cache));
    EXPECT_EQ (home.workerLogs().size(), 3u);

    auto second = scan();
    EXPECT_EQ (cachedFlags (second, files), (std::vector<bool> { true, true, true }));
    EXPECT_EQ (home.workerLogs().size(), 3u) << "unchanged files were described again";
    // The cached records are the described ones.
    ASSERT_EQ (pluginsOf (second, shell).size(), 3u);
    EXPECT_EQ (pluginsOf (second, shell)[2]["descriptionXml"].toString(), pluginsOf (first, shell)[2]["descriptionXml"].toString());
    EXPECT_TRUE ((bool) pluginsOf (second, shell)[0]["cached"]);

    // A new modification time on the copy; a grown file whose time is put
    // back inside the bundle.
    fs::last_write_time (copy, fs::last_write_time (copy) + std::chrono::seconds (5));
    const auto innerTime = fs::last_write_time (inner);
    {
        std::ofstream grow (inner, std::ios::binary | std::ios::app);
        grow << '\0';
    }
    fs::last_write_time (inner, innerTime);

    auto third = scan();
    EXPECT_EQ (cachedFlags (third, files), (std::vector<bool> { false, true, false }));
    EXPECT_EQ (home.workerLogs().size(), 5u);
    EXPECT_EQ (pluginsOf (third, bundle).size(), 1u);

    auto forced = scan ({ "--rescan" });
    EXPECT_EQ (cachedFlags (forced, files), (std::vector<bool> { false, false, false }));
    EXPECT_EQ (home.workerLogs().size(), 8u);

    // Not a cache any more: said so, then rebuilt.
    writeText (cache, "{ this is not JSON");
    const auto damaged = runTool (home, { "scan", "--json", "--keep-logs", "--cache", cache.string(), dir.string() });
    EXPECT_EQ (damaged.code(), 0) << damaged.all();
    EXPECT_NE (damaged.err.find ("ignoring the cache"), std::string::npos) << damaged.all();
    EXPECT_EQ (home.workerLogs().size(), 11u);
    auto rebuilt = scan();
    EXPECT_EQ (cachedFlags (rebuilt, files), (std::vector<bool> { true, true, true }));

    // The default location follows XDG_CACHE_HOME (set to HOME/.cache here).
    const auto byDefault = runTool (home, { "scan", "--json", copy.string() });
    EXPECT_EQ (byDefault.code(), 0) << byDefault.all();
    EXPECT_TRUE (fs::exists (home.path() / ".cache" / "Tessivar" / "sbx-scan-cache.json"));
}

// Without paths: the standard folders below HOME, and VST_PATH / VST3_PATH /
// LV2_PATH. An LV2 bundle is one plugin file, never entered.
TEST (ScanTool, DefaultFoldersIncludeHomeAndPathVariables)
{
    PrivateHome home ("cli-default");
    ASSERT_TRUE (fs::is_directory ("/usr/lib/lv2/Kars.lv2")) << "scripts/setup.sh installs dpf-plugins-lv2";
    const auto inLv2 = linkInto (home.path() / ".lv2", "/usr/lib/lv2/Kars.lv2", "Kars.lv2");
    const auto inLv2Path = home.path() / "extra-lv2" / "MaBitcrush.lv2";
    fs::create_directories (inLv2Path.parent_path());
    fs::copy ("/usr/lib/lv2/MaBitcrush.lv2", inLv2Path, fs::copy_options::recursive);
    const auto inVst3 = linkInto (home.path() / ".vst3", vst3Bundle(), "TesTestPlugin.vst3");
    const auto inLxvst = linkInto (home.path() / ".lxvst", vst2Plugin(), "Home.so");
    const auto inVstPath = linkInto (home.path() / "extra-vst", shellPlugin(), "FromVstPath.so");
    const auto inVst3Path = home.path() / "extra-vst3" / "TesTestPlugin.vst3";
    fs::create_directories (inVst3Path.parent_path());
    fs::copy (vst3Bundle(), inVst3Path, fs::copy_options::recursive);
    // The same file twice (two links to one plugin) is scanned once.
    const auto twice = linkInto (home.path() / "extra-vst", vst2Plugin(), "Again.so");

    // The default folders hold Debian's plugins too.
    const auto run = runTool (home, { "scan", "--json", "--no-cache" },
                              withoutLeakChecks ({ { "VST_PATH", (home.path() / "missing").string() + ":" + (home.path() / "extra-vst").string() },
                                                   { "VST3_PATH", (home.path() / "extra-vst3").string() },
                                                   { "LV2_PATH", (home.path() / "extra-lv2").string() } }));
    EXPECT_TRUE (run.code() == 0 || run.code() == 1) << run.all(); // a system plugin may fail; ours must not
    const auto root = parseJson (run.out);
    for (const auto& f : { inVst3, inLxvst, inVstPath, inVst3Path, inLv2, inLv2Path })
    {
        SCOPED_TRACE (f.string());
        EXPECT_EQ (fileRecord (root, f)["status"].toString(), "ok");
    }
    EXPECT_EQ (pluginsOf (root, inVstPath).size(), 3u);
    for (const auto& [bundle, uri] : { std::pair { inLv2, "http://distrho.sf.net/plugins/Kars" },
                                       std::pair { inLv2Path, "http://distrho.sf.net/plugins/MaBitcrush" } })
    {
        const auto plugins = pluginsOf (root, bundle);
        ASSERT_EQ (plugins.size(), 1u) << bundle;
        EXPECT_EQ (plugins[0]["format"].toString(), "LV2");
        EXPECT_TRUE (plugins[0]["descriptionXml"].toString().contains (juce::String ("file=\"") + uri + "\""));
        EXPECT_TRUE (fileRecord (root, bundle / (bundle.stem().string() + "_dsp.so")).isVoid()) << "entered " << bundle;
    }
    EXPECT_TRUE (fileRecord (root, twice).isVoid()) << "scanned twice: " << twice;
    EXPECT_TRUE (run.err.find ("missing") == std::string::npos) << "a default folder that does not exist is not a problem";
}
} // namespace tes::e2e::cli

namespace tes::e2e::cli
{
// Workers that described their file leave no logs behind; the crashed one's
// log stays and the report names it. --keep-logs keeps them all.
TEST (ScanTool, RemovesTheLogsOfCleanWorkersKeepsAFailuresLog)
{
    PrivateHome home ("cli-scan-logs");
    const auto dir = home.path() / "plugins";
    linkInto (dir, vst2Plugin(), "Good.so");
    linkInto (dir, vst3Bundle(), "TesTestPlugin.vst3");
    const auto crashing = linkInto (dir, crashingPlugin(), "Crashing.so");
    const auto logs = home.path() / ".config" / "Tessivar" / "Logs";
    const auto named = [&] (const char* prefix) {
        std::vector<fs::path> found;
        for (const auto& f : filesIn (logs))
            if (f.filename().string().rfind (prefix, 0) == 0)
                found.push_back (f);
        return found;
    };

    const auto run = runTool (home, { "scan", "--json", "--no-cache", dir.string() });
    EXPECT_EQ (run.code(), 1) << run.all();
    const auto root = parseJson (run.out);
    const auto kept = fileRecord (root, crashing)["log"].toString().toStdString();
    EXPECT_EQ (named ("PluginHost_"), std::vector<fs::path> { kept }) << run.all();
    EXPECT_EQ (named ("Tessivar_").size(), 1u) << "the crashed worker's application log only";
    EXPECT_TRUE (fileRecord (root, dir / "Good.so")["log"].toString().isEmpty());

    const auto keeping = runTool (home, { "scan", "--no-cache", "--keep-logs", dir.string() });
    EXPECT_EQ (keeping.code(), 1) << keeping.all();
    EXPECT_EQ (named ("PluginHost_").size(), 1u + 3u);
    EXPECT_NE (keeping.out.find ("the worker's log: "), std::string::npos) << keeping.all();
}
} // namespace tes::e2e::cli
