#pragma once

namespace tes::pluginPresets
{
// Drops the preset record kept for this plugin instance; null does nothing.
void forgetShown (const void* pluginInstance);
} // namespace tes::pluginPresets
