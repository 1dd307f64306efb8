/*
 * Turns the worker's juce::PluginDescription XML into a plain PluginDescription and derives from
 * that the names a plugin type can be matched by.
 */
#include "host/Descriptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tessivar::detail
{
PluginDescription describe (const std::string& xmlText)
{
    PluginDescription d;
    d.xml = xmlText;
    const auto xml = juce::parseXML (juce::String::fromUTF8 (xmlText.c_str()));
    juce::PluginDescription j;
    // Text that is no XML or no plugin description still gives a result: only xml is set and the
    // other fields keep their defaults.
    if (xml == nullptr || ! j.loadFromXml (*xml))
        return d;

    d.name = j.name.toStdString();
    d.descriptiveName = j.descriptiveName.toStdString();
    d.manufacturer = j.manufacturerName.toStdString();
    d.version = j.version.toStdString();
    d.category = j.category.toStdString();
    d.formatName = j.pluginFormatName.toStdString();
    d.format = j.pluginFormatName == "VST3" ? PluginFormat::vst3
             : j.pluginFormatName == "VST"  ? PluginFormat::vst2
             : j.pluginFormatName == "LV2"  ? PluginFormat::lv2
                                            : PluginFormat::unknown;
    d.fileOrIdentifier = j.fileOrIdentifier.toStdString();
    d.uniqueId = j.uniqueId;
    d.deprecatedUid = j.deprecatedUid;
    d.isInstrument = j.isInstrument;
    d.numInputChannels = j.numInputChannels;
    d.numOutputChannels = j.numOutputChannels;
    d.hasSharedContainer = j.hasSharedContainer;
    return d;
}

std::vector<std::string> typeNames (const PluginDescription& d)
{
    std::vector<std::string> names;
    for (const auto& n : { d.descriptiveName, d.name })
    {
        const auto t = juce::String (n).trim().toStdString();
        // The descriptive name goes first, so it keeps its place when both are equal. "Synth " and
        // "Synth" give one entry, "Synth"; names that are blank after trimming give none.
        if (! t.empty() && std::find (names.begin(), names.end(), t) == names.end())
            names.push_back (t);
    }
    return names;
}
} // namespace tessivar::detail
