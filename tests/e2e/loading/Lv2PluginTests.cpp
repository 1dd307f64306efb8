// LV2 plugins from Debian's dpf-plugins-lv2 and lsp-plugins-lv2 packages
// (scripts/setup.sh installs them) through the real worker: a bundle folder
// or a plugin URI is scanned and loaded, keyed by its bundle folder, then run
// with audio and MIDI, its state moved and a parameter set.

#include "e2e/loading/LoadingSupport.h"
#include "hosting/Lv2Bundles.h"
#include "soak/ProcStatus.h"

#include <fstream>

#include <sys/stat.h>

#include <initializer_list>
#include <set>

#include <signal.h>

namespace tes::e2e::loading
{
namespace
{
const juce::String kMVerbBundle = "/usr/lib/lv2/MVerb.lv2";
const juce::String kMVerbUri = "http://distrho.sf.net/plugins/MVerb";
const juce::String kKarsBundle = "/usr/lib/lv2/Kars.lv2";
const juce::String kLspBundle = "/usr/lib/lv2/lsp-plugins.lv2";
const juce::String kLspLimiterUri = "http://lsp-plug.in/plugins/lv2/limiter_stereo";

bool packaged (const juce::String& bundle)
{
    const bool there = juce::File (bundle).isDirectory();
    EXPECT_TRUE (there) << bundle << " is missing (scripts/setup.sh installs dpf-plugins-lv2 and lsp-plugins-lv2)";
    return there;
}

// A worker for tests of the packaged `bundles`, or none when one is missing.
std::unique_ptr<WorkerProcess> workerFor (const PrivateHome& home, std::initializer_list<juce::String> bundles)
{
    for (const auto& bundle : bundles)
        if (! packaged (bundle))
            return nullptr;
    return startLoadingWorker (home);
}

std::unique_ptr<juce::PluginDescription> descriptionOf (const juce::String& text)
{
    auto xml = juce::parseXML (text);
    if (xml == nullptr)
        return nullptr;
    auto d = std::make_unique<juce::PluginDescription>();
    return d->loadFromXml (*xml) ? std::move (d) : nullptr;
}

std::optional<StateMessage> getState (WorkerProcess& w)
{
    if (! w.send (encodeGetState()))
        return std::nullopt;
    auto m = w.waitFor (MsgType::State, kReplyTimeoutMs);
    return m ? decodeState (m->data) : std::nullopt;
}

TEST (Lv2Scan, BundleGivesOneDescriptionPerPluginAndAUriItsOwn)
{
    PrivateHome home;
    auto w = workerFor (home, { kLspBundle, kMVerbBundle });
    ASSERT_TRUE (w);

    // LSP's bundle declares every LSP plugin.
    const auto declared = tes::lv2::pluginUrisInBundle (kLspBundle);
    ASSERT_GT (declared.size(), 50);
    const auto lsp = scan (*w, kLspBundle);
    const auto texts = scanTextsOf (lsp);
    ASSERT_EQ ((int) texts.size(), declared.size());
    juce::StringArray described;
    for (const auto& text : texts)
    {
        const auto d = descriptionOf (text);
        ASSERT_TRUE (d) << text;
        EXPECT_EQ (d->pluginFormatName, "LV2");
        EXPECT_TRUE (d->fileOrIdentifier.startsWith ("http://lsp-plug.in/plugins/lv2/")) << d->fileOrIdentifier;
        EXPECT_NE (d->uniqueId, 0);
        described.add (d->fileOrIdentifier);
    }
    described.sort (false);
    EXPECT_EQ (described, declared);
    EXPECT_TRUE (lsp.logged ("scan: " + kLspBundle + " -> " + juce::String (declared.size()) + " type(s)"));

    // A one-plugin bundle, with and without a trailing slash, and the URI it
    // declares: the same description, the URI's scan keyed by the bundle.
    struct Case { juce::String path; bool namesBundle; };
    for (const auto& c : { Case { kMVerbBundle, false }, Case { kMVerbBundle + "/", true }, Case { kMVerbUri, true } })
    {
        SCOPED_TRACE (c.path);
        const auto reply = scan (*w, c.path);
        const auto one = scanTextsOf (reply);
        ASSERT_EQ (one.size(), 1u);
        const auto d = descriptionOf (one[0]);
        ASSERT_TRUE (d);
        EXPECT_EQ (d->fileOrIdentifier, kMVerbUri);
        EXPECT_EQ (d->name, "MVerb");
        EXPECT_EQ (d->pluginFormatName, "LV2");
        EXPECT_EQ (reply.logged ("  -> LV2 plugin of the bundle " + kMVerbBundle), c.namesBundle);
    }

    // A URI no bundle declares, and a folder that is no bundle: nothing.
    EXPECT_TRUE (scanDescriptions (*w, "http://example.invalid/no-such-plugin").empty());
    const auto empty = home.path() / "Empty.lv2";
    std::filesystem::create_directories (empty);
    EXPECT_TRUE (scanDescriptions (*w, juce::String (empty.string())).empty());
}

TEST (Lv2Load, ByBundleByUriAndFromTheCachedDescriptionThenRuns)
{
    PrivateHome home;
    auto w = workerFor (home, { kMVerbBundle });
    ASSERT_TRUE (w);
    const auto texts = scanDescriptions (*w, kMVerbBundle);
    ASSERT_EQ (texts.size(), 1u);

    struct Case { const char* name; juce::String path; std::optional<juce::String> description; };
    const Case cases[] = { { "bundle", kMVerbBundle, std::nullopt },
                           { "URI", kMVerbUri, std::nullopt },
                           { "bundle with the cached description", kMVerbBundle, texts[0] },
                           { "URI with the cached description", kMVerbUri, texts[0] } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reply = load (*w, c.path, c.description);
        const auto result = loadResultOf (reply);
        EXPECT_TRUE (result.ok) << result.error;
        EXPECT_EQ (result.pluginName, "MVerb");
        EXPECT_EQ (reply.logged ("  -> description from the coordinator's scan cache (no describe-by-instantiating)"),
                   c.description.has_value());
        EXPECT_TRUE (reply.logged ("  -> loaded 'MVerb' ins=2 outs=2 hasEditor=yes acceptsMidi=no"));
    }

    // Another plugin's cached description is not taken for this bundle.
    const auto foreign = withAttribute (texts[0], "file", "http://distrho.sf.net/plugins/Kars");
    EXPECT_TRUE (load (*w, kMVerbBundle, foreign).loggedContaining ("cached description ignored"));

    const auto prepared = prepare (*w);
    ASSERT_TRUE (prepared && prepared->ok);
    EXPECT_EQ (prepared->totalInputChannels, 2);
    EXPECT_EQ (prepared->totalOutputChannels, 2);
    EXPECT_GT (outputPeak (*w, 500, false), 1.0e-3f);
}

TEST (Lv2Load, ByUriWaitsForTheLockOfItsBundle)
{
    PrivateHome home;
    auto w = workerFor (home, { kMVerbBundle });
    ASSERT_TRUE (w);

    HeldLifecycleLock held (home, kMVerbBundle);
    ASSERT_TRUE (held.isHeld());
    std::thread releaser ([&] { std::this_thread::sleep_for (std::chrono::milliseconds (400)); held.release(); });
    const auto reply = load (*w, kMVerbUri);
    releaser.join();
    EXPECT_TRUE (loadResultOf (reply).ok);
    EXPECT_GE (waitedMs (reply.firstLogStartingWith ("load: waited "), "load"), 200.0);
}

TEST (Lv2Load, InstrumentPlaysTheNoteItIsSent)
{
    PrivateHome home;
    auto w = workerFor (home, { kKarsBundle });
    ASSERT_TRUE (w);
    const auto result = loadResultOf (load (*w, kKarsBundle));
    ASSERT_TRUE (result.ok) << result.error;
    const auto prepared = prepare (*w);
    ASSERT_TRUE (prepared && prepared->ok);
    EXPECT_EQ (prepared->totalInputChannels, 0);
    EXPECT_GT (outputPeak (*w, 8, true), 1.0e-3f);
}

// GetParameter's answer for that index (the plugin's own streamed values
// share its message type).
std::optional<float> parameterValue (WorkerProcess& w, int index)
{
    if (! w.send (encodeGetParameter (index)))
        return std::nullopt;
    auto m = w.waitFor (MsgType::ParameterValue, kReplyTimeoutMs, [index] (const auto& c)
    {
        const auto v = decodeParameterValue (c.data);
        return v && v->index == index;
    });
    if (! m)
        return std::nullopt;
    const auto v = decodeParameterValue (m->data);
    return v ? std::optional<float> (v->value) : std::nullopt;
}

TEST (Lv2State, RoundTripIsByteExactAndAParameterChangeSticks)
{
    PrivateHome home;
    auto w = workerFor (home, { kMVerbBundle });
    ASSERT_TRUE (w);
    ASSERT_TRUE (loadResultOf (load (*w, kMVerbBundle)).ok);
    ASSERT_TRUE (prepare (*w).value_or (PrepareResult {}).ok);
    ASSERT_GT (parameterCount (*w), 1);

    // A parameter moved away from its default reads back as set.
    ASSERT_TRUE (w->send (encodeSetParameter (1, 0.25f)));
    EXPECT_NEAR (parameterValue (*w, 1).value_or (-1.0f), 0.25f, 1.0e-4f);
    EXPECT_GT (outputPeak (*w, 1, false), 0.0f);

    const auto saved = getState (*w);
    ASSERT_TRUE (saved && saved->wellFormed);
    ASSERT_GT (saved->state.getSize(), 0u);

    // A fresh instance differs, and takes the saved state back byte for byte,
    // sealed and plain.
    for (const bool sealed : { true, false })
    {
        SCOPED_TRACE (sealed ? "sealed" : "plain");
        ASSERT_TRUE (loadResultOf (load (*w, kMVerbUri)).ok);
        const auto fresh = getState (*w);
        ASSERT_TRUE (fresh);
        EXPECT_NE (fresh->state, saved->state);
        ASSERT_TRUE (w->send (encodeSetState (saved->state, sealed)));
        auto r = w->waitFor (MsgType::SetStateResult, kReplyTimeoutMs);
        ASSERT_TRUE (r);
        EXPECT_TRUE (decodeSetStateResult (r->data).value_or (SetStateResult {}).ok);
        const auto restored = getState (*w);
        ASSERT_TRUE (restored && restored->wellFormed);
        EXPECT_EQ (restored->state, saved->state);
    }

    // A state nested deeper than the Turtle reader's stack can take is
    // refused before it reaches the plugin's host, which keeps its state;
    // also when an IRI or a string left open on a line before would have the
    // nesting hidden from a count that waits for its end (a lax reader may
    // give up on that line and read on).
    for (const std::string lead : { "", "<urn:tes:open\n", "<urn:tes:open >\n", "\"open\n", "'open\n" })
    {
        SCOPED_TRACE (lead);
        std::string deep = lead + "<urn:tes:s> <urn:tes:p> ";
        for (int i = 0; i < 100000; ++i)
            deep += "[ <urn:tes:p> ";
        deep += "1" + std::string (100000, ']') + " .\n";
        const auto firstLog = w->logCount();
        ASSERT_TRUE (w->send (encodeSetState (juce::MemoryBlock (deep.data(), deep.size()), true)));
        auto refused = w->waitFor (MsgType::SetStateResult, kReplyTimeoutMs);
        ASSERT_TRUE (refused);
        EXPECT_FALSE (decodeSetStateResult (refused->data).value_or (SetStateResult { true, 0 }).ok);
        EXPECT_TRUE (w->waitForLog ("setState REFUSED: " + juce::String ((int) deep.size())
                                    + " bytes - Turtle nested deeper than 200 levels - nothing restored", kReplyTimeoutMs, firstLog));
        const auto kept = getState (*w);
        ASSERT_TRUE (kept);
        EXPECT_EQ (kept->state, saved->state);
    }
}

// JUCE's LV2 host hands a set value to the plugin's control port at the next
// block; a state taken before any block (a DAW saving with its transport
// stopped) must hold it all the same.
TEST (Lv2State, AStateTakenRightAfterASetHoldsIt)
{
    PrivateHome home;
    auto w = workerFor (home, { kMVerbBundle });
    ASSERT_TRUE (w);
    ASSERT_TRUE (loadResultOf (load (*w, kMVerbBundle)).ok);
    ASSERT_TRUE (prepare (*w).value_or (PrepareResult {}).ok);
    const auto before = getState (*w);
    ASSERT_TRUE (before && before->wellFormed);
    ASSERT_TRUE (w->send (encodeSetParameter (1, 0.125f)));
    const auto saved = getState (*w);
    ASSERT_TRUE (saved && saved->wellFormed);
    EXPECT_NE (saved->state, before->state) << "the set is missing from the state";

    ASSERT_TRUE (loadResultOf (load (*w, kMVerbBundle)).ok);
    ASSERT_TRUE (w->send (encodeSetState (saved->state, true)));
    auto r = w->waitFor (MsgType::SetStateResult, kReplyTimeoutMs);
    ASSERT_TRUE (r && decodeSetStateResult (r->data).value_or (SetStateResult {}).ok);
    EXPECT_NEAR (parameterValue (*w, 1).value_or (-1.0f), 0.125f, 1.0e-4f);
}

// The LV2 specifications JUCE's LV2 host writes out go to a folder of the
// worker's own, never to the temporary folder; the folder of a worker that
// was killed is removed by the next one that hosts LV2, the folder of one
// still running is left alone.
TEST (Lv2Resources, AKilledWorkersSpecificationsAreRemovedByTheNext)
{
    PrivateHome home;
    const auto runtime = home.path() / "runtime";
    const auto tmp = home.path() / "tmp";
    fs::create_directories (tmp);
    fs::create_directories (runtime);
    fs::permissions (runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::map<juce::String, juce::String> env { { "XDG_RUNTIME_DIR", juce::String (runtime.string()) },
                                                     { "TMPDIR", juce::String (tmp.string()) } };
    const auto root = runtime / "Tessivar" / "lv2-resources";
    const auto folders = [&root]
    {
        std::set<std::string> names;
        if (fs::is_directory (root))
            for (const auto& e : fs::directory_iterator (root))
                names.insert (e.path().filename().string());
        return names;
    };
    const auto startsWith = [] (const std::string& s, pid_t pid) { return s.rfind (std::to_string (pid) + "-", 0) == 0; };

    ASSERT_TRUE (packaged (kMVerbBundle));
    auto first = startLoadingWorker (home, env);
    ASSERT_TRUE (first);
    ASSERT_TRUE (loadResultOf (load (*first, kMVerbBundle)).ok);
    auto seen = folders();
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_TRUE (startsWith (*seen.begin(), first->pid())) << *seen.begin();
    EXPECT_TRUE (fs::exists (root / *seen.begin() / "resources" / "core.lv2" / "manifest.ttl"));
    EXPECT_TRUE (fs::is_empty (tmp)) << "written to the temporary folder";

    auto second = startLoadingWorker (home, env);
    ASSERT_TRUE (second);
    ASSERT_TRUE (loadResultOf (load (*second, kMVerbBundle)).ok);
    EXPECT_EQ (folders().size(), 2u) << "a running worker's folder must stay";

    const auto killed = first->pid();
    ASSERT_EQ (::kill (killed, SIGKILL), 0);
    ASSERT_TRUE (first->waitForExit (kReplyTimeoutMs));
    auto third = startLoadingWorker (home, env);
    ASSERT_TRUE (third);
    ASSERT_TRUE (loadResultOf (load (*third, kMVerbBundle)).ok);
    seen = folders();
    EXPECT_EQ (seen.size(), 2u);
    for (const auto& name : seen)
        EXPECT_FALSE (startsWith (name, killed)) << "the killed worker's folder is still there";
    EXPECT_TRUE (fs::is_empty (tmp)) << "written to the temporary folder";
}

// MVerb's LV2 build ships five presets (its VST2 build has one program):
// they are its programs, in the order of their URIs (preset001 to 005).
TEST (Lv2Programs, MVerbsPresetsAreItsPrograms)
{
    PrivateHome home;
    auto w = workerFor (home, { kMVerbBundle });
    ASSERT_TRUE (w);
    ASSERT_TRUE (loadResultOf (load (*w, kMVerbBundle)).ok);
    const char* names[] = { "Halves", "Dark", "Cupboard", "Stadium", "Subtle" };
    for (int i = 0; i < 5; ++i)
    {
        const auto from = w->logCount();
        ASSERT_TRUE (w->send (encodeSetProgram (i)));
        EXPECT_TRUE (w->waitForLog ("program " + juce::String (i) + " \"" + names[i] + "\" loaded (the preset list)", kReplyTimeoutMs, from));
    }
}

TEST (Lv2Latency, LimiterAnnouncesItsLookAhead)
{
    PrivateHome home;
    auto w = workerFor (home, { kLspBundle });
    ASSERT_TRUE (w);
    ASSERT_TRUE (loadResultOf (load (*w, kLspLimiterUri)).ok);
    ASSERT_TRUE (prepare (*w).value_or (PrepareResult {}).ok);

    std::optional<int> announced;
    for (std::uint32_t seq = 1; seq <= 20 && ! announced; ++seq)
    {
        ASSERT_TRUE (w->send (encodeProcessBlock (seq, testBlock())));
        ASSERT_TRUE (w->waitFor (MsgType::ProcessResult, kReplyTimeoutMs));
        if (auto m = w->waitFor (MsgType::LatencyChanged, 50))
            announced = decodeLatencyChanged (m->data).value_or (LatencyChanged {}).latencySamples;
    }
    ASSERT_TRUE (announced);
    EXPECT_EQ (*announced, 220); // 5 ms at 44.1 kHz, as its VST2 build says
}
} // namespace
} // namespace tes::e2e::loading

namespace tes::e2e::loading
{
namespace
{
const std::string kLv2Prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                 "@prefix doap: <http://usefulinc.com/ns/doap#> .\n";

std::string nested (int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "[ <urn:tes:p> ";
    s += "1";
    for (int i = 0; i < depth; ++i)
        s += " ]";
    return s;
}

std::string manifestFor (const std::string& uri, const std::string& extra = {}, const std::string& seeAlso = "plugin.ttl",
                         const std::string& binary = "missing.so")
{
    return kLv2Prefixes + "<" + uri + "> a lv2:Plugin ; lv2:binary <" + binary + "> ; rdfs:seeAlso <" + seeAlso + ">" + extra + " .\n";
}

const std::string kPortOf = "<urn:tes:%> doap:name \"Damaged\" ; lv2:port [ a lv2:AudioPort , lv2:OutputPort ; "
                            "lv2:index 0 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n";

std::string pluginDataFor (const std::string& name)
{
    return kLv2Prefixes + juce::String (kPortOf).replace ("%", name).toStdString();
}

// Bundles made of the Turtle the worker is handed: each ends its own scan and
// load with a reason, and the worker goes on.
TEST (Lv2Bundles, DamagedTurtleEndsOnlyItsOwnScanAndLoad)
{
    if (! packaged (kMVerbBundle))
        return;
    struct Case
    {
        const char* name;
        std::string manifest, plugin;
        const char* pluginFile = "plugin.ttl"; // where `plugin` goes, from the bundle
        // The reason, "{b}" for the bundle, "{p}" for its parent; null: not refused.
        const char* refused = nullptr;
        std::size_t described = 0; // lilv describes a plugin from its Turtle alone
        const char* error = "no plugin found in: "; // then the path, when not refused
    };
    const Case cases[] = {
        { "deep manifest", manifestFor ("urn:tes:deep", " ; <urn:tes:p> " + nested (100000)), "", "plugin.ttl",
          "{b}/manifest.ttl nests deeper than 200 levels" },
        { "deep plugin file", manifestFor ("urn:tes:deepdata"), kLv2Prefixes + "<urn:tes:deepdata> <urn:tes:p> " + nested (100000) + " .\n",
          "plugin.ttl", "{b}/plugin.ttl nests deeper than 200 levels" },
        { "data outside the bundle", manifestFor ("urn:tes:outside", "", "../plugin.ttl"), pluginDataFor ("outside"), "../plugin.ttl",
          "{b}/manifest.ttl points outside its bundle: {p}/plugin.ttl" },
        { "deep data outside the bundle", manifestFor ("urn:tes:deepoutside", "", "../plugin.ttl"),
          kLv2Prefixes + "<urn:tes:deepoutside> <urn:tes:p> " + nested (100000) + " .\n", "../plugin.ttl",
          "{b}/manifest.ttl points outside its bundle: {p}/plugin.ttl" },
        { "binary of another bundle", manifestFor ("urn:tes:elsewhere", "", "plugin.ttl", "/usr/lib/lv2/MVerb.lv2/MVerb.so"),
          pluginDataFor ("elsewhere"), "plugin.ttl", "{b}/manifest.ttl points outside its bundle: /usr/lib/lv2/MVerb.lv2/MVerb.so" },
        { "binary above the bundle", manifestFor ("urn:tes:above", "", "plugin.ttl", "../above.so"), pluginDataFor ("above"), "plugin.ttl",
          "{b}/manifest.ttl points outside its bundle: {p}/above.so" },
        { "binary by http", manifestFor ("urn:tes:web", "", "plugin.ttl", "http://example.invalid/web.so"), pluginDataFor ("web"), "plugin.ttl",
          "{b}/manifest.ttl points outside its bundle: http://example.invalid/web.so" },
        { "not Turtle", std::string ("this is { not turtle \0\xff <<<", 27), "" },
        { "missing binary", manifestFor ("urn:tes:nobinary"), pluginDataFor ("nobinary"), "plugin.ttl", nullptr, 1,
          "Plugin was located, but could not be opened" },
        { "no manifest", "", "" },
    };

    PrivateHome home;
    auto w = startLoadingWorker (home);
    ASSERT_TRUE (w);
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each in a folder of its own: a bundle's neighbours are read with it.
        const auto bundle = home.path() / ("bundles" + std::to_string (++n)) / "Damaged.lv2";
        std::filesystem::create_directories (bundle);
        if (! c.manifest.empty())
            writeTextFile (bundle / "manifest.ttl", c.manifest);
        if (! c.plugin.empty())
            writeTextFile (bundle / c.pluginFile, c.plugin);
        const juce::String path (bundle.string());

        const auto scanned = scan (*w, path);
        EXPECT_EQ (scanTextsOf (scanned).size(), c.described);
        const auto loaded = loadResultOf (load (*w, path));
        EXPECT_FALSE (loaded.ok);
        if (c.refused != nullptr)
        {
            const auto reason = juce::String (c.refused).replace ("{b}", path).replace ("{p}", bundle.parent_path().string());
            EXPECT_TRUE (scanned.logged ("  -> LV2 bundle refused: " + reason)) << reason;
            EXPECT_EQ (loaded.error, "LV2 bundle refused: " + reason);
        }
        else
        {
            const juce::String error (c.error);
            EXPECT_EQ (loaded.error, error.endsWith (": ") ? error + path : error);
        }
    }
    // Still there, and still hosting.
    EXPECT_EQ (scanDescriptions (*w, kMVerbBundle).size(), 1u);

    // A damaged manifest in a folder every URI is looked for in refuses the
    // URI, and names the file.
    const auto home2 = home.path() / ".lv2" / "Deep.lv2";
    std::filesystem::create_directories (home2);
    writeTextFile (home2 / "manifest.ttl", manifestFor ("urn:tes:deep", " ; <urn:tes:p> " + nested (100000)));
    auto fresh = startLoadingWorker (home);
    ASSERT_TRUE (fresh);
    const auto byUri = loadResultOf (load (*fresh, kMVerbUri));
    EXPECT_FALSE (byUri.ok);
    EXPECT_EQ (byUri.error, juce::String ("LV2 bundle refused: " + (home2 / "manifest.ttl").string() + " nests deeper than 200 levels"));
}

// A file of `bytes` bytes of valid Turtle: one string literal, which lilv
// would hold in memory whole.
void writeHugeTurtle (const std::filesystem::path& file, const std::string& head, std::size_t bytes)
{
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    const std::string open = head + "<urn:tes:huge> <urn:tes:p> \"";
    out << open;
    const std::string chunk (1 << 20, 'x');
    for (std::size_t written = open.size(); written + 4 < bytes; written += chunk.size())
        out.write (chunk.data(), (std::streamsize) std::min (chunk.size(), bytes - 4 - written));
    out << "\" .\n";
}

// A manifest or a data file hundreds of MB long is refused unread: the
// worker's peak memory stays where it was.
TEST (Lv2Bundles, HugeTurtleIsRefusedUnread)
{
    if (! packaged (kMVerbBundle))
        return;
    constexpr std::size_t kHuge = 200u << 20;
    struct Case { const char* name; const char* hugeFile; };
    for (const auto& c : { Case { "huge manifest", "manifest.ttl" }, Case { "huge plugin file", "plugin.ttl" } })
    {
        SCOPED_TRACE (c.name);
        PrivateHome home;
        const auto bundle = home.path() / "bundles" / "Huge.lv2";
        std::filesystem::create_directories (bundle);
        writeTextFile (bundle / "manifest.ttl", manifestFor ("urn:tes:huge"));
        writeTextFile (bundle / "plugin.ttl", pluginDataFor ("huge"));
        writeHugeTurtle (bundle / c.hugeFile, kLv2Prefixes, kHuge);
        ASSERT_EQ (std::filesystem::file_size (bundle / c.hugeFile), kHuge);

        auto w = startLoadingWorker (home);
        ASSERT_TRUE (w);
        // JUCE's LV2 host is made first, so that only the huge bundle counts.
        ASSERT_EQ (scanDescriptions (*w, kMVerbBundle).size(), 1u);
        const auto before = tes::soak::peakResidentKiB (w->pid());
        ASSERT_TRUE (before);

        const juce::String path (bundle.string());
        const auto reason = juce::String ((bundle / c.hugeFile).string()) + " is larger than 16 MiB";
        const auto scanned = scan (*w, path);
        EXPECT_TRUE (scanTextsOf (scanned).empty());
        EXPECT_TRUE (scanned.logged ("  -> LV2 bundle refused: " + reason)) << reason;
        const auto loaded = loadResultOf (load (*w, path));
        EXPECT_FALSE (loaded.ok);
        EXPECT_EQ (loaded.error, "LV2 bundle refused: " + reason);

        const auto after = tes::soak::peakResidentKiB (w->pid());
        ASSERT_TRUE (after);
        EXPECT_LT (*after - *before, 32 * 1024) << "peak resident KiB " << *before << " -> " << *after;
        std::filesystem::remove (bundle / c.hugeFile);
    }
}

// Turtle files that are no files: a manifest linked to /dev/zero, which
// never ends, and a FIFO nobody writes, whose read never returns.
TEST (Lv2Bundles, ATurtleFileThatIsNoFileIsRefusedUnread)
{
    if (! packaged (kMVerbBundle))
        return;
    PrivateHome home;
    auto w = startLoadingWorker (home);
    ASSERT_TRUE (w);
    struct Case { const char* name; const char* file; bool fifo; };
    int n = 0;
    for (const auto& c : { Case { "manifest linked to /dev/zero", "manifest.ttl", false }, Case { "FIFO as the plugin's file", "plugin.ttl", true } })
    {
        SCOPED_TRACE (c.name);
        const auto bundle = home.path() / ("odd" + std::to_string (++n)) / "Odd.lv2";
        std::filesystem::create_directories (bundle);
        if (! c.fifo)
            std::filesystem::create_symlink ("/dev/zero", bundle / c.file);
        else
        {
            writeTextFile (bundle / "manifest.ttl", manifestFor ("urn:tes:odd"));
            ASSERT_EQ (::mkfifo ((bundle / c.file).c_str(), 0600), 0);
        }
        const juce::String path (bundle.string());
        const auto reason = juce::String ((bundle / c.file).string()) + " is not a regular file";
        const auto scanned = scan (*w, path);
        EXPECT_TRUE (scanTextsOf (scanned).empty());
        EXPECT_TRUE (scanned.logged ("  -> LV2 bundle refused: " + reason)) << reason;
        EXPECT_EQ (loadResultOf (load (*w, path)).error, "LV2 bundle refused: " + reason);
    }
    EXPECT_EQ (scanDescriptions (*w, kMVerbBundle).size(), 1u);
}
// An LV2 plugin is described from its Turtle alone: a binary that crashes as
// soon as an instance is made is never run by a scan. Its load then ends the
// worker alone, with a crash report that names the plugin.
TEST (Lv2Bundles, ABinaryThatCrashesWhenMadeEndsOnlyItsLoad)
{
    PrivateHome home;
    const auto bundle = privateLink (home, fixturesDir() + "/TesTestPlugin.lv2", "TesTestPlugin.lv2");
    auto w = startLoadingWorker (home, { { "TES_NO_MINIDUMP", "1" }, { "TPF_CRASH", "ctor" } });
    ASSERT_TRUE (w);

    const auto texts = scanDescriptions (*w, bundle);
    ASSERT_EQ (texts.size(), 1u);
    const auto d = descriptionOf (texts[0]);
    ASSERT_TRUE (d);
    EXPECT_EQ (d->fileOrIdentifier, "http://fixtures.tessivar.org/plugins/TesTestPlugin");
    EXPECT_EQ (d->manufacturerName, "Fixture Works");
    EXPECT_TRUE (w->isRunning());

    ASSERT_TRUE (w->send (encodeLoadPlugin (bundle)));
    ASSERT_TRUE (w->waitForExit (kReplyTimeoutMs)) << "the worker survived the crash";
    const auto reports = home.logFiles ("crash_worker_", ".txt");
    ASSERT_EQ (reports.size(), 1u) << "crash reports in " << home.logDir();
    const auto report = readFileBytes (reports[0]);
    EXPECT_NE (report.find ("\ncontext=TesTestPlugin | Fixture Works | LV2\n"), std::string::npos) << report;
}
} // namespace
} // namespace tes::e2e::loading
