#pragma once

// Subcommands of tessivar-sbx. Each takes the arguments after its own name
// and returns the process exit status.

#include <juce_core/juce_core.h>

namespace tes::cli
{
// Exit statuses shared by every subcommand.
enum ExitCode
{
    exitOk = 0,
    exitWorkerFault = 1,  // a worker crashed, hung or misbehaved (scan: a file could not be described)
    exitUsage = 2,
    exitLaunchFailed = 3, // the worker could not be started at all
    exitPluginFailed = 4, // the plugin did not load, refused its state or failed to prepare
    exitFileError = 5,    // an input could not be read or an output not written
    exitInterrupted = 130 // SIGINT or SIGTERM
};

// The exit-status section of every --help text (a literal, so that usage
// texts can be joined with it at compile time).
#define TES_CLI_EXIT_STATUS_HELP                                                              \
    "exit status:\n"                                                                          \
    "  0    the command did what it says\n"                                                   \
    "  1    a worker crashed, hung or misbehaved (scan: at least one file could not\n"        \
    "       be described; the others were)\n"                                                 \
    "  2    bad usage\n"                                                                      \
    "  3    the worker could not be started\n"                                                \
    "  4    the plugin did not load, refused its state or failed to prepare (scan:\n"         \
    "       a given path holds a file that cannot load)\n"                                   \
    "  5    a file could not be read or written (input, output, state, a path to scan)\n"     \
    "  130  interrupted (Ctrl-C or SIGTERM); workers are killed, no half-written\n"           \
    "       output is left behind\n"
inline constexpr const char* kExitStatusHelp = TES_CLI_EXIT_STATUS_HELP;

struct Command
{
    const char* name;
    const char* summary;
    const char* usage; // full help text of the command
    int (*run) (const juce::StringArray& args);
};

extern const Command helloCommand;
extern const Command scanCommand;
extern const Command renderCommand;
extern const Command infoCommand;
extern const Command generateCommand;
extern const Command themesCommand;
extern const Command validateCommand;

// The worker binary: --worker when given, else the TessivarPluginHost next to
// this program, else the one of the build this program came from.
juce::File defaultWorker();
// Takes "--name VALUE" or "--name=VALUE" out of args; false when missing.
bool takeOption (juce::StringArray& args, const juce::String& name, juce::String& value, juce::String& error);
} // namespace tes::cli
