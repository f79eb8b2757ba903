/*
 * Compares a rendered PNG with its golden picture, pixel by pixel, and leaves a report folder
 * behind when they don't match. CompareWithGolden reads both files, then counts the pixels beyond
 * the tolerance while painting a diff picture in the same pass. A match returns at once with
 * nothing written. Otherwise the verdict goes into an HTML page, and WriteReport stores that page
 * beside the pictures. An unreadable render ends the comparison early, while an unreadable golden
 * still gets a report.
 */
#include "golden_image.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>

namespace hostapp_test {
namespace {

// Turns ReadPng's exception into an empty result, so that the caller can treat a bad render and a
// bad golden differently.
std::optional<Image> TryReadPng(const std::filesystem::path& file) {
  try {
    return ReadPng(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Checks the upper bounds only: x and y must not be negative.
bool Covers(const Image& image, int x, int y) { return x < image.width && y < image.height; }

unsigned char* PixelOf(Image& image, int x, int y) {
  // Rows lie one after another without padding, four bytes a pixel: at width 100, pixel (2, 3)
  // starts at byte (3 * 100 + 2) * 4 = 1208. The cast comes first so that the product is not
  // worked out in int.
  return &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

// The actual picture in grey, faded so that the marks stand out.
void Grey(const unsigned char* from, unsigned char* to) {
  const int luminance = (from[0] * 3 + from[1] * 6 + from[2]) / 10;
  // Black gives 32 and white 32 + 127 = 159, so the grey stays in the middle of the range. Alpha
  // is not written here and keeps the 255 the diff was filled with.
  const auto level = static_cast<unsigned char>(32 + luminance / 2);
  to[0] = to[1] = to[2] = level;
}

void Mark(const unsigned char (&mark)[3], unsigned char* to) { std::copy(mark, mark + 3, to); }

std::string Size(const Image& image) {
  return std::to_string(image.width) + "x" + std::to_string(image.height);
}

// Works on one character at a time, so the ampersand of an entity just added is not escaped again.
std::string EscapeHtml(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string Page(const std::string& name, const std::string& verdict, const std::filesystem::path& golden,
                 bool haveExpected) {
  std::string figures;
  // File and caption go into the markup unescaped, so pass only fixed text here; what varies is
  // escaped further down.
  const auto figure = [&figures](const std::string& file, const std::string& caption) {
    figures += "<figure><a href=\"" + file + "\"><img src=\"" + file + "\" alt=\"" + file +
               "\"></a><figcaption>" + caption + "</figcaption></figure>\n";
  };
  if (haveExpected) {
    figure("expected.png", "expected: the golden picture");
  } else {
    // Fills the first of the three grid columns, so the other two pictures keep their places.
    figures += "<figure><p>no golden picture could be read</p><figcaption>expected</figcaption></figure>\n";
  }
  figure("actual.png", "actual: this render");
  figure("diff.png", "diff: red beyond the tolerance, amber within it, the rest the render in grey");
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + EscapeHtml(name) +
         " differs from its golden picture</title>\n<style>\n"
         "body { font-family: sans-serif; background: #1e1e1e; color: #ddd; margin: 1em; }\n"
         ".side { display: grid; grid-template-columns: repeat(3, 1fr); gap: 1em; }\n"
         "figure { margin: 0; }\n"
         "img { width: 100%; image-rendering: pixelated; border: 1px solid #777; }\n"
         "</style>\n</head>\n<body>\n<h1>" +
         EscapeHtml(name) + "</h1>\n<p>" + EscapeHtml(verdict) +
         "</p>\n<p>Golden picture: " + EscapeHtml(golden.string()) +
         "; after an intended change, scripts/gallery.sh renders it again.</p>\n<div class=\"side\">\n" +
         figures + "</div>\n</body>\n</html>\n";
}

// Writes the report's four files (three when there is no golden to copy).
bool WriteReport(const std::filesystem::path& report, const std::filesystem::path& actual,
                 const std::filesystem::path& golden, bool haveExpected, const Image& diff,
                 const std::string& page) {
  std::error_code failure;
  std::filesystem::create_directories(report, failure);
  if (failure) return false;
  const auto copy = std::filesystem::copy_options::overwrite_existing;
  if (haveExpected) std::filesystem::copy_file(golden, report / "expected.png", copy, failure);
  // Skipped after a failed first copy, because a successful call would clear the error code and
  // hide that failure.
  if (!failure) std::filesystem::copy_file(actual, report / "actual.png", copy, failure);
  if (failure || !WritePng(report / "diff.png", diff)) return false;
  testsupport::WriteBytes(report / "index.html", page);
  return std::filesystem::is_regular_file(report / "index.html");
}

}  // namespace

bool WritePng(const std::filesystem::path& file, const Image& image) {
  return stbi_write_png(file.c_str(), image.width, image.height, 4, image.rgba.data(), image.width * 4) != 0;
}

Comparison CompareWithGolden(const std::filesystem::path& actualFile, const std::filesystem::path& goldenFile,
                             const std::filesystem::path& report, Tolerance tolerance) {
  std::error_code ignored;
  // An old report goes first, so one found after a match cannot be taken for this run's. Neither
  // input may lie inside this folder, as both are read after it is emptied.
  std::filesystem::remove_all(report, ignored);
  Comparison result;
  const std::optional<Image> read = TryReadPng(actualFile);
  if (!read) {
    result.message = "cannot read the render " + actualFile.string();
    return result;
  }
  const Image& actual = *read;
  const std::optional<Image> golden = TryReadPng(goldenFile);
  const Image expected = golden.value_or(Image{});

  Image diff;
  // The diff spans the larger width and height: 100x50 against 99x50 gives 100x50, with the 50
  // pixels of the last column beyond.
  diff.width = std::max(actual.width, expected.width);
  diff.height = std::max(actual.height, expected.height);
  diff.rgba.assign(static_cast<std::size_t>(diff.width) * diff.height * 4, 255);
  for (int y = 0; y < diff.height; ++y) {
    for (int x = 0; x < diff.width; ++x) {
      unsigned char* to = PixelOf(diff, x, y);
      if (!Covers(actual, x, y) || !Covers(expected, x, y)) {
        ++result.beyond;
        Mark(kBeyondMark, to);
        continue;
      }
      const unsigned char* a = actual.At(x, y);
      const unsigned char* e = expected.At(x, y);
      int most = 0;
      // The largest single channel difference decides, not the sum, and alpha counts too:
      // differences of 3, 0, 5 and 0 give 5.
      for (int c = 0; c < 4; ++c) most = std::max(most, std::abs(a[c] - e[c]));
      result.largest = std::max(result.largest, most);
      // A difference equal to the tolerance is still within it.
      if (most > tolerance.channel) {
        ++result.beyond;
        Mark(kBeyondMark, to);
      } else if (most > 0) {
        Mark(kWithinMark, to);
      } else {
        Grey(a, to);
      }
    }
  }
  // A different size fails even when the uncovered pixels are few enough for the pixel tolerance.
  const bool sameSize = golden && actual.width == expected.width && actual.height == expected.height;
  result.matches = sameSize && result.beyond <= tolerance.pixels;
  if (result.matches) return result;

  std::string verdict;
  if (!golden) {
    verdict = "there is no golden picture to compare with";
  } else if (!sameSize) {
    verdict = "the render is " + Size(actual) + ", its golden picture " + Size(expected);
  } else {
    verdict = std::to_string(result.beyond) + " pixels differ by more than " +
              std::to_string(tolerance.channel) + " in a channel, where at most " +
              std::to_string(tolerance.pixels) + " may; the largest difference is " +
              std::to_string(result.largest);
  }
  const std::string name = goldenFile.stem().string();
  if (!WriteReport(report, actualFile, goldenFile, golden.has_value(), diff,
                   Page(name, verdict, goldenFile, golden.has_value()))) {
    result.message =
        name + ": " + verdict + " (and its report could not be written to " + report.string() + ")";
    return result;
  }
  result.message = name + ": " + verdict + "; the expected, actual and diff pictures are in " +
                   report.string() + ", side by side in its index.html";
  return result;
}

}  // namespace hostapp_test
