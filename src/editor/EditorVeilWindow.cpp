/*
 * Names the veil component, which otherwise adds nothing to a plain one.
 */
#include "editor/EditorVeilWindow.h"

EditorVeilWindow::EditorVeilWindow()
{
    setName ("EditorVeilWindow");
}

EditorVeilWindow::~EditorVeilWindow() = default;
