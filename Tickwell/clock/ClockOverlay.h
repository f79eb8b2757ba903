// Where the clock and its box go on the screen. Pure geometry: no host call,
// so tests reach it directly.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pluginsdk/types.h"

namespace tickwell {

// Corner name -> corner index, iterated in byte order of the names.
using LocationTable = std::map<std::string, std::int32_t>;

// The table as the module starts with it.
LocationTable MakeLocations();

struct ClockLayout {
  Vector2F textPosition;
  Vector2F boxPosition;
  Vector2 boxSize;
};

// Places text of the measured size in the corner with that index on a screen
// of the given size: 10 units from the corner's two edges, the box reaching 5
// beyond the text on the left, top and right and 4 below it.
ClockLayout ComputeClockLayout(std::int32_t corner, Vector2F textSize, Vector2F screenSize);

// Truncates toward zero, saturating where a plain conversion would be
// undefined: NaN gives 0, values beyond the int32 range give its limit.
std::int32_t TruncateToInt32(float value);

}  // namespace tickwell

// The corner names the clock is placed by. A lookup of an unknown name adds
// it with index 0 (bottom left), and the settings panel offers every name the
// table holds.
extern tickwell::LocationTable kLocations;
