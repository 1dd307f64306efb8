#pragma once

namespace tes
{
// Whether an X display can take the editor's window. False without DISPLAY
// (the windowing layer would quietly try ":0.0") and when the display named
// cannot be opened. Asked only when an editor is to open: an idle worker
// holds no connection to the X server.
bool editorDisplayAvailable();
} // namespace tes
