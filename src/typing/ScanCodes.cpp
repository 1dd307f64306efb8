#include "typing/ScanCodes.h"

namespace tes::keycodes
{
ScanCode scanCodeOf (int k) noexcept
{
    // 92 is unused on evdev and 93 is the Japanese Zenkaku key: neither has
    // a set-1 code of its own.
    if (k >= 9 && k <= 96 && k != 77 && k != 92 && k != 93)
        return { k - 8, false };
    if (k >= 191 && k <= 201) // F13..F23
        return { 0x64 + (k - 191), false };

    switch (k)
    {
        case 77:  return { 0x45, true };  // Num Lock
        case 104: return { 0x1C, true };  // keypad Enter
        case 105: return { 0x1D, true };  // right Control
        case 106: return { 0x35, true };  // keypad divide
        case 107: return { 0x37, true };  // Print
        case 108: return { 0x38, true };  // right Alt
        case 110: return { 0x47, true };  // Home
        case 111: return { 0x48, true };  // Up
        case 112: return { 0x49, true };  // Page Up
        case 113: return { 0x4B, true };  // Left
        case 114: return { 0x4D, true };  // Right
        case 115: return { 0x4F, true };  // End
        case 116: return { 0x50, true };  // Down
        case 117: return { 0x51, true };  // Page Down
        case 118: return { 0x52, true };  // Insert
        case 119: return { 0x53, true };  // Delete
        case 127: return { 0x45, false }; // Pause
        case 133: return { 0x5B, true };  // left Super
        case 134: return { 0x5C, true };  // right Super
        case 135: return { 0x5D, true };  // Menu
        case 202: return { 0x76, false }; // F24
        default:  return {};
    }
}
} // namespace tes::keycodes

namespace tes::typing
{
namespace
{
constexpr char kDigits[] = "1234567890-=";
constexpr char kTop[] = "QWERTYUIOP[]";
constexpr char kHome[] = "ASDFGHJKL;";
constexpr char kBottom[] = "ZXCVBNM,./";
} // namespace

int keyOfScanCode (int scan, bool extended) noexcept
{
    if (extended)
        return 0;
    if (scan >= 2 && scan <= 13)
        return kDigits[scan - 2];
    if (scan >= 16 && scan <= 27)
        return kTop[scan - 16];
    if (scan >= 30 && scan <= 39)
        return kHome[scan - 30];
    if (scan >= 44 && scan <= 53)
        return kBottom[scan - 44];
    return 0;
}
} // namespace tes::typing
