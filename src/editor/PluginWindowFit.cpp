/*
 * Turns a wanted editor size into window bounds on one display, and stores the bounds a window was
 * left at in a text file named after its key. fit reads that file with readMemoryText and hands
 * the result, with the lookup from desktopAreas, to fitWith, which does the placing. remember
 * writes the format through memoryText, so writer and reader must change together.
 */
#include "editor/PluginWindowFit.h"

#include "app/SettingsFile.h"
#include "editor/WorkArea.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace PluginWindowFit
{
namespace
{
// strtol's reading of one token; values beyond int are held at int's ends so
// that a damaged file cannot overflow the arithmetic below.
int readInteger (const juce::String& token)
{
    const auto text = token.toStdString();
    // Parsing stops at the first character that is no digit: "12px" gives 12, an empty token 0.
    const long long v = std::strtoll (text.c_str(), nullptr, 10);
    return (int) std::clamp<long long> (v, INT_MIN, INT_MAX);
}

// x or y placed inside [edge, edge + room - size] where possible; a window
// larger than the room keeps the edge.
int clampInto (int value, int edge, int room, int size)
{
    if (value < edge)
        return edge;
    // The inner max handles a size above the room: edge 32, room 688, size 800 would give -80, and
    // the top edge would leave the screen.
    return std::min (value, std::max (edge, edge + room - size));
}
} // namespace

juce::Rectangle<int> fitAreaOf (juce::Rectangle<int> userArea)
{
    // A 1920x1080 area at 0,0 becomes 1904x1040 at 8,32, which leaves 8 free at the left, right
    // and bottom.
    return { userArea.getX() + 8, userArea.getY() + 32,
             std::max (0, userArea.getWidth() - 16), std::max (0, userArea.getHeight() - 40) };
}

juce::Rectangle<int> noDisplayFitArea() { return { 0, 32, 1280, 688 }; }

juce::Rectangle<int> userAreaOf (const juce::Displays::Display& display)
{
    auto area = display.userArea;
    if (const auto work = tes::windowManagerWorkArea())
    {
        // The work area is in X pixels but userArea is in logical units, so it must be converted
        // before the two are intersected.
        const auto logical = juce::Desktop::getInstance().getDisplays().physicalToLogical (
            juce::Rectangle<int> (work->x, work->y, work->width, work->height), &display);
        const auto inside = area.getIntersection (logical);
        // A work area that misses this monitor says nothing about it.
        if (! inside.isEmpty())
            area = inside;
    }
    return area;
}

AreaLookup desktopAreas()
{
    return [] (juce::Rectangle<int> rect)
    {
        // Displays are queried on each call, so a lookup that is kept follows monitor changes.
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto* display = rect.isEmpty() ? nullptr : displays.getDisplayForRect (rect);
        if (display == nullptr)
            display = displays.getPrimaryDisplay();
        return display != nullptr ? fitAreaOf (userAreaOf (*display)) : noDisplayFitArea();
    };
}

std::optional<juce::Rectangle<int>> readMemoryText (const juce::String& text)
{
    // Every single blank ends a token, so two in a row leave an empty one.
    juce::StringArray tokens;
    const auto trimmed = text.trim();
    for (int start = 0;;)
    {
        const int blank = trimmed.indexOfChar (start, ' ');
        tokens.add (trimmed.substring (start, blank < 0 ? trimmed.length() : blank));
        if (blank < 0)
            break;
        start = blank + 1;
    }

    if (tokens.size() < 4)
        return std::nullopt;
    // Tokens past the fourth are ignored. "10  20 800 600", with two blanks, reads as 10, 0, 20,
    // 800, and fitWith then rejects the width of 20.
    return juce::Rectangle<int> (readInteger (tokens[0]), readInteger (tokens[1]),
                                 readInteger (tokens[2]), readInteger (tokens[3]));
}

juce::String memoryText (juce::Rectangle<int> b)
{
    return juce::String (b.getX()) + " " + juce::String (b.getY()) + " " + juce::String (b.getWidth()) + " "
         + juce::String (b.getHeight());
}

Fit fitWith (int width, int height, std::optional<juce::Rectangle<int>> recalled, juce::Rectangle<int> anchor,
             const AreaLookup& areas)
{
    Fit result;

    // Recalled bounds are used at their full size or not at all: when too large for their display,
    // they are dropped and the wanted size is placed by the anchor instead.
    if (recalled && recalled->getWidth() >= minWidth && recalled->getHeight() >= minHeight)
    {
        const auto r = *recalled;
        const auto area = areas (r);
        if (r.getWidth() <= area.getWidth() && r.getHeight() <= area.getHeight())
        {
            const int x = r.getX() < area.getX() ? area.getX() : std::min (r.getX(), area.getRight() - r.getWidth());
            const int y = clampInto (r.getY(), area.getY(), area.getHeight(), r.getHeight());
            result.bounds = { x, y, r.getWidth(), r.getHeight() };
            result.remembered = true;
            return result;
        }
    }

    const auto area = areas (anchor.getWidth() > 0 && anchor.getHeight() > 0 ? anchor : juce::Rectangle<int>());
    int w = std::max (width, minWidth);
    int h = std::max (height, minHeight);
    if (w > area.getWidth() || h > area.getHeight())
    {
        // One factor for both sides keeps the proportions: 3808x1040 in a room of 1904x1040 gives
        // 0.5, so 1904x520. The minimum size wins over the factor, so the result can still exceed
        // a tiny room.
        const double s = std::min ((double) area.getWidth() / w, (double) area.getHeight() / h);
        w = std::max ((int) std::floor (w * s), minWidth);
        h = std::max ((int) std::floor (h * s), minHeight);
        result.scaled = true;
    }

    const int cx = area.getX() + area.getWidth() / 2 - w / 2;
    const int cy = area.getY() + area.getHeight() / 2 - h / 2;
    // Only the minimum width can still exceed the room here. Such a window is aligned right and
    // overflows to the left, while clampInto keeps its top edge.
    const int x = w > area.getWidth() ? area.getRight() - w
                                      : (cx < area.getX() ? area.getX() : std::min (cx, area.getRight() - w));
    result.bounds = { x, clampInto (cy, area.getY(), area.getHeight(), h), w, h };
    return result;
}

juce::File memoryFile (const juce::String& key)
{
    // Characters not legal in file names are dropped, so keys that differ only in those share one
    // file.
    auto name = juce::File::createLegalFileName (key).trim();
    if (name.isEmpty())
        name = "plugin";
    // Joined literally: getChildFile would take a name such as "~Tilde.so"
    // for a home folder.
    return tes::settingsfile::childNamed (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                              .getChildFile ("Tessivar")
                                              .getChildFile ("plugin-windows"),
                                          name + ".txt");
}

Fit fit (int width, int height, bool, const juce::String& key, juce::Rectangle<int> anchor)
{
    std::optional<juce::Rectangle<int>> recalled;
    // An empty key skips the recall, which lets WorkerEditorWindow::resized shrink an oversized
    // window without restoring old bounds.
    if (key.isNotEmpty())
    {
        if (const auto text = tes::settingsfile::readText (memoryFile (key), tes::settingsfile::kSmallFileBytes,
                                                           tes::settingsfile::appLog()))
            recalled = readMemoryText (*text);
    }
    return fitWith (width, height, recalled, anchor, desktopAreas());
}

void remember (const juce::String& key, juce::Rectangle<int> bounds)
{
    // fitWith would ignore bounds this small, so the earlier file is kept.
    if (key.isEmpty() || bounds.getWidth() < minWidth || bounds.getHeight() < minHeight)
        return;
    const auto file = memoryFile (key);
    file.getParentDirectory().createDirectory();
    file.replaceWithText (memoryText (bounds), false, false, nullptr);
}

void fitAfterShow (juce::Component& component, std::function<void()> fn)
{
    // Reads as null once the component is deleted, so the delayed call never touches a dead
    // window.
    juce::Component::SafePointer<juce::Component> target (&component);
    juce::MessageManager::callAsync ([target, fn = std::move (fn)]
    {
        if (target != nullptr && target->isShowing() && fn)
            fn();
    });
}
} // namespace PluginWindowFit
