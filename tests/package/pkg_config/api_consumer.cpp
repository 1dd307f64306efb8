// Built with nothing but `pkg-config --cflags --libs tessivar-host`. Every
// public function of the API is referenced (a table that must link against
// the shared library, so a member left hidden fails here), then one block of
// the test plugin runs with its gain set by name.
//   api-consumer PLUGIN
#include <tessivar/host.h>

#include <cstdio>
#include <tuple>

using tessivar::RemotePlugin;
using tessivar::Result;
using tessivar::Status;

// Taking an address makes the linker resolve that symbol even though main calls just a few of
// them. The overloaded names need a static_cast to pick one signature, so a changed parameter list
// of those stops the build here. The tuple's own type is deduced from its contents, and its
// external linkage keeps the table in the object file although nothing reads it.
std::tuple apiSurface {
    &tessivar::libraryVersion, &tessivar::toString,
    &RemotePlugin::launch, &RemotePlugin::isRunning, &RemotePlugin::processId, &RemotePlugin::scan,
    static_cast<Result<tessivar::LoadedPlugin> (RemotePlugin::*) (const std::string&, std::optional<tessivar::TypeChoice>)> (&RemotePlugin::load),
    static_cast<Result<tessivar::LoadedPlugin> (RemotePlugin::*) (const tessivar::PluginDescription&)> (&RemotePlugin::load),
    &RemotePlugin::prepare,
    static_cast<tessivar::ProcessStatus (RemotePlugin::*) (const float* const*, float* const*, int, int, std::chrono::microseconds,
                                                           tessivar::MidiIn, tessivar::MidiOut*)> (&RemotePlugin::process),
    static_cast<tessivar::ProcessStatus (RemotePlugin::*) (const float* const*, int, float* const*, int, int, std::chrono::microseconds,
                                                           tessivar::MidiIn, tessivar::MidiOut*, tessivar::BlockReport&)> (&RemotePlugin::process),
    &RemotePlugin::getState, &RemotePlugin::setState,
    &RemotePlugin::parameters,
    static_cast<Result<float> (RemotePlugin::*) (int)> (&RemotePlugin::getParameter),
    static_cast<Result<float> (RemotePlugin::*) (const std::string&)> (&RemotePlugin::getParameter),
    static_cast<Status (RemotePlugin::*) (int, float)> (&RemotePlugin::setParameter),
    static_cast<Status (RemotePlugin::*) (const std::string&, float)> (&RemotePlugin::setParameter),
    &RemotePlugin::setProgram, &RemotePlugin::presetShown, &RemotePlugin::reset, &RemotePlugin::resetToDefaults,
    &RemotePlugin::setBypass, &RemotePlugin::openEditor, &RemotePlugin::closeEditor, &RemotePlugin::reopenEditor,
    &RemotePlugin::raiseEditor, &RemotePlugin::setEditorOnTop, &RemotePlugin::setEditorSize, &RemotePlugin::moveEditor,
    &RemotePlugin::freezeEditor, &RemotePlugin::setEditorScaleMode, &RemotePlugin::showKeysChip,
    &RemotePlugin::setKeysShared, &RemotePlugin::ping, &RemotePlugin::simulateCrash, &RemotePlugin::simulateHang,
    &RemotePlugin::shutdown, &RemotePlugin::kill, &RemotePlugin::restart, &RemotePlugin::logLines,
    &RemotePlugin::workerPath, &RemotePlugin::lastExit, &RemotePlugin::blockCounters,
};

// The listener's vtable and type information come from the library.
struct Counting final : tessivar::Listener
{
    void logLine (const std::string&) override { ++lines; }
    int lines = 0;
};

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const auto v = tessivar::libraryVersion();
    std::printf ("library %d.%d.%d protocol %d, headers %d\n", v.major, v.minor, v.patch, v.protocol, TESSIVAR_HOST_VERSION);

    // The options hold a plain pointer to the listener. Declared before the plugin, the listener
    // is destroyed after it, so the pointer stays good for the plugin's whole life.
    Counting listener;
    tessivar::LaunchOptions options;
    options.listener = &listener;
    RemotePlugin plugin (options);
    // Turns an error into a yes or no: code none means the step worked, otherwise the step's name
    // and message are printed.
    auto check = [] (const char* step, const tessivar::Error& e) {
        if (e.code != tessivar::ErrorCode::none)
            std::printf ("%s: %s\n", step, e.message.c_str());
        return e.code == tessivar::ErrorCode::none;
    };
    // The order matters, and || stops at the first step that fails, so a plugin that did not load
    // is not prepared and one printed message names the cause.
    if (! check ("launch", plugin.launch().error()) || ! check ("load", plugin.load (argv[1]).error())
        || ! check ("prepare", plugin.prepare (44100.0, 32, 2).error())
        || ! check ("setParameter", plugin.setParameter ("Gain", 0.5f).error()))
        return 1;
    std::printf ("worker %s\n", plugin.workerPath().c_str());

    float left[32], right[32];
    // Multiples of 1/32 are exact floats, so the comparison after the block needs no tolerance.
    for (int i = 0; i < 32; ++i)
        left[i] = right[i] = (float) i / 32.0f;
    float* channels[2] = { left, right };
    // The same arrays serve as input and output, so the block is processed in place and the ramp
    // is overwritten; the check works out the expected values again from i.
    const auto status = plugin.process (channels, channels, 2, 32, std::chrono::seconds (5));
    int wrong = 0;
    // This counts sample positions, not channel samples: a position wrong in both channels adds 1,
    // so the largest result is 32.
    for (int i = 0; i < 32; ++i)
        wrong += left[i] != (float) i / 32.0f || right[i] != (float) i / 32.0f; // gain 2 x 0.5
    // The state is asked for while the worker still runs, before shutdown ends it.
    auto state = plugin.getState();
    const auto ended = plugin.shutdown();
    std::printf ("block %s, %d samples wrong, state %zu bytes, %d log lines, worker ended with %d\n",
                 tessivar::toString (status), wrong, state ? state->size() : 0, listener.lines, ended.exit.value);
    // Success needs the processed block, an unchanged ramp, a state that was delivered and a
    // worker that left by itself with status 0.
    return status == tessivar::ProcessStatus::processed && wrong == 0 && state && ! ended.exit.signalled
                   && ended.exit.value == 0 ? 0 : 1;
}
