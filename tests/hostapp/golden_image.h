// A render held against its golden picture within a stated tolerance, and,
// when they differ, a report a reviewer opens: the expected picture, the
// actual one and their diff side by side on one HTML page.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host_process.h"

namespace hostapp_test {

// A pixel differs beyond the tolerance when one of its channels differs by
// more than `channel`; a render matches while at most `pixels` do.
struct Tolerance {
  int channel;
  int pixels;
};

// The gallery's: the largest difference measured (README, "Gallery"), 1
// in a channel, which only Mesa's other software rasterizer gave (builds
// and reruns were equal to the byte), plus a margin; small enough that a
// changed font, box or colour fails.
constexpr Tolerance kGalleryTolerance{2, 16};

// The diff picture's marks; unmarked pixels are the actual picture in grey.
constexpr unsigned char kBeyondMark[3] = {255, 0, 0};
constexpr unsigned char kWithinMark[3] = {255, 190, 0};

struct Comparison {
  bool matches = false;
  int beyond = 0;       // pixels that differ beyond the tolerance
  int largest = 0;      // the largest difference in any channel
  std::string message;  // when it does not match: how, and the report's folder
};

// Compares the PNG `actual` with the PNG `golden`. `report` is removed first;
// when they do not match it is made again, holding expected.png (the
// golden's bytes), actual.png (the render's bytes), diff.png (the pixels
// beyond the tolerance in kBeyondMark, those within it but not equal in
// kWithinMark, and a size mismatch's uncovered part marked as beyond) and
// index.html, which shows the three side by side.
Comparison CompareWithGolden(const std::filesystem::path& actual, const std::filesystem::path& golden,
                             const std::filesystem::path& report, Tolerance tolerance);

// RGBA pixels written as a PNG, with stb's writer as the host writes its
// screenshots; false when it cannot be written.
bool WritePng(const std::filesystem::path& file, const Image& image);

}  // namespace hostapp_test
