/*
 * Passes a rebaseline request on to the worker's state poll, if any.
 */
#include "streaming/StatePollHooks.h"

#include "worker/PluginWorker.h"

namespace tes
{
void statePollRebaseline (PluginWorker& worker)
{
    if (worker.statePoll != nullptr)
        worker.statePoll->rebaseline();
}
} // namespace tes
