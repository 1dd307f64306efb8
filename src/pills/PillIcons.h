#pragma once

// Icons of the title-bar keys: SVG path data on a 256-unit grid. Arrays, so
// that each icon is one object with one address in every file (the icon
// painter parses each address once).
namespace tes::pills::icons
{
// Power symbol (bypass key).
inline constexpr char power[] =
    "M120 24h16v104h-16z"
    "M76 58l11 12a76 76 0 1 0 82 0l11-12a92 92 0 1 1-104 0z";
// Circular arrow (reset key).
inline constexpr char reset[] =
    "M128 40a88 88 0 1 0 88 88h-16a72 72 0 1 1-72-72v32l48-40-48-40z";
// Floppy disk (save key).
inline constexpr char save[] =
    "M40 32h148l36 36v156H40z"
    "M72 48v56h104V48z"
    "M80 152v56h96v-56z";
// Piano keys (typing chip, keys play notes): a frame drawn clockwise around a
// hole drawn the other way, white-key seams and three black keys.
inline constexpr char pianoKeys[] =
    "M24 48h208v160H24z"
    "M40 64v128h176V64z"
    "M80 64h8v128h-8z"
    "M124 64h8v128h-8z"
    "M168 64h8v128h-8z"
    "M70 64h28v76H70z"
    "M114 64h28v76h-28z"
    "M158 64h28v76h-28z";
// Computer keyboard (typing chip, keys type): a frame around two rows of keys
// and a space bar.
inline constexpr char computerKeyboard[] =
    "M16 64h224v128H16z"
    "M32 80v96h192V80z"
    "M46 94h18v18H46z"
    "M76 94h18v18H76z"
    "M106 94h18v18h-18z"
    "M136 94h18v18h-18z"
    "M166 94h18v18h-18z"
    "M196 94h18v18h-18z"
    "M46 122h18v18H46z"
    "M76 122h18v18H76z"
    "M106 122h18v18h-18z"
    "M136 122h18v18h-18z"
    "M166 122h18v18h-18z"
    "M196 122h18v18h-18z"
    "M76 150h108v14H76z";
} // namespace tes::pills::icons
