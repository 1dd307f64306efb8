/*
 * Turns a command's arguments into a PluginTarget and then into a worker with that plugin loaded,
 * ready for the command to use. takePluginTarget fills the target, open creates the session from
 * it, and applyParameters sends the --param values through that session, so they have to be called
 * in this order. Errors in the arguments collect in one string; later failures are printed and
 * come back as an exit code, with an empty optional meaning carry on.
 */
#include "cli/SessionSetup.h"

#include "cli/WorkerLogs.h"

#include "cli/Commands.h"

namespace tes::cli
{
void takePluginTarget (juce::StringArray& args, PluginTarget& target, juce::String& error)
{
    juce::String pluginArg;
    juce::StringArray paramArgs;
    if (error.isEmpty())
        takeOption (args, "--plugin", pluginArg, error);
    if (error.isEmpty())
        takeOption (args, "--type", target.type, error);
    takeNumber (args, "--timeout", 0.1, 86400.0, target.timeoutSeconds, error, "a number of seconds (at least 0.1)");
    target.keepLogs = takeFlag (args, "--keep-logs");
    if (error.isEmpty())
        takeRepeated (args, "--param", paramArgs, error);
    // The split is at the first '=': "Gain=0.5" gives the key "Gain" and the value 0.5. A
    // parameter whose name holds a '=' can therefore be reached by index only.
    for (const auto& p : paramArgs)
    {
        const auto key = p.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = parseNumber (p.fromFirstOccurrenceOf ("=", false, false), 0.0, 1.0);
        if (error.isEmpty() && (! p.contains ("=") || key.isEmpty() || ! value))
            error = "--param takes KEY=VALUE (KEY an index or a name, VALUE from 0 to 1), not \"" + p + "\"";
        else if (value)
            target.params.push_back ({ key, (float) *value });
    }
    if (error.isEmpty())
        if (const auto w = workerArgument (args, error))
            target.worker = *w;
    if (error.isEmpty() && pluginArg.isEmpty())
        error = "--plugin is needed";
    if (error.isEmpty())
    {
        // An LV2 plugin may be named by its URI; the worker finds its bundle
        // in the LV2 folders. A file of that name still wins.
        const bool uri = (pluginArg.contains ("://") || pluginArg.startsWith ("urn:")) && ! pathArgument (pluginArg).exists();
        // Just one of uri and plugin gets set. open and pathOrUri tell the two cases apart by uri
        // being empty.
        if (uri)
            target.uri = pluginArg;
        else
            target.plugin = pathArgument (pluginArg);
    }
}

// Keeps a reference to the target and the bare command pointer, so both must outlive this object.
// No worker starts before open.
OpenSession::OpenSession (const char* c, const PluginTarget& t)
    : command (c), target (t), keepingLogs (t.keepLogs)
{
}

// Reads s without a null check, so it may be called only once open has made the session.
int OpenSession::failed (const juce::String& when) const
{
    // A failure's logs stay, and the message says where.
    const auto logs = s->logFiles();
    return failWith (command, s->failureCode(), s->failure() + (when.isNotEmpty() ? "; " + when : juce::String())
                                                    + (logs.empty() ? juce::String() : "; the worker's logs: " + listFiles (logs)));
}

std::optional<int> OpenSession::open (bool scanFirst, const juce::String& whenFailed)
{
    if (target.uri.isEmpty() && ! target.plugin.exists())
        return failWith (command, exitFileError, "no plugin at " + target.plugin.getFullPathName());
    // Up to here there is no session, so these errors go through failWith and not through failed.
    if (const auto code = readyToStartWorkers (command, target.worker, scratch))
        return code;
    s = std::make_unique<PluginSession> (target.worker, scratch.folder(), target.timeoutMs());
    s->keepLogs (keepingLogs);
    if (! s->start() || ! s->load (target.pathOrUri(), target.type, scanFirst))
        return failed (whenFailed);
    return std::nullopt;
}

std::optional<int> OpenSession::applyParameters (const juce::String& whenFailed)
{
    if (target.params.empty())
        return std::nullopt;
    const auto count = s->parameterCount();
    if (! count)
        return failed (whenFailed);
    // Fetched at the first key that is a name and then shared by the rest, so settings by index
    // alone never ask for it.
    std::optional<ParameterNames> list;
    for (const auto& p : target.params)
    {
        int index = -1;
        if (const auto i = parseInt (p.key, 0, 1 << 20))
        {
            if (*i >= *count)
                return failWith (command, exitUsage, "--param " + p.key + ": the plugin has " + juce::String (*count)
                                                         + " parameter(s), numbered from 0");
            index = *i;
        }
        else
        {
            if (! list && ! (list = s->parameterList()))
                return failed (whenFailed);
            juce::StringArray close;
            for (int i = 0; i < (int) list->names.size(); ++i)
            {
                const auto& name = list->names[(std::size_t) i];
                if (name.equalsIgnoreCase (p.key))
                {
                    // A second whole-name match is an error and not a pick of the first. Case is
                    // ignored, so "Mix" and "MIX" clash.
                    if (index >= 0)
                        return failWith (command, exitUsage, "--param " + p.key + ": several parameters have that name ("
                                                                 + juce::String (index) + " and " + juce::String (i) + "); use an index");
                    index = i;
                }
                else if (name.containsIgnoreCase (p.key) && close.size() < 5)
                    close.add ("'" + name + "'");
            }
            if (index < 0)
                return failWith (command, exitUsage, "--param " + p.key + ": the plugin has no parameter of that name"
                                                         + (close.isEmpty() ? juce::String() : " (close: " + close.joinIntoString (", ") + ")")
                                                         + "; 'tessivar-sbx info' lists them");
        }
        // Sent in the order given: a key repeated later wins, and values already sent stay when a
        // later one fails.
        if (! s->setParameter (index, p.value))
            return failed (whenFailed);
    }
    return std::nullopt;
}
// Works before open too: the wish is stored and open hands it to the new session.
void OpenSession::keepLogs (bool keep) noexcept
{
    keepingLogs = keep;
    if (s != nullptr)
        s->keepLogs (keep);
}

juce::String OpenSession::keptLogsNote()
{
    keepLogs (true);
    const auto logs = s != nullptr ? s->logFiles() : std::vector<juce::File> {};
    return logs.empty() ? juce::String() : "; the worker's logs: " + listFiles (logs);
}

juce::String OpenSession::logsLine() const
{
    return s != nullptr ? s->settleLogs() : juce::String();
}
} // namespace tes::cli
