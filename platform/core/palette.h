// The VGA default palette, and its 8-bit form as the window shows it.
#pragma once

#include <cstdint>

extern const std::uint8_t VGA_PALETTE_6BIT[256][3];

struct Rgb {
  std::uint8_t r, g, b;
};

// A 6-bit DAC component c is shown as floor(c * 255 / 63): 21 -> 85, 42 -> 170, 63 -> 255.
constexpr std::uint8_t dac_to_8bit(int c) { return static_cast<std::uint8_t>(c * 255 / 63); }

inline Rgb palette_rgb(int index) {
  const std::uint8_t* e = VGA_PALETTE_6BIT[index & 255];
  return {dac_to_8bit(e[0]), dac_to_8bit(e[1]), dac_to_8bit(e[2])};
}
