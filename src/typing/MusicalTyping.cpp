#include "worker/PluginWorker.h"

#include "protocol/ToCoordinator.h"
#include "typing/MusicalKeyHook.h"

namespace
{
bool isStreamable (int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == ';'; }

juce::String keyLine (int c, bool isDown, const char* ending)
{
    return "key " + juce::String (c) + (isDown ? " down" : " up") + " (scan " + juce::String (MusicalKeyHook::lastScanCode())
           + (MusicalKeyHook::lastKeyExtended() ? "x" : "") + ", t " + juce::String (MusicalKeyHook::lastKeyMessageTime())
           + ", extra " + juce::String (MusicalKeyHook::lastKeyExtraInfo()) + ending;
}
} // namespace

void PluginWorker::setTypingOn (bool on)
{
    musicalTyping = on;
    wlog (juce::String ("typing switch: keys now ") + (on ? "play notes" : "type"));
    grabTypingKeys();
    refreshEditorTitle();
    send (tes::sbx::encodeTypingKey (-1, on));
}

// With typing off the plugin's own editor gets its keys straight from X, as
// ever; with it on, the dead keys that play notes reach the hook first.
void PluginWorker::grabTypingKeys()
{
    MusicalKeyHook::grabMusicalKeys (musicalTyping && editorWindow != nullptr ? editorWindow.get() : nullptr);
}

// A key typed into the preset pill's naming prompt is text, not a note.
bool PluginWorker::keyBelongsToPresetPrompt (void* window) const
{
    return presetPills != nullptr && presetPills->promptOwnsWindow (window);
}

bool PluginWorker::typingKey (int c, bool isDown, void* window)
{
    if (presetPills != nullptr && window != nullptr && keyBelongsToPresetPrompt (window))
        return false;
    if (! isStreamable (c))
        return false;
    if (! musicalTyping)
    {
        wlog (keyLine (c, isDown, ") -> typed, not streamed"));
        return false;
    }

    // A plugin marks with this parameter that it is taking text input.
    if (plugin != nullptr)
        for (auto* p : plugin->getParameters())
            if (p->getName (64) == "_textInput")
            {
                if (p->getValue() > 0.5f)
                    return false;
                break;
            }

    wlog (keyLine (c, isDown, ") -> streamed home"));
    send (tes::sbx::encodeTypingKey (c, isDown));

    if (padPassthrough)
        return false;
    // Digits also reach the plugin; letters and ";" are only notes.
    return ! (c >= '0' && c <= '9');
}

bool PluginWorker::typingToggle (void*)
{
    if (editorWindow == nullptr || padPassthrough)
        return false;
    setTypingOn (! musicalTyping);
    return true;
}

// Chords are never reported from X11: no KeyChord is sent.
bool PluginWorker::typingCommand (int, bool, bool, bool, void*) { return false; }
