/*
 * Takes one worker process from an empty home directory to a prepared plugin and down again. The
 * caller owns the WorkerProcess and the path, and calls makeHome, startWorker and loadAndPrepare
 * in that order, then finish last.
 */
#include "BenchWorker.h"

#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;
using namespace tes::coord;

namespace tes::bench
{
std::string pluginNamed (const std::string& which)
{
    return which == "vst3" ? std::string (TES_FIXTURES_DIR) + "/TesTestPlugin.vst3"
         : which == "vst2" ? std::string (TES_FIXTURES_DIR) + "/TesTestPlugin.so"
                           : which;
}

std::optional<fs::path> makeHome (const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> text (pattern.begin(), pattern.end());
    text.push_back ('\0');
    if (mkdtemp (text.data()) == nullptr)
        return std::nullopt;
    return fs::path (text.data());
}

bool startWorker (WorkerProcess& w, const fs::path& home)
{
    LaunchOptions o;
    const char* other = std::getenv ("TES_BENCH_WORKER");
    o.executable = juce::File (other != nullptr ? other : TES_WORKER_PATH);
    o.home = home.string();
    // If inherited, this would take precedence over the configuration directory under the private
    // home.
    o.unsetEnvironment.add ("XDG_CONFIG_HOME");
    o.workingDirectory = juce::File (home.string());
    o.environment["TPF_EDITOR"] = "400x300";
    return w.launch (o) && w.handshake (15000);
}

std::optional<juce::String> loadAndPrepare (WorkerProcess& w, const std::string& plugin, int block)
{
    if (! w.send (encodeLoadPlugin (plugin)))
        return std::nullopt;
    auto lr = w.waitFor (MsgType::LoadResult, 60000);
    if (! lr)
        return std::nullopt;
    const auto result = decodeLoadResult (lr->data);
    if (! result || ! result->ok)
        return std::nullopt;
    // Waiting for the answer keeps the caller's first block or editor command behind the
    // preparation.
    w.send (encodePrepare (48000.0, block, 2));
    if (! w.waitFor (MsgType::PrepareResult, 20000))
        return std::nullopt;
    return result->pluginName;
}

bool editorAnswered (WorkerProcess& w, bool open)
{
    auto m = w.waitFor (MsgType::EditorState, 20000);
    // Byte 1 is the open flag: 0 matches open == false. A timeout or shorter message gives false
    // either way.
    return m && m->data.getSize() > 1 && (static_cast<const std::uint8_t*> (m->data.getData())[1] != 0) == open;
}

void finish (WorkerProcess& w, const fs::path& home)
{
    w.send (encodeGoodbye());
    // Comes before the removal, giving the worker up to 10 s to leave its home.
    w.waitForExit (10000);
    if (std::getenv ("TES_KEEP_BENCH_HOME") == nullptr)
        fs::remove_all (home);
}
} // namespace tes::bench
