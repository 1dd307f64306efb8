#pragma once

// What the one-plugin commands (render, info, validate) share before they
// talk to the plugin: the plugin options, a scratch folder, a worker that is
// started and has the plugin loaded, and parameters set by index or name.

#include "cli/CliSupport.h"
#include "cli/PluginSession.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace tes::cli
{
struct ParamSetting
{
    juce::String key; // an index from 0, or a parameter's name
    float value = 0.0f;
};

struct PluginTarget
{
    juce::File plugin;
    juce::String uri; // an LV2 plugin's URI given instead of a file; plugin is then unset
    juce::String type;
    juce::File worker;
    double timeoutSeconds = 60.0;
    bool keepLogs = false; // --keep-logs: also after a clean end
    std::vector<ParamSetting> params;

    int timeoutMs() const noexcept { return (int) std::lround (timeoutSeconds * 1000.0); }
    // What the worker is asked to load, and what the tool names.
    juce::String pathOrUri() const { return uri.isNotEmpty() ? uri : plugin.getFullPathName(); }
};

// Takes --plugin, --type, --timeout, --keep-logs, --worker and every --param
// out of args.
// Does nothing once error is set; a missing --plugin is an error.
void takePluginTarget (juce::StringArray& args, PluginTarget& target, juce::String& error);

// The usage lines of the options takePluginTarget reads (the --param one).
#define TES_CLI_PARAM_HELP                                                                 \
    "  --keep-logs          keep the worker's log files even when it ended cleanly\n"    \
    "                       (a failure's are always kept, and named)\n"                \
    "  --param KEY=VALUE    set a parameter, KEY its index from 0 or its name (as\n"      \
    "                       'info' lists them), VALUE normalised from 0 to 1; may be\n"   \
    "                       given several times\n"

// One worker with the plugin loaded, for one command.
class OpenSession
{
public:
    OpenSession (const char* command, const PluginTarget& target);

    // Checks the plugin and worker files, makes the scratch folder, starts the
    // worker and loads the plugin (ScanPlugin first when scanFirst or a type
    // is asked for). Nothing when ready, else the exit status (printed, with
    // whenFailed appended).
    std::optional<int> open (bool scanFirst, const juce::String& whenFailed = {});
    // Sets the target's --param values; names are looked up in the plugin's
    // parameter list. Nothing when done, else the exit status (printed).
    std::optional<int> applyParameters (const juce::String& whenFailed = {});

    PluginSession& session() noexcept { return *s; }
    PluginSession* operator->() noexcept { return s.get(); }
    const juce::File& scratchFolder() const noexcept { return scratch.folder(); }

    // Prints the session's failure (with when appended, and where the
    // worker's logs are) and returns its code.
    int failed (const juce::String& when = {}) const;

    // Clean ends remove the worker's log files unless they are kept.
    void keepLogs (bool keep) noexcept;
    // For a failure found by the command itself: the logs are kept, and
    // this says where ("; the worker's logs: ...").
    juce::String keptLogsNote();
    // After finish: what became of the worker's log files.
    juce::String logsLine() const;

private:
    const char* command;
    const PluginTarget& target;
    ScratchFolder scratch;
    std::unique_ptr<PluginSession> s;
    bool keepingLogs = false;
};
} // namespace tes::cli
