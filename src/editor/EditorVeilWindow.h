#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Covers the editor while another copy of the plugin holds the co-editing
// hand. On this platform it is never put on the desktop, so a freeze changes
// nothing the user sees; it still follows the editor's on-top state and dies
// with the editor.
class EditorVeilWindow : public juce::Component
{
public:
    EditorVeilWindow();
    ~EditorVeilWindow() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorVeilWindow)
};
