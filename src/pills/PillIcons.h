#pragma once

// Icons of the title-bar keys: SVG path data on a 256-unit grid.
namespace tes::pills::icons
{
// Power symbol (bypass key).
inline constexpr const char* power =
    "M120 24h16v104h-16z"
    "M76 58l11 12a76 76 0 1 0 82 0l11-12a92 92 0 1 1-104 0z";
// Circular arrow (reset key).
inline constexpr const char* reset =
    "M128 40a88 88 0 1 0 88 88h-16a72 72 0 1 1-72-72v32l48-40-48-40z";
// Floppy disk (save key).
inline constexpr const char* save =
    "M40 32h148l36 36v156H40z"
    "M72 48v56h104V48z"
    "M80 152v56h96v-56z";
} // namespace tes::pills::icons
