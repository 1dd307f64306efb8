#pragma once

// PC scan codes of X keycodes and the musical keys at their physical
// positions. Plain table work, free of X and of the toolkit.

namespace tes::keycodes
{
struct ScanCode
{
    int scan = 0;          // PC set-1 numbering; 0 = no scan code
    bool extended = false; // the E0-prefixed keys (right Control, keypad Enter, arrows, ...)

    bool operator== (const ScanCode&) const = default;
};

// The scan code a PC keyboard reports for the key whose X keycode (evdev
// code + 8) this is.
ScanCode scanCodeOf (int xKeycode) noexcept;
} // namespace tes::keycodes

namespace tes::typing
{
// The musical-key character at a scan code's physical position, whatever the
// layout: "1234567890-=", "QWERTYUIOP[]", "ASDFGHJKL;", "ZXCVBNM,./". 0 for
// every other key and for every extended key (keypad divide is not "/").
int keyOfScanCode (int scan, bool extended) noexcept;
} // namespace tes::typing
