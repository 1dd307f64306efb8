#include "streaming/StatePollHooks.h"

#include "worker/PluginWorker.h"

namespace tes
{
// The state poll arrives with the editor; until then there is nothing to reset.
void statePollRebaseline (PluginWorker&) {}
} // namespace tes
