/*
 * Checks the way from an X keycode to a musical key in its two steps: scanCodeOf turns the keycode
 * into a scan number and an extended flag, and keyOfScanCode turns that pair into a character, or
 * 0 for none. The first test sends a table of keycodes through both steps, with many entries at
 * the edges of ranges. The second leaves keycodes aside and sweeps the scan numbers alone.
 */
#include "typing/ScanCodes.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using tes::keycodes::ScanCode;
using tes::keycodes::scanCodeOf;
using tes::typing::keyOfScanCode;

struct KeyCase
{
    // A plain int, so that values outside a byte, such as -1 and 266, can be tried too.
    int keycode;
    // Scan number 0 means the keycode has no scan code. The flag separates keys that share a
    // number: slash and keypad divide are both 0x35.
    ScanCode scan;
    char character; // 0: not a musical key
    const char* what;
};

// X keycodes (evdev + 8) as a PC keyboard delivers them on Linux.
const KeyCase kCases[] = {
    { 8, { 0, false }, 0, "below the first X keycode" },
    { 9, { 1, false }, 0, "Escape" },
    { 10, { 2, false }, '1', "first digit" },
    { 19, { 11, false }, '0', "last digit" },
    { 20, { 12, false }, '-', "minus" },
    { 21, { 13, false }, '=', "equals" },
    { 22, { 14, false }, 0, "Backspace" },
    { 23, { 15, false }, 0, "Tab" },
    { 24, { 16, false }, 'Q', "first of the top row" },
    { 35, { 27, false }, ']', "last of the top row" },
    { 36, { 28, false }, 0, "Return" },
    { 38, { 30, false }, 'A', "first of the home row" },
    { 47, { 39, false }, ';', "right of L" },
    { 48, { 40, false }, 0, "apostrophe" },
    { 49, { 41, false }, 0, "grave" },
    { 51, { 43, false }, 0, "backslash" },
    { 52, { 44, false }, 'Z', "first of the bottom row" },
    { 61, { 53, false }, '/', "slash" },
    { 62, { 54, false }, 0, "right Shift" },
    { 63, { 55, false }, 0, "keypad multiply" },
    { 65, { 57, false }, 0, "space" },
    { 77, { 0x45, true }, 0, "Num Lock" },
    { 79, { 71, false }, 0, "keypad 7" },
    { 90, { 82, false }, 0, "keypad 0" },
    { 92, { 0, false }, 0, "unused" },
    { 93, { 0, false }, 0, "Zenkaku" },
    { 94, { 86, false }, 0, "the key left of Z on ISO keyboards" },
    { 96, { 88, false }, 0, "F12" },
    { 97, { 0, false }, 0, "past the plain range" },
    { 104, { 0x1C, true }, 0, "keypad Enter" },
    { 105, { 0x1D, true }, 0, "right Control" },
    { 106, { 0x35, true }, 0, "keypad divide, not slash" },
    { 107, { 0x37, true }, 0, "Print" },
    { 108, { 0x38, true }, 0, "right Alt" },
    { 109, { 0, false }, 0, "line feed" },
    { 110, { 0x47, true }, 0, "Home" },
    { 111, { 0x48, true }, 0, "Up" },
    { 112, { 0x49, true }, 0, "Page Up" },
    { 113, { 0x4B, true }, 0, "Left" },
    { 114, { 0x4D, true }, 0, "Right" },
    { 115, { 0x4F, true }, 0, "End" },
    { 116, { 0x50, true }, 0, "Down" },
    { 117, { 0x51, true }, 0, "Page Down" },
    { 118, { 0x52, true }, 0, "Insert" },
    { 119, { 0x53, true }, 0, "Delete" },
    { 127, { 0x45, false }, 0, "Pause" },
    { 133, { 0x5B, true }, 0, "left Super" },
    { 134, { 0x5C, true }, 0, "right Super" },
    { 135, { 0x5D, true }, 0, "Menu" },
    { 190, { 0, false }, 0, "before F13" },
    { 191, { 0x64, false }, 0, "F13" },
    { 201, { 0x6E, false }, 0, "F23" },
    { 202, { 0x76, false }, 0, "F24" },
    { 203, { 0, false }, 0, "after F24" },
    { 255, { 0, false }, 0, "last 8-bit keycode" },
    { 256, { 0, false }, 0, "above 255" },
    { 266, { 0, false }, 0, "above 255, 10 past: not the digit 1" },
    { 303, { 0, false }, 0, "above 255, low byte 47: not ;" },
    { -1, { 0, false }, 0, "negative" },
};

TEST (ScanCodes, EveryKeycodeMapsToItsScanCodeAndMusicalKey)
{
    for (const auto& c : kCases)
    {
        // A failed EXPECT does not stop the loop, so the trace tells which entry it belongs to.
        SCOPED_TRACE (std::to_string (c.keycode) + " " + c.what);
        const auto got = scanCodeOf (c.keycode);
        EXPECT_EQ (got.scan, c.scan.scan);
        EXPECT_EQ (got.extended, c.scan.extended);
        // Fed with the result just obtained, not the table's value, so the two steps are tested as
        // a chain.
        EXPECT_EQ (keyOfScanCode (got.scan, got.extended), (int) c.character);
    }
}

TEST (ScanCodes, TheMusicalRowsInOrderAndNothingBetweenThem)
{
    const std::string rows[] = { "1234567890-=", "QWERTYUIOP[]", "ASDFGHJKL;", "ZXCVBNM,./" };
    // Each row is one unbroken run: 2 to 13, 16 to 27, 30 to 39 and 44 to 53.
    const int firstScan[] = { 2, 16, 30, 44 };
    std::string all;
    // Going up in scan order collects the rows one after another, so a stray key in a gap such as
    // 14 or 40 would show up in the string.
    for (int scan = 0; scan < 256; ++scan)
        if (const int c = keyOfScanCode (scan, false); c != 0)
            all += (char) c;
    EXPECT_EQ (all, rows[0] + rows[1] + rows[2] + rows[3]);

    for (int r = 0; r < 4; ++r)
        for (std::size_t i = 0; i < rows[r].size(); ++i)
        {
            EXPECT_EQ (keyOfScanCode (firstScan[r] + (int) i, false), (int) rows[r][i]);
            // The same position as an extended key (keypad, arrows) is never musical.
            EXPECT_EQ (keyOfScanCode (firstScan[r] + (int) i, true), 0);
        }
}
} // namespace
