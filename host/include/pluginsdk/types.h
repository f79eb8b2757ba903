// Plain value types that cross the plugin boundary by value.
#pragma once

#include <cstdint>

// Colour on a 0 to 255 scale per channel; not clamped, so values outside the
// range pass through unchanged.
struct LinearColor {
  float R = 0;
  float G = 0;
  float B = 0;
  float A = 0;
};

struct Vector2 {
  std::int32_t X = 0;
  std::int32_t Y = 0;
};

struct Vector2F {
  float X = 0;
  float Y = 0;
};
