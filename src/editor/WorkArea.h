#pragma once

#include <optional>

namespace tes
{
struct PixelArea
{
    int x = 0, y = 0, width = 0, height = 0;
};

// The window manager's work area of the current desktop (_NET_WORKAREA), in
// the X server's pixels: the desktop less panels and docks. Empty when no
// window manager publishes one or the display cannot be opened. JUCE 7 on
// X11 reports every display's whole area as its user area, so this is the
// only place the panels show up.
std::optional<PixelArea> windowManagerWorkArea();
} // namespace tes
