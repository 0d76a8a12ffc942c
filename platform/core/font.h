// The code page 437 VGA 8 x 16 font: glyph n is 16 row bytes from offset 16 * n, top row
// first, bit 7 the leftmost pixel.
#pragma once

#include <cstdint>

extern const std::uint8_t VGA_FONT_8X16[256 * 16];
