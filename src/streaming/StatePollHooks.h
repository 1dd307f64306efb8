#pragma once

class PluginWorker;

namespace tes
{
// After a restore: the poll takes the plugin's new state as its baseline, so
// the restored state is not streamed back as a change. No poll, no effect.
void statePollRebaseline (PluginWorker& worker);
} // namespace tes
