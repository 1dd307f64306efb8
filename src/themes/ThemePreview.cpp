/*
 * Lays out and paints a contact sheet of themes, one section per manager stacked downwards. The
 * position of each token inside a section is worked out once from the token registry and shared by
 * all sections, since it depends on token names and not on colours. The public bounds functions
 * and the painter read that same layout, so a rectangle asked for by token index is where the
 * swatch is drawn. After its swatches, each section gets a toolbar strip and a sample menu, drawn
 * while that section's manager is the pill look's theme source.
 */
#include "themes/ThemePreview.h"

#include "pills/PillIcons.h"
#include "pills/PillLook.h"
#include "resources/EmbeddedFonts.h"

namespace tes::themes::preview
{
namespace
{
// Coordinates are relative to the section's top; only the swatch x values already include the left
// margin.
struct Placement
{
    std::vector<juce::Point<int>> swatch;                 // per token, within a section
    std::vector<std::pair<juce::String, int>> familyRows; // family name and header y
    int height = 0;
};

const Placement& placement()
{
    // Built on the first call and kept, so later calls cost nothing and the registry is read only
    // once.
    static const Placement p = []
    {
        Placement out;
        const auto& reg = themeTokenRegistry();
        out.swatch.resize (reg.size());
        int y = kThemeHeaderHeight;
        juce::StringArray families;
        for (const auto& e : reg)
            families.addIfNotAlreadyThere (familyOf (e.name));
        for (const auto& family : families)
        {
            out.familyRows.push_back ({ family, y });
            y += kFamilyHeaderHeight;
            int n = 0;
            // The whole registry is scanned for each family because a family's tokens need not be
            // adjacent: the tab and timeline names, for instance, come in separate runs.
            for (size_t i = 0; i < reg.size(); ++i)
            {
                if (familyOf (reg[i].name) != family)
                    continue;
                // Fills rows left to right. In the first family y is 36 + 18 = 54, so its tenth
                // token (n = 9) lands in column 1, row 1, at (170, 98).
                out.swatch[i] = { kMargin + (n % kColumns) * kCellWidth, y + (n / kColumns) * kCellHeight };
                ++n;
            }
            // Rounds up to whole rows: 11 tokens take (11 + 7) / 8 = 2 rows, 88 pixels.
            y += ((n + kColumns - 1) / kColumns) * kCellHeight;
        }
        out.height = y + kPillsHeight;
        return out;
    }();
    return p;
}

juce::Font labelFont (float height)
{
    if (auto face = tes::resources::plexSansRegular())
        return juce::Font (face).withHeight (height);
    return juce::Font (height);
}

void drawChecker (juce::Graphics& g, juce::Rectangle<int> r)
{
    for (int y = 0; y < r.getHeight(); y += kCheckerSize)
        for (int x = 0; x < r.getWidth(); x += kCheckerSize)
        {
            g.setColour (((x / kCheckerSize + y / kCheckerSize) % 2) == 0 ? kCheckerLight : kCheckerDark);
            // The intersection trims edge tiles: a 142 by 26 swatch keeps 6 pixels of its last
            // column and 2 of its last row.
            g.fillRect (juce::Rectangle<int> (r.getX() + x, r.getY() + y, kCheckerSize, kCheckerSize).getIntersection (r));
        }
}

// Classic-bar themes leave the band's own inks transparent.
juce::Colour orElse (juce::Colour c, juce::Colour fallback)
{
    // Only an alpha of zero counts as unset; a partly transparent colour is used as it is.
    return c.isTransparent() ? fallback : c;
}

void drawChip (juce::Graphics& g, const ThemeColors& t, juce::Rectangle<float> r, bool on, const juce::String& label,
               const char* icon)
{
    // A negative chip radius means the theme sets none, and the general widget radius applies.
    const float corner = t.chipRadius < 0.0f ? t.radius.widget : t.chipRadius;
    const auto outline = t.chipPath (r, corner);
    g.setColour (on ? t.toolbarButtonBg : t.toolbarBg);
    g.fillPath (outline);
    g.setColour (on ? orElse (t.toolbarButtonEdge, t.borderStrong) : t.borderDefault);
    // Whole pixels, at least one: a width of 0.4 rounds to 0 and is still stroked at 1.
    g.strokePath (outline, juce::PathStrokeType (std::max (1.0f, (float) juce::roundToInt (t.outlineWidth))));
    const auto ink = on ? t.toolbarText : orElse (t.toolbarTextDim, t.textTertiary);
    if (icon != nullptr)
    {
        BootstrapIcons::draw (g, icon, r.reduced (r.getHeight() * 0.22f), ink);
        return;
    }
    g.setColour (ink);
    g.setFont (tes::pills::chipFont());
    g.drawFittedText (label, r.reduced (8.0f, 0.0f).toNearestInt(), juce::Justification::centred, 1, 1.0f);
}

void drawPills (juce::Graphics& g, const ThemeColors& t, juce::Rectangle<int> area)
{
    const auto band = t.toolbarBandBg.isTransparent() ? t.titlebarBg : t.toolbarBandBg;
    // Cuts the strip off area, so the menu below is placed from what remains.
    auto strip = area.removeFromTop (40);
    g.setColour (band);
    g.fillRect (strip);

    struct Face { const char* label; bool on; const char* icon; float width; };
    const Face faces[] = { { "Keys: Tess", true, nullptr, 96 },     { "Keys: plugin", false, nullptr, 104 },
                           { "Keys shared", true, nullptr, 100 },   { "Keys not shared", false, nullptr, 124 },
                           { "", true, tes::pills::icons::power, 34 }, { "", false, tes::pills::icons::power, 34 },
                           { "", true, tes::pills::icons::reset, 34 }, { "", true, tes::pills::icons::save, 34 },
                           { "Warm Pad", true, nullptr, 110 } };
    float x = (float) strip.getX() + 8.0f;
    for (const auto& f : faces)
    {
        drawChip (g, t, { x, (float) strip.getY() + 7.0f, f.width, 26.0f }, f.on, f.label, f.icon);
        x += f.width + 8.0f;
    }

    // The preset menu as the pill opens it: header, items, a highlighted row.
    auto& look = tes::pills::menuLook();
    const int menuWidth = 220, itemHeight = 22;
    const juce::StringArray items { "Init", "Warm Pad", "Glass Bells", "Save preset..." };
    // Undoes the origin shift and the clip on return; without it, later sections would be drawn
    // displaced and cut off.
    juce::Graphics::ScopedSaveState state (g);
    // The look fills its whole context, as a menu window's would be.
    const int menuHeight = itemHeight * (items.size() + 1) + 8;
    g.setOrigin (juce::Point<int> (area.getX() + 8, area.getY() + 6));
    g.reduceClipRegion (0, 0, menuWidth, menuHeight);
    look.drawPopupMenuBackground (g, menuWidth, menuHeight);
    look.drawPopupMenuSectionHeader (g, { 0, 4, menuWidth, itemHeight }, "User presets");
    // Row 0 is the section header, hence i + 1: the first item starts at 4 + 22 = 26. Item 1 is
    // shown both highlighted and ticked.
    for (int i = 0; i < items.size(); ++i)
        look.drawPopupMenuItem (g, { 0, 4 + itemHeight * (i + 1), menuWidth, itemHeight }, false, true, i == 1, i == 1,
                                false, items[i], {}, nullptr, nullptr);
}
} // namespace

juce::String familyOf (const juce::String& name)
{
    // "surfaceAltRow" gives "surface" and "waveStyle1Low" gives "wave"; a name without capitals is
    // its own family.
    int i = 0;
    while (i < name.length() && ! juce::CharacterFunctions::isUpperCase (name[i]))
        ++i;
    return name.substring (0, i);
}

int sectionHeight() { return placement().height; }

juce::Rectangle<int> imageBounds (int sections)
{
    return { 0, 0, 2 * kMargin + kColumns * kCellWidth, 2 * kMargin + sections * sectionHeight() };
}

juce::Rectangle<int> swatchBounds (int section, int tokenIndex)
{
    const auto p = placement().swatch[(size_t) tokenIndex];
    // The top margin is added here because the stored y lacks it, while p.x already has the left
    // one. The index must be within the registry.
    return { p.x, kMargin + section * sectionHeight() + p.y, kSwatchWidth, kSwatchHeight };
}

// Each pointer must be non-null. An empty list yields a bare 1240 by 40 image.
juce::Image render (const std::vector<const ThemeManager*>& managers)
{
    const auto bounds = imageBounds ((int) managers.size());
    juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xfff4f4f4));
    const auto& reg = themeTokenRegistry();

    for (int s = 0; s < (int) managers.size(); ++s)
    {
        const auto& manager = *managers[(size_t) s];
        const auto& t = manager.current;
        const int top = kMargin + s * sectionHeight();
        // The chip font and menu look are fetched without a theme argument, so this must stay
        // alive until drawPills returns.
        const tes::pills::ScopedThemeSource source (manager);

        g.setColour (juce::Colour (0xff202020));
        g.setFont (labelFont (20.0f));
        g.drawText (t.displayName + "  (" + t.id + ")", kMargin, top, bounds.getWidth() - 2 * kMargin, 28,
                    juce::Justification::centredLeft);

        g.setFont (labelFont (12.0f));
        for (const auto& [family, y] : placement().familyRows)
        {
            g.setColour (juce::Colour (0xff505050));
            g.drawText (family, kMargin, top + y, 400, kFamilyHeaderHeight, juce::Justification::centredLeft);
        }

        g.setFont (labelFont (10.0f));
        for (size_t i = 0; i < reg.size(); ++i)
        {
            const auto r = swatchBounds (s, (int) i);
            const auto c = t.*(reg[i].field);
            // The checker goes down first so that the colour blends over it and its transparency
            // shows; an opaque colour would hide it.
            if (! c.isOpaque())
                drawChecker (g, r);
            g.setColour (c);
            g.fillRect (r);
            g.setColour (juce::Colour (0xff303030));
            g.drawText (reg[i].name, r.getX(), r.getBottom() + 1, kSwatchWidth, 14, juce::Justification::centredLeft);
        }

        drawPills (g, t, { kMargin, top + sectionHeight() - kPillsHeight + 10, bounds.getWidth() - 2 * kMargin, kPillsHeight - 20 });
    }
    return image;
}
} // namespace tes::themes::preview
