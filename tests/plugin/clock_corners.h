// The corner cases of the clock's geometry on an 800 x 600 display, one
// table for both ways the tests reach it: the layout function directly and
// the drawing through the real host.
#pragma once

#include <cstdint>

#include "pluginsdk/types.h"

namespace clockcorners {

struct CornerCase {
  const char* location;
  std::int32_t corner;  // the location's index in the module's table
  Vector2F textSize;
  Vector2F text;
  Vector2F box;
  Vector2 boxSize;
};

constexpr Vector2F kDisplay{800, 600};

// Positions are the floats the code's order of operations gives, written as
// literals: right = width - (text width + margin), bottom = (height - text
// height) - margin. The 6.043 row tells the orders apart: the other order
// gives 783.95697 on the right and 583.957031 at the bottom.
inline const CornerCase kCornerCases[] = {
    {"bottom_left", 0, {200, 20}, {10, 570}, {5, 565}, {210, 29}},
    {"bottom_right", 1, {200, 20}, {590, 570}, {585, 565}, {210, 29}},
    {"top_left", 2, {200, 20}, {10, 10}, {5, 5}, {210, 29}},
    {"top_right", 3, {200, 20}, {590, 10}, {585, 5}, {210, 29}},
    // Box sizes are truncated, not rounded.
    {"bottom_right", 1, {200.7f, 20.6f}, {589.299988f, 569.400024f}, {584.299988f, 564.400024f}, {210, 29}},
    {"bottom_right", 1, {6.043f, 6.043f}, {783.957031f, 583.956970f}, {778.957031f, 578.956970f}, {16, 15}},
};

}  // namespace clockcorners
