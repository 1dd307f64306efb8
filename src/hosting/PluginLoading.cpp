#include "worker/PluginWorker.h"

#include "diagnostics/CrashHandler.h"
#include "editor/DiagSwitches.h"
#include "hosting/HostileInput.h"
#include "hosting/Lv2Bundles.h"
#include "hosting/Lv2Resources.h"
#include "hosting/PluginLoadLock.h"
#include "hosting/ShellAwareVst2Format.h"
#include "presets/PluginPresets.h"
#include "protocol/ToCoordinator.h"

#include <chrono>
#include <thread>

namespace
{
juce::String crashContextOf (const juce::PluginDescription& d)
{
    return d.name + " | " + d.manufacturerName + " | " + d.pluginFormatName;
}

double millisecondsSince (std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
}

// The cached description when it parses and names exactly this file (or,
// for an LV2 bundle, one of the plugin URIs the bundle declares).
std::unique_ptr<juce::PluginDescription> cachedDescription (PluginWorker& worker, const juce::String& path,
                                                            const juce::String& xmlText,
                                                            const juce::StringArray& alsoNamed = {})
{
    if (xmlText.isEmpty())
        return nullptr;

    // JUCE's parser recurses once per level: a deep enough text overflows
    // the stack.
    if (! tes::sbx::xmlNestingWithin (xmlText, tes::sbx::kMaxDescriptionDepth))
    {
        worker.wlog ("  -> cached description ignored (parse/mismatch) - scanning the file");
        return nullptr;
    }

    auto xml = juce::parseXML (xmlText);
    if (xml == nullptr)
        return nullptr; // not XML at all: dropped without a word

    auto description = std::make_unique<juce::PluginDescription>();
    if (! description->loadFromXml (*xml)
        || (description->fileOrIdentifier != path && ! alsoNamed.contains (description->fileOrIdentifier)))
    {
        worker.wlog ("  -> cached description ignored (parse/mismatch) - scanning the file");
        return nullptr;
    }

    return description;
}

// A plugin that throws while a format describes it must not take the worker
// down: the coordinator is still owed its result. What was found before the
// throw stays.
void findTypesGuarded (PluginWorker& worker, juce::AudioPluginFormat& format, const juce::String& path,
                       juce::OwnedArray<juce::PluginDescription>& found)
{
    try
    {
        format.findAllTypesForFile (found, path);
    }
    catch (const std::exception& e)
    {
        worker.wlog ("  -> plugin THREW while " + format.getName() + " described it: " + juce::String (e.what()));
    }
    catch (...)
    {
        worker.wlog ("  -> plugin THREW (non-std) while " + format.getName() + " described it");
    }
}
juce::AudioPluginFormat* lv2FormatIn (juce::AudioPluginFormatManager& formats)
{
    for (auto* format : formats.getFormats())
        if (format->getName() == "LV2")
            return format;
    return nullptr;
}

// What a LoadPlugin or ScanPlugin path names when it is LV2: an LV2 bundle
// folder or a plugin URI, the URIs it stands for, and the bundle folder that
// keys the lifecycle lock, the crash context and the log lines (the URI
// itself when no search folder declares it). Refused, with the reason, when
// lilv would have to read a Turtle file that would overflow its stack.
struct Lv2Target
{
    bool isLv2 = false;
    juce::String key;
    juce::StringArray uris;
    juce::String refused;
    juce::AudioPluginFormat* format = nullptr;
};

// JUCE's LV2 host reads every manifest of the standard folders and writes
// bundles of its own into the temporary folder when it is made (a worker
// that ends without its destructor leaves those behind): it is made for the
// first LV2 path, not for every worker.
Lv2Target lv2TargetOf (juce::AudioPluginFormatManager& formats, const juce::String& path)
{
    Lv2Target target;
    const bool bundle = tes::lv2::isBundleFolder (path);
    if (! bundle && (juce::File::isAbsolutePath (path) || ! tes::lv2::looksLikeUri (path)))
        return target;

    target.isLv2 = true;
    target.key = bundle ? juce::File (path.trimCharactersAtEnd ("/")).getFullPathName() : path;
    target.format = lv2FormatIn (formats);

    if (bundle)
        target.refused = tes::lv2::damagedManifest (target.key);
    // A URI is looked for in every search folder; the format reads the
    // standard ones when it is made.
    if (target.refused.isEmpty() && (! bundle || target.format == nullptr))
        target.refused = tes::lv2::damagedManifestIn (tes::lv2::searchFolders());
    if (target.refused.isNotEmpty())
        return target;

    if (target.format == nullptr)
    {
        // Its specifications go to a folder of this worker's, which the next
        // worker removes should this one be killed or crash.
        if (const auto folder = tes::lv2::prepareResourceFolder(); folder != juce::File())
            juce::lv2HostResourceParent = folder;
        formats.addFormat (new juce::LV2PluginFormat());
        target.format = lv2FormatIn (formats);
    }

    if (bundle)
    {
        target.uris = tes::lv2::pluginUrisInBundle (target.key);
    }
    else
    {
        target.uris.add (path);
        target.key = tes::lv2::bundleFolderOfUri (path);
        if (target.key.isEmpty())
            target.key = path;
    }
    return target;
}

// Before lilv reads what describes these plugins.
bool lv2DataReadable (Lv2Target& target, const juce::StringArray& uris)
{
    if (target.refused.isEmpty() && juce::File::isAbsolutePath (target.key))
        target.refused = tes::lv2::damagedPluginData (target.key, uris);
    return target.refused.isEmpty();
}

// JUCE's LV2 host knows the bundles of the standard folders from its start;
// a bundle elsewhere (LV2_PATH, a folder of its own) is made known first,
// with the other bundles of its folder. A load describes only the plugin it
// takes (the bundle's first).
void describeLv2 (PluginWorker& worker, Lv2Target& target, juce::OwnedArray<juce::PluginDescription>& found,
                  bool firstOnly)
{
    if (target.uris.isEmpty() || target.refused.isNotEmpty())
        return;
    if (firstOnly)
        target.uris = juce::StringArray (target.uris[0]);
    if (! lv2DataReadable (target, target.uris))
        return;

    juce::OwnedArray<juce::PluginDescription> probe;
    findTypesGuarded (worker, *target.format, target.uris[0], probe);
    if (probe.isEmpty() && juce::File::isAbsolutePath (target.key))
    {
        const auto folder = juce::File (target.key).getParentDirectory().getFullPathName();
        target.refused = tes::lv2::damagedManifestIn ({ folder });
        if (target.refused.isNotEmpty())
            return;
        target.format->searchPathsForPlugins (juce::FileSearchPath (folder), false, false);
    }

    for (const auto& uri : target.uris)
        findTypesGuarded (worker, *target.format, uri, found);
}
} // namespace

void PluginWorker::addPluginFormats()
{
    formatManager.addFormat (new juce::VST3PluginFormat());

    auto* vst2 = new ShellAwareVst2Format();
    vst2->shellCallback = [this] (const juce::String& name)
    {
        send (tes::sbx::encodeScanningShellPlugin (name));
    };
    formatManager.addFormat (vst2);
    // JUCE's LV2 format joins at the first LV2 path (lv2TargetOf).
}

void PluginWorker::loadPluginStep (const juce::String& path, const juce::String& descriptionXml)
{
    // An editor must never outlive the instance it belongs to.
    if (editorWindow != nullptr)
        closeEditor();
    paramStream.reset();
    statePoll.reset();
    editorCapture.reset();

    wlog ("loadPlugin: " + path);
    const auto t0 = std::chrono::steady_clock::now();

    setCrashContext (path);
    auto lv2Target = lv2TargetOf (formatManager, path);
    const auto key = lv2Target.isLv2 ? lv2Target.key : path;
    if (lv2Target.isLv2 && key != path)
        wlog ("  -> LV2 plugin of the bundle " + key);
    pluginPath = key;

    // Until the candidate is loaded, a crash is its doing: only its file is
    // known before it is described.
    setCrashContext (key);

    tes::sbx::PluginLoadLock lifecycle (key);
    if (auto line = lifecycle.report ("load"); line.isNotEmpty())
        wlog (line);

    juce::OwnedArray<juce::PluginDescription> candidates;
    bool fromCache = false;

    if (auto cached = cachedDescription (*this, path, descriptionXml, lv2Target.uris))
    {
        candidates.add (cached.release());
        fromCache = true;
        wlog ("  -> description from the coordinator's scan cache (no describe-by-instantiating)");
    }
    else if (lv2Target.isLv2)
    {
        describeLv2 (*this, lv2Target, candidates, true);
    }
    else
    {
        for (auto* format : formatManager.getFormats())
        {
            if (! format->fileMightContainThisPluginType (path))
                continue;
            findTypesGuarded (*this, *format, path, candidates);
            if (! candidates.isEmpty())
                break;
        }
    }

    // A cached description was taken without lilv reading the plugin's files.
    if (lv2Target.isLv2 && fromCache)
        lv2DataReadable (lv2Target, juce::StringArray (candidates.getFirst()->fileOrIdentifier));

    if (lv2Target.refused.isNotEmpty())
    {
        wlog ("  -> LV2 bundle refused: " + lv2Target.refused);
        restoreHeldCrashContext();
        send (tes::sbx::encodeLoadResult (false, {}, "LV2 bundle refused: " + lv2Target.refused));
        return;
    }

    if (candidates.isEmpty())
    {
        wlog ("  -> no plugin types in file");
        restoreHeldCrashContext();
        send (tes::sbx::encodeLoadResult (false, {}, "no plugin found in: " + path));
        return;
    }

    const auto& chosen = *candidates.getFirst();
    wlog ("  -> found '" + chosen.name + "', instantiating...");
    setCrashContext (crashContextOf (chosen));

    if (plugin != nullptr)
        tes::pluginPresets::forgetShown (plugin.get());

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> created;
    try
    {
        // Finds the format for the description and creates the instance from it.
        created = formatManager.createPluginInstance (chosen, 44100.0, 512, error);
    }
    catch (const std::exception& e)
    {
        // A throwing constructor is a failed creation, not the worker's end.
        created.reset();
        error = "plugin THREW while being created: " + juce::String (e.what());
    }
    catch (...)
    {
        created.reset();
        error = "plugin THREW (non-std) while being created";
    }

    // The old instance's editor must not outlive it.
    if (plugin != nullptr)
        destroyEditorAndCompanions();

    replacePlugin (std::move (created));
    heldPluginPath = plugin != nullptr ? key : juce::String();

    wlog ("  -> createPluginInstance took " + juce::String (millisecondsSince (t0)) + " ms");

    if (plugin == nullptr)
    {
        // The previous instance went with the failed creation.
        holdCrashContext ({});
        wlog ("  -> createPluginInstance FAILED: " + error);
        send (tes::sbx::encodeLoadResult (false, {}, error.isNotEmpty() ? error : juce::String ("createPluginInstance failed")));
        return;
    }

    if (tes::diagOff ("hooks"))
        wlog ("[Diag] the user32 replay hooks OFF (TES_DIAG_OFF)");

    juce::PluginDescription loaded;
    plugin->fillInPluginDescription (loaded);
    holdCrashContext (crashContextOf (loaded));

    loadedWithEditor = plugin->hasEditor();
    wlog ("  -> loaded '" + plugin->getName() + "' ins=" + juce::String (plugin->getTotalNumInputChannels())
          + " outs=" + juce::String (plugin->getTotalNumOutputChannels())
          + " hasEditor=" + (loadedWithEditor ? "yes" : "no")
          + " acceptsMidi=" + (plugin->acceptsMidi() ? "yes" : "no"));

    createParamStream();

    send (tes::sbx::encodeLoadResult (true, plugin->getName(), {}));
}

void PluginWorker::scanPluginStep (const juce::String& path)
{
    wlog ("scan: " + path);

    setCrashContext (path);
    auto lv2Target = lv2TargetOf (formatManager, path);
    const auto key = lv2Target.isLv2 ? lv2Target.key : path;
    if (lv2Target.isLv2 && key != path)
        wlog ("  -> LV2 plugin of the bundle " + key);

    // A crash while the file is described is its doing, not the held plugin's.
    setCrashContext (key);

    tes::sbx::PluginLoadLock lifecycle (key);
    if (auto line = lifecycle.report ("scan"); line.isNotEmpty())
        wlog (line);

    juce::StringArray texts;
    if (lv2Target.isLv2)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        describeLv2 (*this, lv2Target, found, false);
        if (lv2Target.refused.isNotEmpty())
            wlog ("  -> LV2 bundle refused: " + lv2Target.refused);
        for (auto* description : found)
            if (auto xml = description->createXml())
                texts.add (xml->toString());
    }
    else for (auto* format : formatManager.getFormats())
    {
        if (! format->fileMightContainThisPluginType (path))
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        findTypesGuarded (*this, *format, path, found);

        for (auto* description : found)
            if (auto xml = description->createXml())
                texts.add (xml->toString());
    }

    wlog ("scan: " + path + " -> " + juce::String (texts.size()) + " type(s)");
    restoreHeldCrashContext();

    send (tes::sbx::encodeScanResult (texts));
}

bool PluginWorker::scanNeedsOwnThread (const juce::String& path)
{
    for (auto* format : formatManager.getFormats())
    {
        if (! format->fileMightContainThisPluginType (path))
            continue;

        juce::PluginDescription probe;
        probe.fileOrIdentifier = path;
        probe.pluginFormatName = format->getName();
        if (format->requiresUnblockedMessageThreadDuringCreation (probe))
            return true;
    }
    return false;
}

void PluginWorker::unloadPluginAtTeardown()
{
    if (plugin == nullptr)
        return;

    tes::sbx::PluginLoadLock lifecycle (heldPluginPath);
    if (auto line = lifecycle.report ("unload"); line.isNotEmpty())
        wlog (line);

    tes::pluginPresets::forgetShown (plugin.get());
    replacePlugin (nullptr);
}

void PluginWorker::replacePlugin (std::unique_ptr<juce::AudioPluginInstance> next)
{
    const std::lock_guard<std::mutex> lock (audioLock);
    pluginPrepared = false;
    {
        // Values set for the old instance say nothing about the new one's
        // echoes; a SetParameter still on the old one records nothing now.
        const std::lock_guard<std::mutex> guard (hostSetValuesLock);
        livePlugin.store (next.get());
        hostSetValues.clear();
    }
    auto previous = std::exchange (plugin, std::move (next));

    // A SetParameter or GetParameter that took the old pointer just before
    // the store finishes first; it never waits for this thread.
    while (livePluginUsers.load() != 0)
        std::this_thread::yield();

    // An editor still alive here was forgotten with a lost X display (it is
    // never closed): the instance it refers to is kept with it, never destroyed.
    if (previous != nullptr && previous->getActiveEditor() != nullptr)
    {
        static auto* keptWithForgottenEditors = new std::vector<juce::AudioPluginInstance*>();
        keptWithForgottenEditors->push_back (previous.release());
    }
    previous.reset();
}

void PluginWorker::setCrashContext (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (crashContextLock);
    CrashHandler::setContext (text.toRawUTF8());
}

void PluginWorker::holdCrashContext (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (crashContextLock);
    heldPluginContext = text;
    CrashHandler::setContext (text.toRawUTF8());
}

void PluginWorker::restoreHeldCrashContext()
{
    const std::lock_guard<std::mutex> guard (crashContextLock);
    CrashHandler::setContext (heldPluginContext.toRawUTF8());
}

void PluginWorker::createParamStream()
{
    paramStream = std::make_unique<ParamStream> (*this, *plugin);
}
