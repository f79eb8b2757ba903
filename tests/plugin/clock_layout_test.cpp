// The corner geometry and the box-size conversion, reached directly. The
// corner table (clock_corners.h) also runs through the real host in
// clock_overlay_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "clock/ClockOverlay.h"
#include "clock_corners.h"

namespace {

using tickwell::ClockLayout;
using tickwell::ComputeClockLayout;
using tickwell::LocationTable;
using tickwell::MakeLocations;
using tickwell::TruncateToInt32;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// The fraction is dropped towards zero, so -3.5 gives -3. Converting an out-of-range float to an
// integer is undefined in C++, so both ends must clamp and NaN of either sign must give 0.
TEST(ClockLayout, TruncatesTowardZeroAndSaturates) {
  const struct {
    float in;
    std::int32_t out;
  } cases[] = {
      {210.7f, 210},
      {29.6f, 29},
      {-0.9f, 0},
      {-3.5f, -3},
      {0.0f, 0},
      {2147483520.0f, 2147483520},  // the largest float below 2^31
      {2147483648.0f, kMax},
      {1e30f, kMax},
      {std::numeric_limits<float>::infinity(), kMax},
      {-2147483648.0f, kMin},
      {-1e30f, kMin},
      {-std::numeric_limits<float>::infinity(), kMin},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruncateToInt32(c.in), c.out) << c.in;
  }
}

// The index is what ComputeClockLayout takes as its corner, so a reordered table would move the
// clock. The whole table is compared, so an added entry fails too.
TEST(ClockLayout, LocationTableStartsWithTheFourCornersInOrder) {
  const LocationTable expected = {{"bottom_left", 0}, {"bottom_right", 1}, {"top_left", 2}, {"top_right", 3}};
  EXPECT_EQ(MakeLocations(), expected);
}

// Compared exactly, without tolerance, to pin the order of operations. For 200x20 text at the
// bottom right, x is 800 - (200 + 10) = 590 and y is (600 - 20) - 10 = 570; the box starts 5
// further up and left.
TEST(ClockLayout, CornersOnAnEightHundredBySixHundredScreen) {
  for (const clockcorners::CornerCase& c : clockcorners::kCornerCases) {
    // Three rows share bottom_right, so the text width tells them apart.
    SCOPED_TRACE(std::string(c.location) + " " + std::to_string(c.textSize.X));
    const ClockLayout layout = ComputeClockLayout(c.corner, c.textSize, clockcorners::kDisplay);
    EXPECT_EQ(layout.textPosition.X, c.text.X);
    EXPECT_EQ(layout.textPosition.Y, c.text.Y);
    EXPECT_EQ(layout.boxPosition.X, c.box.X);
    EXPECT_EQ(layout.boxPosition.Y, c.box.Y);
    EXPECT_EQ(layout.boxSize.X, c.boxSize.X);
    EXPECT_EQ(layout.boxSize.Y, c.boxSize.Y);
  }
  // The truncation case, against the decimal values the drawing is meant to show.
  const ClockLayout layout = ComputeClockLayout(1, {200.7f, 20.6f}, clockcorners::kDisplay);
  // Decimals such as 589.3 have no exact float, hence the tolerance.
  EXPECT_NEAR(layout.textPosition.X, 589.3f, 1e-3f);
  EXPECT_NEAR(layout.textPosition.Y, 569.4f, 1e-3f);
  EXPECT_NEAR(layout.boxPosition.X, 584.3f, 1e-3f);
  EXPECT_NEAR(layout.boxPosition.Y, 564.4f, 1e-3f);
}

}  // namespace
