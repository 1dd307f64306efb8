#include "presets/PluginPresets.h"

namespace tes::pluginPresets
{
std::map<const void*, Shown>& shownRegistry()
{
    static std::map<const void*, Shown> registry;
    return registry;
}

Shown& shownFor (const void* pluginInstance) { return shownRegistry()[pluginInstance]; }

void forgetShown (const void* pluginInstance)
{
    if (pluginInstance != nullptr)
        shownRegistry().erase (pluginInstance);
}
} // namespace tes::pluginPresets
