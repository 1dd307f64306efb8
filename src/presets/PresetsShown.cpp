#include "presets/PresetsShown.h"

namespace tes::pluginPresets
{
// The registry of shown presets arrives with the preset pill.
void forgetShown (const void*) {}
} // namespace tes::pluginPresets
