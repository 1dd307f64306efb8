// tessivar-sbx: drives TessivarPluginHost workers from the command line,
// through the same coordinator library the tests use.

#include "cli/Commands.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace tes::cli
{
namespace
{
// printUsage lists the commands in this order and main dispatches from the same array, so an entry
// added here becomes both runnable and documented.
const Command* const commands[] = { &scanCommand, &validateCommand, &renderCommand, &infoCommand, &generateCommand, &themesCommand, &helloCommand };

void printUsage (std::FILE* to)
{
    std::fprintf (to,
                  "usage: tessivar-sbx COMMAND [OPTIONS]\n"
                  "       tessivar-sbx COMMAND --help\n"
                  "       tessivar-sbx --version\n"
                  "\n"
                  "Starts TessivarPluginHost worker processes and talks to them over their pipe,\n"
                  "the way the DAW's coordinator does.\n"
                  "\n"
                  "commands:\n");
    for (const auto* c : commands)
        std::fprintf (to, "  %-9s %s\n", c->name, c->summary);
    std::fprintf (to, "\n%s", kExitStatusHelp);
}
} // namespace


// Prefers a TessivarPluginHost beside the running executable and falls back to the path compiled
// in as TES_WORKER_PATH, which is returned without a check that it exists.
juce::File defaultWorker()
{
    char self[4096];
    // readlink writes no terminating zero, so one byte is held back for it. It returns -1 on
    // failure, which leads to the fallback path.
    const auto n = ::readlink ("/proc/self/exe", self, sizeof self - 1);
    if (n > 0)
    {
        self[n] = 0;
        const auto sibling = juce::File (juce::String (juce::CharPointer_UTF8 (self))).getSiblingFile ("TessivarPluginHost");
        if (sibling.existsAsFile())
            return sibling;
    }
    return juce::File (TES_WORKER_PATH);
}

// Takes "name value" or "name=value" and removes what it used, so args shrinks to what is still
// unread. False means either that the option is absent or that its value is missing; only the
// second sets error, so a caller has to look at error as well. One call takes only the first
// occurrence.
bool takeOption (juce::StringArray& args, const juce::String& name, juce::String& value, juce::String& error)
{
    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] == name)
        {
            if (i + 1 >= args.size())
            {
                error = name + " needs a value";
                return false;
            }
            value = args[i + 1];
            args.removeRange (i, 2);
            return true;
        }
        if (args[i].startsWith (name + "="))
        {
            // Cuts at the first equals sign, so --x=a=b yields "a=b" and --x= yields an empty
            // value.
            value = args[i].fromFirstOccurrenceOf ("=", false, false);
            args.remove (i);
            return true;
        }
    }
    return false;
}
} // namespace tes::cli

int main (int argc, char** argv)
{
    using namespace tes::cli;

    // Output cut short by a closed pipe (tessivar-sbx scan | head) must not
    // end the program before it has dismissed its workers.
    std::signal (SIGPIPE, SIG_IGN);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String (juce::CharPointer_UTF8 (argv[i])));

    if (args.isEmpty())
    {
        printUsage (stderr);
        return exitUsage;
    }
    if (args[0] == "--version" || args[0] == "-V")
    {
        std::printf ("tessivar-sbx %s\n", TES_VERSION_TEXT);
        return exitOk;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        printUsage (stdout);
        return exitOk;
    }

    for (const auto* c : commands)
        if (args[0] == c->name)
        {
            args.remove (0);
            // Tested before run and at any position, so a request for help wins over the command's
            // own parsing.
            if (args.contains ("--help") || args.contains ("-h"))
            {
                std::fputs (c->usage, stdout);
                return exitOk;
            }
            return c->run (args);
        }

    std::fprintf (stderr, "tessivar-sbx: unknown command \"%s\"\n\n", args[0].toRawUTF8());
    printUsage (stderr);
    return exitUsage;
}
