#pragma once

// Title-bar pills owned by the worker; their behaviour arrives with the pills.
class TypingModeChip { public: virtual ~TypingModeChip() = default; };
class PresetPills { public: virtual ~PresetPills() = default; };
