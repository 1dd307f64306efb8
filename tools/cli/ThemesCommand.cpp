// tessivar-sbx themes: a PNG picture of themes as the worker draws them.

#include "cli/Commands.h"

#include "app/DevFlags.h"
#include "themes/ThemePreview.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tes::cli
{
namespace
{
constexpr const char* kUsage =
    "usage: tessivar-sbx themes [--settings DIR] [--theme ID] --out FILE.png\n"
    "\n"
    "Draws a theme as the worker would: every colour token as a named swatch\n"
    "(over a checkerboard where it is not opaque), grouped by family, then the\n"
    "title-bar chip faces and a preset menu in the pill look and fonts. Needs no\n"
    "X display.\n"
    "\n"
    "options:\n"
    "  --settings DIR  a settings folder (like ~/.config/Tessivar): its theme.txt\n"
    "                  picks the theme, and colors.txt, app-colors.txt, design.txt,\n"
    "                  display-gamma.txt and fontstyle.txt adjust it; the lines the\n"
    "                  worker would log go to stderr\n"
    "  --theme ID      wireframe, pocket-gear, pocket-gear-hc or transit-night (with\n"
    "                  --settings: that theme, adjusted by the folder's other files)\n"
    "  --out FILE.png  where to write the picture\n"
    "\n"
    "Without --settings and --theme all four built-in themes are drawn.\n"
    "\n" TES_CLI_EXIT_STATUS_HELP;

// Works in stages: options, theme names, flags, drawing, writing. The first error found is the one
// reported, since each later test runs only while error is empty.
int run (const juce::StringArray& argsIn)
{
    auto args = argsIn;
    juce::String settings, theme, out, error;
    const bool haveSettings = takeOption (args, "--settings", settings, error);
    const bool haveTheme = error.isEmpty() && takeOption (args, "--theme", theme, error);
    if (error.isEmpty())
        takeOption (args, "--out", out, error);
    if (error.isEmpty() && ! args.isEmpty())
        error = "unexpected argument \"" + args[0] + "\"";
    if (error.isEmpty() && out.isEmpty())
        error = "--out FILE.png is needed";

    // The list of themes comes from a throwaway manager with no folder, the flag off and its log
    // lines dropped, so the check and its message follow the themes built in.
    juce::StringArray known;
    for (const auto& e : ThemeManager (juce::File(), false, [] (const juce::String&) {}).themes)
        known.add (e.id);
    if (error.isEmpty() && haveTheme && ! known.contains (theme))
        error = "unknown theme \"" + theme + "\" (one of " + known.joinIntoString (", ") + ")";

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto folder = haveSettings ? cwd.getChildFile (settings) : juce::File();
    // Kept apart from the usage errors: the command line was well formed, so the usage text is not
    // printed and the status is the file one.
    if (error.isEmpty() && haveSettings && ! folder.isDirectory())
    {
        std::fprintf (stderr, "tessivar-sbx themes: %s is not a folder\n", folder.getFullPathName().toRawUTF8());
        return exitFileError;
    }
    if (error.isNotEmpty())
    {
        std::fprintf (stderr, "tessivar-sbx themes: %s\n\n%s", error.toRawUTF8(), kUsage);
        return exitUsage;
    }

    // The developer flags as a worker with these settings would read them,
    // so that a theme only the "themes" flag admits previews as it would show.
    const auto flagFile = haveSettings ? folder.getChildFile ("dev-flags.txt") : juce::File();
    // Must come before the managers are made, as themesFlag is read from what apply has set.
    tes::DevFlags::apply (tes::DevFlags::collectWords (flagFile, std::getenv ("TES_DEV_FLAGS")));
    const bool themesFlag = tes::DevFlags::themes();

    // Declared before the managers and the image so that it is destroyed after them.
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto log = [] (const juce::String& line) { std::fprintf (stderr, "%s\n", line.toRawUTF8()); };
    std::vector<std::unique_ptr<ThemeManager>> managers;
    // One picture panel per manager. With --settings alone theme is empty, which leaves the choice
    // to the folder; with --theme alone folder is an empty File.
    if (haveTheme || haveSettings)
        managers.push_back (std::make_unique<ThemeManager> (folder, themesFlag, log, theme));
    else
        for (const auto& id : known)
            managers.push_back (std::make_unique<ThemeManager> (folder, themesFlag, log, id));

    // Borrowed pointers: managers owns the objects and must stay unchanged until the names are
    // printed at the end.
    std::vector<const ThemeManager*> shown;
    for (const auto& m : managers)
        shown.push_back (m.get());
    const auto image = tes::themes::preview::render (shown);

    // Written aside and moved into place: no half-written picture is left.
    const auto target = cwd.getChildFile (out);
    // A sibling of the target, so that the move stays within one folder.
    const auto temp = target.getSiblingFile ("." + target.getFileName() + ".part");
    bool written = false;
    {
        // JUCE opens an existing file for appending, so the position and the length are reset in
        // case an earlier run left a .part file. The block closes the stream before the file is
        // moved.
        juce::FileOutputStream stream (temp);
        if (stream.openedOk() && stream.setPosition (0) && stream.truncate().wasOk())
            written = juce::PNGImageFormat().writeImageToStream (image, stream);
        // A full disk may only show once the buffered bytes are written, so the status is read
        // after the flush.
        stream.flush();
        written = written && stream.getStatus().wasOk();
    }
    if (! written || ! temp.moveFileTo (target))
    {
        temp.deleteFile();
        std::fprintf (stderr, "tessivar-sbx themes: could not write %s\n", target.getFullPathName().toRawUTF8());
        return exitFileError;
    }
    // Printed only once the picture is in place: one line per theme, id and display name parted by
    // a tab.
    for (const auto* m : shown)
        std::printf ("%s\t%s\n", m->current.id.toRawUTF8(), m->current.displayName.toRawUTF8());
    return exitOk;
}
} // namespace

const Command themesCommand { "themes", "write a PNG preview of a theme's colours, chips and menu", kUsage, run };
} // namespace tes::cli
