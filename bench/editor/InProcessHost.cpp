// A plain in-process JUCE host of one plugin: the baseline that the worker's
// editor open time is measured against (tes_editor_open). It opens the
// editor the way a careful JUCE host does: a DocumentWindow with the native
// title bar, made resizable before it goes on the desktop, the plugin's
// editor as its content, centred, shown and raised.
//
//   tes_editor_host PLUGIN      then, one per line on stdin: open, close, quit
//
// Answers on stdout, one line each, after an "@": "loaded NAME" (or "failed
// WHY"), then "opened" or "closed" once the command has run on the message
// thread.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
// The answers' own descriptor: stdout itself goes to stderr, since plugins
// and JUCE's loaders print to it, and not always whole lines.
int answers = 1;

void answer (const juce::String& line)
{
    const auto text = "@" + line.toStdString() + "\n";
    [[maybe_unused]] const auto written = ::write (answers, text.data(), text.size());
}

class HostWindow : public juce::DocumentWindow
{
public:
    HostWindow (const juce::String& name, juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow (name, juce::Colours::black, juce::DocumentWindow::allButtons, false)
    {
        setUsingNativeTitleBar (true);
        if (editor != nullptr)
            setResizable (true, false);
        addToDesktop();
        if (editor != nullptr)
            setContentOwned (editor, true);
        else
            setSize (360, 120);
        centreWithSize (std::max (getWidth(), 240), std::max (getHeight(), 120));
        setVisible (true);
        toFront (true);
    }

    void closeButtonPressed() override {}
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: tes_editor_host PLUGIN\n");
        return 2;
    }
    answers = ::dup (1);
    ::dup2 (2, 1);
    juce::ScopedJuceInitialiser_GUI gui;

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    const juce::String path (argv[1]);
    juce::OwnedArray<juce::PluginDescription> types;
    for (auto* format : formats.getFormats())
        if (types.isEmpty() && format->fileMightContainThisPluginType (path))
            format->findAllTypesForFile (types, path);
    if (types.isEmpty())
    {
        answer ("failed no plugin in " + path);
        return 1;
    }
    juce::String error;
    auto plugin = formats.createPluginInstance (*types[0], 48000.0, 256, error);
    if (plugin == nullptr)
    {
        answer ("failed " + error);
        return 1;
    }
    plugin->prepareToPlay (48000.0, 256);

    std::unique_ptr<HostWindow> window;
    auto* manager = juce::MessageManager::getInstance();
    std::thread reader ([manager, &window, &plugin]
    {
        for (std::string line; std::getline (std::cin, line) && line != "quit";)
            juce::MessageManager::callAsync ([line, &window, &plugin]
            {
                if (line == "open" && window == nullptr)
                {
                    window = std::make_unique<HostWindow> (plugin->getName(), plugin->createEditorIfNeeded());
                    answer ("opened");
                }
                else if (line == "close")
                {
                    window.reset();
                    answer ("closed");
                }
            });
        juce::MessageManager::callAsync ([manager] { manager->stopDispatchLoop(); });
    });

    answer ("loaded " + plugin->getName());
    manager->runDispatchLoop();
    reader.join();
    window.reset();
    plugin->releaseResources();
    plugin.reset();
    return 0;
}
