#include "clock/ClockOverlay.h"

#include <cmath>
#include <limits>

namespace tickwell {
namespace {
constexpr float kCornerMargin = 10.0f;
constexpr float kBoxInset = 5.0f;
constexpr float kBoxExtraWidth = 10.0f;
// One less than the width's extra: the box reaches 4, not 5, below the text.
constexpr float kBoxExtraHeight = 9.0f;

enum Corner : std::int32_t { kBottomLeft = 0, kBottomRight = 1, kTopLeft = 2, kTopRight = 3 };
}  // namespace

LocationTable MakeLocations() {
  return {{"bottom_left", kBottomLeft},
          {"bottom_right", kBottomRight},
          {"top_left", kTopLeft},
          {"top_right", kTopRight}};
}

std::int32_t TruncateToInt32(float value) {
  if (std::isnan(value)) {
    return 0;
  }
  // 2^31 is exact in float; every float below it and at or above -2^31
  // converts without overflow.
  constexpr float kLimit = 2147483648.0f;
  if (value >= kLimit) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < -kLimit) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

ClockLayout ComputeClockLayout(std::int32_t corner, Vector2F textSize, Vector2F screenSize) {
  const float w = textSize.X;
  const float h = textSize.Y;
  // The sums are formed in the order written (w + margin first, then taken
  // from the width) so the float results match the drawing's reference.
  const float left = kCornerMargin;
  const float right = screenSize.X - (w + kCornerMargin);
  const float top = kCornerMargin;
  const float bottom = screenSize.Y - h - kCornerMargin;

  Vector2F text{left, bottom};
  switch (corner) {
    case kBottomRight:
      text = {right, bottom};
      break;
    case kTopLeft:
      text = {left, top};
      break;
    case kTopRight:
      text = {right, top};
      break;
    default:  // kBottomLeft; the table holds no other index
      break;
  }
  ClockLayout layout;
  layout.textPosition = text;
  layout.boxPosition = {text.X - kBoxInset, text.Y - kBoxInset};
  layout.boxSize = {TruncateToInt32(w + kBoxExtraWidth), TruncateToInt32(h + kBoxExtraHeight)};
  return layout;
}

}  // namespace tickwell
