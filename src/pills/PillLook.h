#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <mutex>

class ThemeManager;

// The preset menu's look: theme colours, a flat outlined panel, no shadow.
class PillMenuLook : public juce::LookAndFeel_V4
{
public:
    PillMenuLook();
    ~PillMenuLook() override = default;

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    int getMenuWindowFlags() override;
};

namespace tes::pills
{
// The process-wide menu look with its popup colours set from the current theme.
PillMenuLook& menuLook();
// The title-bar chips' label font.
juce::Font chipFont();
// True when the application draws menus itself; never in this program.
extern bool appDrawsMenus;

// The theme the pill pieces read: the process-wide one, unless a preview
// points them at another manager for a while (message thread only).
const ThemeManager& themeSource();
class ScopedThemeSource
{
public:
    explicit ScopedThemeSource (const ThemeManager& manager);
    ~ScopedThemeSource();
    ScopedThemeSource (const ScopedThemeSource&) = delete;
    ScopedThemeSource& operator= (const ScopedThemeSource&) = delete;

private:
    const ThemeManager* previous;
};
} // namespace tes::pills

// Paints SVG icon paths, each parsed once per process.
class BootstrapIcons
{
public:
    static void draw (juce::Graphics& g, const char* svgPathData, juce::Rectangle<float> target, juce::Colour colour);
    // The parsed path of an icon string, cached under its address.
    static const juce::Path& path (const char* svgPathData);
    // How many icon strings have been parsed so far.
    static int parsedCount();
};
