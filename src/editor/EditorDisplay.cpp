/*
 * Decides whether an editor window has a display; an unset or empty DISPLAY answers before JUCE's
 * Desktop is touched.
 */
#include "editor/EditorDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace tes
{
bool editorDisplayAvailable()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return false;
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace tes
