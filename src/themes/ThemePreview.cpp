/*
 * Paints a tall picture with one section per theme manager: a title, the colour tokens as labelled
 * swatches, then a strip of chips and an opened menu. The layout inside a section is computed once
 * from the token registry and shared by all sections, so the bounds functions and render() agree
 * on where things lie. render() puts each manager in force while its section is drawn, and the
 * chips and the menu look paint under it.
 */
#include "themes/ThemePreview.h"

#include "pills/TypingModeChip.h"

#include "pills/PillLook.h"
#include "presets/PluginPresets.h"
#include "presets/PresetPills.h"
#include "resources/EmbeddedFonts.h"

namespace tes::themes::preview
{
namespace
{
// Swatch x values already include the left margin, while y values count from the section's top;
// swatchBounds() adds the rest.
struct Placement
{
    std::vector<juce::Point<int>> swatch;                 // per token, within a section
    std::vector<std::pair<juce::String, int>> familyRows; // family name and header y
    int height = 0;
};

const Placement& placement()
{
    static const Placement p = []
    {
        Placement out;
        const auto& reg = themeTokenRegistry();
        out.swatch.resize (reg.size());
        int y = kThemeHeaderHeight;
        juce::StringArray families;
        // Families keep the order of their first token. Tokens of one family need not be
        // neighbours in the registry, hence the search through the whole list for each family
        // below.
        for (const auto& e : reg)
            families.addIfNotAlreadyThere (familyOf (e.name));
        for (const auto& family : families)
        {
            out.familyRows.push_back ({ family, y });
            y += kFamilyHeaderHeight;
            int n = 0;
            for (size_t i = 0; i < reg.size(); ++i)
            {
                if (familyOf (reg[i].name) != family)
                    continue;
                // Fills rows of eight: the tenth token of a family (n = 9) lands in column 1 of
                // the second row, at x = 170.
                out.swatch[i] = { kMargin + (n % kColumns) * kCellWidth, y + (n / kColumns) * kCellHeight };
                ++n;
            }
            // Rounds up to whole rows, so ten tokens take two rows, 116 pixels.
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

// Squares are counted from the swatch's own corner and cut at its edge: a 142 by 26 swatch ends in
// a column 6 wide and a row 2 high.
void drawChecker (juce::Graphics& g, juce::Rectangle<int> r)
{
    for (int y = 0; y < r.getHeight(); y += kCheckerSize)
        for (int x = 0; x < r.getWidth(); x += kCheckerSize)
        {
            g.setColour (((x / kCheckerSize + y / kCheckerSize) % 2) == 0 ? kCheckerLight : kCheckerDark);
            g.fillRect (juce::Rectangle<int> (r.getX() + x, r.getY() + y, kCheckerSize, kCheckerSize).getIntersection (r));
        }
}

// One entry of kChipRow. Its position decides in sampleChips() what kind of chip it becomes, so
// the table and the index tests there must change together.
struct ChipSpec
{
    int width;
    bool on;
};

// The title bar's row left to right, each chip in the faces it can show.
constexpr ChipSpec kChipRow[] = { { 34, true },  { 34, false }, { 124, true }, { 124, false }, { 34, true },
                                  { 34, false }, { 34, true },  { 34, true },  { 110, true },  { 110, false } };
// 7 above and 26 high leaves 7 below, which centres a chip in the 40 pixel band.
constexpr int kChipY = 7, kChipHeight = 26, kChipGap = 8, kMenuWidth = 240;
constexpr const char* kHighlightedRow = "Warm Pad"; // the row under the pointer

// `area` is a copy: taking the band off its top leaves the space where the menu goes. The chips do
// not use it but ask chipBounds(), which must arrive at the same top as the rectangle render()
// passes in.
void drawPills (juce::Graphics& g, const ThemeColors& t, juce::Rectangle<int> area, int section)
{
    const auto band = t.toolbarBandBg.isTransparent() ? t.titlebarBg : t.toolbarBandBg;
    g.setColour (band);
    g.fillRect (area.removeFromTop (kPillsBand));

    // The worker's own chips, painted as they paint themselves.
    const auto chips = sampleChips();
    for (int i = 0; i < (int) chips.size(); ++i)
    {
        auto& chip = *chips[(size_t) i];
        const auto r = chipBounds (section, i);
        chip.setBounds (r);
        // paint() is called directly, without a parent component to prepare the context, so origin
        // and clip are set here and undone after each chip.
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (r.getPosition());
        g.reduceClipRegion (chip.getLocalBounds());
        chip.paint (g);
    }

    // The preset menu as the pill opens it, row by row through the menu look.
    auto& look = tes::pills::menuLook();
    struct Row
    {
        juce::PopupMenu::Item item;
        int height;
    };
    // Rows are measured first and drawn later, because the background needs the final width and
    // total height before any row is painted.
    std::vector<Row> rows;
    int menuWidth = kMenuWidth, menuHeight = 0;
    // Held in a variable because the iterator refers to the menu while it runs.
    const auto menu = sampleMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        int w = 0, h = 0;
        look.getIdealPopupMenuItemSize (item.text, item.isSeparator, 0, w, h);
        menuWidth = std::max (menuWidth, w + 24);
        rows.push_back ({ item, h });
        menuHeight += h;
    }
    const int border = look.getPopupMenuBorderSize();
    menuHeight += 2 * border;
    juce::Graphics::ScopedSaveState state (g);
    // The look fills its whole context, as a menu window's would be.
    g.setOrigin (juce::Point<int> (area.getX() + 8, area.getY() + 6));
    g.reduceClipRegion (0, 0, menuWidth, menuHeight);
    look.drawPopupMenuBackground (g, menuWidth, menuHeight);
    int y = border;
    for (const auto& row : rows)
    {
        const juce::Rectangle<int> r (border, y, menuWidth - 2 * border, row.height);
        if (row.item.isSectionHeader)
            look.drawPopupMenuSectionHeader (g, r, row.item.text);
        else
            look.drawPopupMenuItem (g, r, row.item.isSeparator, row.item.isEnabled, row.item.text == kHighlightedRow,
                                    row.item.isTicked, false, row.item.text, {}, nullptr, nullptr);
        y += row.height;
    }
}
} // namespace

// "surfaceCanvas" gives "surface" and "waveStyle1Low" gives "wave"; a name without a capital is
// its own family.
juce::String familyOf (const juce::String& name)
{
    int i = 0;
    while (i < name.length() && ! juce::CharacterFunctions::isUpperCase (name[i]))
        ++i;
    return name.substring (0, i);
}

int sectionHeight() { return placement().height; }

std::vector<std::unique_ptr<TypingModeChip>> sampleChips()
{
    std::vector<std::unique_ptr<TypingModeChip>> chips;
    for (const auto& spec : kChipRow)
    {
        auto chip = std::make_unique<TypingModeChip>();
        // The index this chip is about to take, equal to its place in kChipRow. The first two stay
        // as constructed.
        const auto n = chips.size();
        if (n == 2 || n == 3)
            chip->setLabels ("Keys shared", "Keys not shared", 0);
        else if (n == 4 || n == 5)
            chip->makeBypassKey();
        else if (n == 6)
            chip->makeResetKey();
        else if (n == 7)
            chip->makeSavePresetKey();
        else if (n >= 8)
            chip->setLabels ("Warm Pad", "Warm Pad", 1);
        chip->setMode (spec.on);
        chips.push_back (std::move (chip));
    }
    return chips;
}

// Adds up the widths and gaps before the chip: index 2 starts at 28 + 42 + 42 = 112. The index
// must be below chipCount(), as it goes straight into the table.
juce::Rectangle<int> chipBounds (int section, int index)
{
    int x = kMargin + 8;
    for (int i = 0; i < index; ++i)
        x += kChipRow[i].width + kChipGap;
    const int top = kMargin + section * sectionHeight() + sectionHeight() - kPillsHeight + 10;
    return { x, top + kChipY, kChipRow[index].width, kChipHeight };
}

int chipCount() { return (int) std::size (kChipRow); }

juce::PopupMenu sampleMenu()
{
    using tes::pluginPresets::listFor;
    const auto rows = listFor ({ "Init", "Warm Pad", "Glass Bells" }, { "Night Drive", "Soft Keys" });
    // The user's first preset is the one shown, so its rename and delete rows come too.
    return PresetPills::menuFor (rows, 0, true);
}

juce::String hexOf (juce::Colour c)
{
    // Hex text drops leading zeros, so it is padded to eight digits; otherwise a low alpha would
    // shorten the value. 0xff3fd2c7 gives "#3fd2c7", 0x803fd2c7 gives "#803fd2c7".
    const auto argb = juce::String::toHexString ((juce::int64) c.getARGB()).paddedLeft ('0', 8);
    return "#" + (c.isOpaque() ? argb.substring (2) : argb);
}

juce::Rectangle<int> imageBounds (int sections)
{
    return { 0, 0, 2 * kMargin + kColumns * kCellWidth, 2 * kMargin + sections * sectionHeight() };
}

juce::Rectangle<int> swatchBounds (int section, int tokenIndex)
{
    const auto p = placement().swatch[(size_t) tokenIndex];
    return { p.x, kMargin + section * sectionHeight() + p.y, kSwatchWidth, kSwatchHeight };
}

// The pointers are dereferenced unchecked, so each must be non-null and its manager must outlive
// the call. An empty list yields a picture of the margins alone.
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
        // Must live to the end of the loop body, since drawPills() at the bottom paints chips and
        // menu that take their look from it.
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
            // The checkerboard shows through a translucent colour and makes its alpha visible.
            if (! c.isOpaque())
                drawChecker (g, r);
            g.setColour (c);
            g.fillRect (r);
            g.setColour (juce::Colour (0xff303030));
            // Name and hex value end 28 pixels below the swatch, 54 in all, inside the 58 pixel
            // cell.
            g.drawText (reg[i].name, r.getX(), r.getBottom() + 1, kSwatchWidth, 14, juce::Justification::centredLeft);
            g.setColour (juce::Colour (0xff606060));
            g.drawText (hexOf (c), r.getX(), r.getBottom() + 14, kSwatchWidth, 14, juce::Justification::centredLeft);
        }

        // The strip keeps 10 pixels free above and below; chipBounds() repeats this offset.
        drawPills (g, t, { kMargin, top + sectionHeight() - kPillsHeight + 10, bounds.getWidth() - 2 * kMargin, kPillsHeight - 20 }, s);
    }
    return image;
}
} // namespace tes::themes::preview
