#include "host/Descriptions.h"

#include <juce_core/juce_core.h>

namespace tessivar::detail
{
// Read as juce::PluginDescription::loadFromXml reads it, with juce_core
// alone: that class would link the audio-processor and GUI modules into the
// library (four times its code, and freetype, png and jpeg with it).
PluginDescription describe (const std::string& xmlText)
{
    PluginDescription d;
    d.xml = xmlText;
    const auto xml = juce::parseXML (juce::String::fromUTF8 (xmlText.c_str()));
    if (xml == nullptr || ! xml->hasTagName ("PLUGIN"))
        return d;

    const auto text = [&xml] (const char* name, const juce::String& fallback = {})
    { return xml->getStringAttribute (name, fallback).toStdString(); };
    d.name = text ("name");
    d.descriptiveName = text ("descriptiveName", juce::String (d.name));
    d.formatName = text ("format");
    d.manufacturer = text ("manufacturer");
    d.version = text ("version");
    d.category = text ("category");
    d.format = d.formatName == "VST3" ? PluginFormat::vst3
             : d.formatName == "VST"  ? PluginFormat::vst2
             : d.formatName == "LV2"  ? PluginFormat::lv2
                                      : PluginFormat::unknown;
    d.fileOrIdentifier = text ("file");
    d.uniqueId = xml->getStringAttribute ("uniqueId", "0").getHexValue32();
    d.deprecatedUid = xml->getStringAttribute ("uid").getHexValue32();
    d.isInstrument = xml->getBoolAttribute ("isInstrument", false);
    d.numInputChannels = xml->getIntAttribute ("numInputs");
    d.numOutputChannels = xml->getIntAttribute ("numOutputs");
    d.hasSharedContainer = xml->getBoolAttribute ("isShell", false);
    return d;
}

std::vector<std::string> typeNames (const PluginDescription& d)
{
    std::vector<std::string> names;
    for (const auto& n : { d.descriptiveName, d.name })
    {
        const auto t = juce::String (n).trim().toStdString();
        if (! t.empty() && std::find (names.begin(), names.end(), t) == names.end())
            names.push_back (t);
    }
    return names;
}
} // namespace tessivar::detail
