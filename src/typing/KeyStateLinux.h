#pragma once

// Keysyms of X keycodes, looked up on a display connection of this module's
// own (the toolkit's is not shared).

namespace tes::keystate
{
// The keysym of `keycode` in the keyboard group of `state` (bits 13-14) at
// shift level `level` (negative counts as 0); 0 outside keycodes 8..255 and
// when there is no display. The connection to the default display is tried
// once, on the first call, and kept for the life of the process.
unsigned long keysymOf (int keycode, unsigned int state, int level);

// Goes up by one for every keyboard layout change that the connection has
// heard of; 0 while there is no display. Reads no more than what is queued.
unsigned int layoutSerial();

// The keys down right now, one bit per X keycode as XQueryKeymap gives them;
// false (and all up) when there is no display.
bool keysDown (char (&keys)[32]);
} // namespace tes::keystate
