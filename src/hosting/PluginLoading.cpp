#include "worker/PluginWorker.h"

#include "diagnostics/CrashHandler.h"
#include "editor/DiagSwitches.h"
#include "hosting/PluginLoadLock.h"
#include "hosting/ShellAwareVst2Format.h"
#include "presets/PresetsShown.h"
#include "protocol/MsgType.h"

#include <chrono>
#include <thread>

using tes::sbx::MsgType;

namespace
{
juce::MemoryBlock loadResult (bool ok, const juce::String& name, const juce::String& error)
{
    juce::MemoryOutputStream out;
    out.writeByte ((char) tes::sbx::toByte (MsgType::LoadResult));
    out.writeByte (ok ? 1 : 0);
    out.writeString (name);
    out.writeString (error);
    return out.getMemoryBlock();
}

double millisecondsSince (std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
}

// The cached description when it parses and names exactly this file.
std::unique_ptr<juce::PluginDescription> cachedDescription (PluginWorker& worker, const juce::String& path,
                                                            const juce::String& xmlText)
{
    if (xmlText.isEmpty())
        return nullptr;

    auto xml = juce::parseXML (xmlText);
    if (xml == nullptr)
        return nullptr; // not XML at all: dropped without a word

    auto description = std::make_unique<juce::PluginDescription>();
    if (! description->loadFromXml (*xml) || description->fileOrIdentifier != path)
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
} // namespace

void PluginWorker::addPluginFormats()
{
    formatManager.addFormat (new juce::VST3PluginFormat());

    auto* vst2 = new ShellAwareVst2Format();
    vst2->shellCallback = [this] (const juce::String& name)
    {
        juce::MemoryOutputStream out;
        out.writeByte ((char) tes::sbx::toByte (MsgType::ScanningShellPlugin));
        out.writeString (name.substring (0, 256));
        send (out.getMemoryBlock());
    };
    formatManager.addFormat (vst2);
}

void PluginWorker::loadPluginStep (const juce::String& path, const juce::String& descriptionXml)
{
    paramStream.reset();
    statePoll.reset();
    editorCapture.reset();

    wlog ("loadPlugin: " + path);
    const auto t0 = std::chrono::steady_clock::now();
    pluginPath = path;

    tes::sbx::PluginLoadLock lifecycle (path);
    if (auto line = lifecycle.report ("load"); line.isNotEmpty())
        wlog (line);

    juce::OwnedArray<juce::PluginDescription> candidates;

    if (auto cached = cachedDescription (*this, path, descriptionXml))
    {
        candidates.add (cached.release());
        wlog ("  -> description from the coordinator's scan cache (no describe-by-instantiating)");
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

    if (candidates.isEmpty())
    {
        wlog ("  -> no plugin types in file");
        send (loadResult (false, {}, "no plugin found in: " + path));
        return;
    }

    const auto& chosen = *candidates.getFirst();
    wlog ("  -> found '" + chosen.name + "', instantiating...");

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

    wlog ("  -> createPluginInstance took " + juce::String (millisecondsSince (t0)) + " ms");

    if (plugin == nullptr)
    {
        wlog ("  -> createPluginInstance FAILED: " + error);
        send (loadResult (false, {}, error.isNotEmpty() ? error : juce::String ("createPluginInstance failed")));
        return;
    }

    if (tes::diagOff ("hooks"))
        wlog ("[Diag] the user32 replay hooks OFF (TES_DIAG_OFF)");

    juce::PluginDescription loaded;
    plugin->fillInPluginDescription (loaded);
    const auto context = loaded.name + " | " + loaded.manufacturerName + " | " + loaded.pluginFormatName;
    CrashHandler::setContext (context.toRawUTF8());

    wlog ("  -> loaded '" + plugin->getName() + "' ins=" + juce::String (plugin->getTotalNumInputChannels())
          + " outs=" + juce::String (plugin->getTotalNumOutputChannels())
          + " hasEditor=" + (plugin->hasEditor() ? "yes" : "no")
          + " acceptsMidi=" + (plugin->acceptsMidi() ? "yes" : "no"));

    createParamStream();

    send (loadResult (true, plugin->getName(), {}));
}

void PluginWorker::scanPluginStep (const juce::String& path)
{
    wlog ("scan: " + path);

    tes::sbx::PluginLoadLock lifecycle (path);
    if (auto line = lifecycle.report ("scan"); line.isNotEmpty())
        wlog (line);

    juce::StringArray texts;
    for (auto* format : formatManager.getFormats())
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

    juce::MemoryOutputStream out;
    out.writeByte ((char) tes::sbx::toByte (MsgType::ScanResult));
    out.writeInt (texts.size());
    for (auto& text : texts)
        out.writeString (text);
    send (out.getMemoryBlock());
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

    tes::sbx::PluginLoadLock lifecycle (pluginPath);
    if (auto line = lifecycle.report ("unload"); line.isNotEmpty())
        wlog (line);

    tes::pluginPresets::forgetShown (plugin.get());
    replacePlugin (nullptr);
}

void PluginWorker::replacePlugin (std::unique_ptr<juce::AudioPluginInstance> next)
{
    const std::lock_guard<std::mutex> lock (audioLock);
    pluginPrepared = false;
    livePlugin.store (next.get());
    auto previous = std::exchange (plugin, std::move (next));

    // A SetParameter or GetParameter that took the old pointer just before
    // the store finishes first; it never waits for this thread.
    while (livePluginUsers.load() != 0)
        std::this_thread::yield();

    previous.reset();
}

void PluginWorker::createParamStream()
{
    paramStream = std::make_unique<ParamStream> (*this, *plugin);
}
