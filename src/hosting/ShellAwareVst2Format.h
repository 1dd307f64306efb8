#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// JUCE's VST2 format, telling someone which sub-plugin of a shell it is about
// to examine: enumerating a big shell takes long, and the coordinator shows it.
class ShellAwareVst2Format : public juce::VSTPluginFormat
{
public:
    std::function<void (const juce::String&)> shellCallback;

    void aboutToScanVSTShellPlugin (const juce::PluginDescription& description) override
    {
        if (shellCallback)
            shellCallback (description.name);
    }
};
