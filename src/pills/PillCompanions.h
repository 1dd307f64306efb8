#pragma once

#include "pills/TypingModeChip.h"
#include "presets/PresetPills.h"
