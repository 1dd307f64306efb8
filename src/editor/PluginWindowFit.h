#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

// Where the editor window goes and how large it may be: the bounds the user
// last left it at (one small text file per plugin) when they still fit the
// screen, else centred and scaled down to the screen's room. Stateless; the
// message thread only.
namespace PluginWindowFit
{
struct Fit
{
    juce::Rectangle<int> bounds;
    bool scaled = false;
    bool remembered = false;

    bool operator== (const Fit&) const = default;
};

// The smallest size that is remembered or produced.
inline constexpr int minWidth = 240;
inline constexpr int minHeight = 120;

// The room a window's bounds may take on a display with this user area: the
// area less room for the window frame.
juce::Rectangle<int> fitAreaOf (juce::Rectangle<int> userArea);
// A display's user area less the panels and docks: JUCE 7 reports the whole
// monitor as the user area on X11, so the window manager's work area
// (_NET_WORKAREA), when it publishes one, is taken out of it.
juce::Rectangle<int> userAreaOf (const juce::Displays::Display& display);
// The fit area used when the windowing layer knows no display at all.
juce::Rectangle<int> noDisplayFitArea();

// The fit area of the display for a rectangle (the main display for one
// without width or height), as the windowing layer answers it.
using AreaLookup = std::function<juce::Rectangle<int> (juce::Rectangle<int> rect)>;
AreaLookup desktopAreas();

// The bounds that a memory file's text names, read as four blank-separated
// integers; empty when the text holds fewer than four tokens.
std::optional<juce::Rectangle<int>> readMemoryText (const juce::String& text);
// The text written for bounds: "x y w h", no line end.
juce::String memoryText (juce::Rectangle<int> bounds);

// fit with its displays and its recall given: the pure part of fit.
Fit fitWith (int width, int height, std::optional<juce::Rectangle<int>> recalled,
             juce::Rectangle<int> anchor, const AreaLookup& areas);

Fit fit (int width, int height, bool unused, const juce::String& key, juce::Rectangle<int> anchor);
void remember (const juce::String& key, juce::Rectangle<int> bounds);
juce::File memoryFile (const juce::String& key);

// Runs fn on the next message-loop turn when the component is still alive and
// showing then.
void fitAfterShow (juce::Component& component, std::function<void()> fn);
} // namespace PluginWindowFit
