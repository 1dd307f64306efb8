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
    exitWorkerFault = 1, // the worker started but misbehaved (no Hello, bad seal, no Pong, bad exit)
    exitUsage = 2,
    exitLaunchFailed = 3, // the worker could not be started at all
};

struct Command
{
    const char* name;
    const char* summary;
    const char* usage; // full help text of the command
    int (*run) (const juce::StringArray& args);
};

extern const Command helloCommand;

// The worker binary: --worker when given, else the TessivarPluginHost next to
// this program, else the one of the build this program came from.
juce::File defaultWorker();
// Takes "--name VALUE" or "--name=VALUE" out of args; false when missing.
bool takeOption (juce::StringArray& args, const juce::String& name, juce::String& value, juce::String& error);
} // namespace tes::cli
