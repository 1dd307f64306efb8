#pragma once

// Pieces the long-running subcommands share: option parsing, a progress bar
// for terminals, Ctrl-C handling and a private scratch folder.

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace tes::cli
{
// Removes a bare "--name" from args; true when it was there.
bool takeFlag (juce::StringArray& args, const juce::String& name);
// Every "--name VALUE" / "--name=VALUE", in order.
bool takeRepeated (juce::StringArray& args, const juce::String& name, juce::StringArray& values, juce::String& error);

std::optional<int> parseInt (const juce::String& text, int minimum, int maximum);
std::optional<double> parseNumber (const juce::String& text, double minimum, double maximum);

// A numeric "--name VALUE" taken out of args when present: out gets the value,
// or error says what the option takes ("takes" overrides the wording). Does
// nothing once error is set, so a command can chain them.
void takeNumber (juce::StringArray& args, const char* name, double minimum, double maximum, double& out,
                 juce::String& error, const char* takes = nullptr);
void takeWhole (juce::StringArray& args, const char* name, int minimum, int maximum, int& out,
                juce::String& error, const char* takes = nullptr);

// A path from the command line: relative paths are taken from the current
// folder (JUCE asserts on relative paths).
juce::File pathArgument (const juce::String& text);

// Prints "tessivar-sbx <command>: <error>" and the usage to stderr; exitUsage.
int usageError (const char* command, const juce::String& error, const char* usage);
// Prints "tessivar-sbx <command>: <message>" to stderr and returns code.
int failWith (const char* command, int code, const juce::String& message);

// --worker PATH (taken out of args), else defaultWorker(). Nothing, with
// error set, when --worker has no value. Whether the file exists is the
// caller's check: a scan answered from its cache needs no worker.
std::optional<juce::File> workerArgument (juce::StringArray& args, juce::String& error);

// What scan and validate take last: --worker, then the remaining arguments
// as plugin paths (an unknown option is an error); no path means the
// standard plugin folders (defaultFolders set).
void takeWorkerAndPaths (juce::StringArray& args, juce::File& worker, std::vector<juce::File>& roots, bool& defaultFolders,
                         juce::String& error);

// SIGINT and SIGTERM set a flag instead of ending the program, so that a
// command can kill its workers and remove unfinished files first.
void catchInterrupts();
bool interrupted() noexcept;
const std::atomic<bool>& interruptFlag() noexcept;

// A bar on stderr, drawn only when stderr is a terminal (and not disabled).
// Thread-safe; redrawn at most 20 times a second.
class ProgressBar
{
public:
    explicit ProgressBar (bool wanted);
    ~ProgressBar();

    bool enabled() const noexcept { return on; }
    void show (double fraction, const juce::String& label, bool force = false);
    // Removes the bar from the line, so that ordinary output can follow.
    void clear();

private:
    bool on = false;
    bool drawn = false;
    std::mutex mutex;
    std::chrono::steady_clock::time_point last {};
};

// A folder of this run's own in $TMPDIR (or /tmp), removed with everything
// in it when the object goes.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    const juce::File& folder() const noexcept { return dir; }
    bool valid() const noexcept { return dir != juce::File(); }

private:
    juce::File dir;
};

// What a command does before its first worker starts: the worker must exist,
// the scratch folder must have been made, and Ctrl-C starts being caught.
// Nothing when all is well, else the exit status (the reason is printed).
std::optional<int> readyToStartWorkers (const char* command, const juce::File& worker, const ScratchFolder& scratch);

// "1.23 s", "450 ms", "12 us": durations for people.
juce::String formatDuration (double seconds);
// A level as dBFS text ("-6.02 dBFS", "-inf dBFS").
juce::String formatDb (float linear);
} // namespace tes::cli
