/*
 * Gives the title-bar pills and their menus their look: fonts, menu colours, chip outlines and
 * icon paths. Menu colours and fonts are read through themeSource() at the moment of use, so a
 * ScopedThemeSource redirects them while it lives. Icon paths are parsed on first use and kept in
 * a map behind a mutex.
 */
#include "pills/PillLook.h"

#include "resources/EmbeddedFonts.h"
#include "themes/ThemeManager.h"

namespace tes::pills
{
bool appDrawsMenus = false;

namespace
{
const ThemeManager* gSource = nullptr;
} // namespace

const ThemeManager& themeSource()
{
    return gSource != nullptr ? *gSource : ThemeManager::get();
}

// Scopes nest: each keeps the pointer it replaced and puts it back, so they must end in the
// reverse order of their creation, and the manager must outlive its scope.
ScopedThemeSource::ScopedThemeSource (const ThemeManager& manager) : previous (gSource) { gSource = &manager; }
ScopedThemeSource::~ScopedThemeSource() { gSource = previous; }

namespace
{
// Panel colours need both the theme's flag and a timeline lane background that isn't transparent;
// otherwise menus take the general surface colours.
bool panelMenus (const ThemeColors& t)
{
    return t.panelMenus > 0.0f && ! t.timelineLaneBg.isTransparent();
}
} // namespace

// One object serves all callers and its colours are set anew on each call, so call this before
// showing a menu to pick up a theme change or a scoped theme.
PillMenuLook& menuLook()
{
    static PillMenuLook look;
    const auto& t = tes::pills::themeSource().current;
    const bool panel = panelMenus (t);
    look.setColour (juce::PopupMenu::backgroundColourId, panel ? t.browserPanelBg : t.surfaceElevated);
    look.setColour (juce::PopupMenu::textColourId, panel ? t.browserFg : t.textPrimary);
    look.setColour (juce::PopupMenu::headerTextColourId, panel ? t.browserFgDim : t.textSecondary);
    look.setColour (juce::PopupMenu::highlightedBackgroundColourId,
                    panel ? t.browserWave.withAlpha ((juce::uint8) 0x24) : t.accentPrimary.withAlpha ((juce::uint8) 0x38));
    look.setColour (juce::PopupMenu::highlightedTextColourId, panel ? t.browserFgEmph : t.textPrimary);
    return look;
}

juce::Font chipFont()
{
    const auto& tm = tes::pills::themeSource();
    // A text scale of 1.25 gives 15; the lower limit keeps a scale of zero from giving a font of
    // no height.
    const float height = juce::jlimit (0.1f, 10000.0f, 12.0f * tm.textScale);
    if (tm.fontStyle == 1)
        if (auto face = tes::resources::plexSansRegular())
            return juce::Font (face).withHeight (height);
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), "Regular", height);
}
} // namespace tes::pills

PillMenuLook::PillMenuLook()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getDarkColourScheme())
{
}

void PillMenuLook::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto& t = tes::pills::themeSource().current;
    const bool panel = tes::pills::panelMenus (t);
    g.fillAll (panel ? t.browserPanelBg : t.surfaceElevated);
    g.setColour (panel ? t.browserChipEdge : t.borderDefault);
    g.drawRect (0, 0, width, height, juce::roundToInt (t.outlineWidth));
}

juce::Font PillMenuLook::getPopupMenuFont()
{
    const auto& tm = tes::pills::themeSource();
    const auto& t = tm.current;
    const float height = 13.0f * tm.textScale;
    if (tm.fontStyle == 1)
        if (auto face = t.strongText ? tes::resources::plexSansSemiBold() : tes::resources::plexSansRegular())
            return juce::Font (face).withHeight (height);
    const auto family = t.fontFamily.isNotEmpty() ? t.fontFamily : juce::Font::getDefaultSansSerifFontName();
    return juce::Font (family, height, t.strongText ? juce::Font::bold : juce::Font::plain);
}

int PillMenuLook::getMenuWindowFlags()
{
    // No flags at all, which also leaves out the drop shadow JUCE asks for by default.
    return 0;
}

namespace
{
std::mutex gIconMutex;
std::map<const char*, juce::Path> gIconPaths;
} // namespace

const juce::Path& BootstrapIcons::path (const char* svgPathData)
{
    {
        const std::lock_guard<std::mutex> lock (gIconMutex);
        if (const auto it = gIconPaths.find (svgPathData); it != gIconPaths.end())
            return it->second;
    }
    // Parsing can take a while for long paths: not under the lock.
    auto parsed = juce::Drawable::parseSVGPath (juce::String (juce::CharPointer_UTF8 (svgPathData)));
    const std::lock_guard<std::mutex> lock (gIconMutex);
    // Another thread may have parsed the same icon meanwhile: emplace then keeps the first entry
    // and drops this one. Map nodes don't move and none is erased here, so the returned reference
    // stays valid after the lock is gone.
    return gIconPaths.emplace (svgPathData, std::move (parsed)).first->second;
}

int BootstrapIcons::parsedCount()
{
    const std::lock_guard<std::mutex> lock (gIconMutex);
    return (int) gIconPaths.size();
}

void BootstrapIcons::draw (juce::Graphics& g, const char* svgPathData, juce::Rectangle<float> target, juce::Colour colour)
{
    if (svgPathData == nullptr)
        return;
    const auto& p = path (svgPathData);
    const auto bounds = p.getBounds();
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f || target.getWidth() <= 0.0f
        || target.getHeight() <= 0.0f || g.isClipEmpty())
        return;
    g.setColour (colour);
    g.fillPath (p, juce::RectanglePlacement (juce::RectanglePlacement::xMid | juce::RectanglePlacement::yMid)
                       .getTransformToFit (bounds, target));
}

juce::Path ThemeColors::chipPath (juce::Rectangle<float> r, float cornerSize) const
{
    juce::Path p;
    if (! chipStyle || r.getWidth() < 10.0f || r.getHeight() < 10.0f)
    {
        p.addRoundedRectangle (r, cornerSize);
        return p;
    }
    // Corner sizes are set for a height of 26, where u is 1 and they are 2, 7, 3 and 6. A height
    // of 10 would give 0.38 and is raised to 0.5, so the two right-hand corners take 5 of the 10.
    const float u = juce::jlimit (0.5f, 1.4f, r.getHeight() / 26.0f);
    const float tl = 2.0f * u, tr = 7.0f * u, br = 3.0f * u, bl = 6.0f * u;
    const float x0 = r.getX(), y0 = r.getY(), x1 = r.getRight(), y1 = r.getBottom();
    p.startNewSubPath (x0 + tl, y0);
    p.lineTo (x1 - tr, y0);
    p.quadraticTo (x1, y0, x1, y0 + tr);
    p.lineTo (x1, y1 - br);
    p.quadraticTo (x1, y1, x1 - br, y1);
    p.lineTo (x0 + bl, y1);
    p.quadraticTo (x0, y1, x0, y1 - bl);
    p.lineTo (x0, y0 + tl);
    p.quadraticTo (x0, y0, x0 + tl, y0);
    p.closeSubPath();
    return p;
}
