#pragma once

// A HOME of the test's own: JUCE resolves ~/.config from HOME, so a worker
// started with it writes its settings and logs here and never touches the
// real user's ~/.config/Tessivar. Removed afterwards unless TES_KEEP_TEST_HOME
// is set.

#include <filesystem>
#include <string>
#include <vector>

namespace tes::e2e
{
namespace fs = std::filesystem;

class PrivateHome
{
public:
    explicit PrivateHome (const std::string& tag = "home");
    ~PrivateHome();

    PrivateHome (const PrivateHome&) = delete;
    PrivateHome& operator= (const PrivateHome&) = delete;

    const fs::path& path() const noexcept { return root; }
    fs::path settingsDir() const { return root / ".config" / "Tessivar"; }
    fs::path logDir() const { return settingsDir() / "Logs"; }

    // Files directly in the log folder named prefix...suffix, sorted by name.
    std::vector<fs::path> logFiles (const std::string& prefix, const std::string& suffix = ".log") const;
    // "PluginHost_*.log": one per worker started with this HOME.
    std::vector<fs::path> workerLogs() const { return logFiles ("PluginHost_"); }

    // The plugin (a file or a bundle) linked as plugins/<name>, by default
    // under its own file name.
    std::string linkPlugin (const std::string& target, const std::string& name = {}) const;

private:
    fs::path root;
};

// target linked as folder/name (an existing link is kept). Tests give each
// plugin a path of their own: the worker's lifecycle lock is named after the
// path, so tests running at once on the shared fixtures would otherwise wait
// for each other's locks and log it.
fs::path linkInto (const fs::path& folder, const std::string& target, const std::string& name);
} // namespace tes::e2e
