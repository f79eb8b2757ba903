// The gallery's pictures (docs/gallery) as golden images: each rendered
// again by scripts/gallery.sh with the built host and held against its
// golden picture; the comparison's tolerance at its edges, and its report
// when a golden picture is changed; the script's pictures repeating to the
// byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "golden_image.h"
#include "host_process.h"
#include "tool_missing.h"

namespace hostapp_test {
namespace {

const std::filesystem::path kGalleryDir = GALLERY_DIR;

// What the script renders: FORMAT-CORNER for every pair, then the settings page.
std::vector<std::string> GalleryNames() {
  std::vector<std::string> names;
  for (const char* format : {"date", "time_12h", "time_24h", "time_date"}) {
    for (const char* corner : {"top_left", "top_right", "bottom_left", "bottom_right"}) {
      names.push_back(std::string(format) + "-" + corner);
    }
  }
  names.push_back("settings");
  return names;
}

// Renders the pictures `names` (all of them when empty) into `out`.
HostRun RunGallery(const std::filesystem::path& out, const std::vector<std::string>& names = {}) {
  std::vector<std::string> words{"bash", GALLERY_SCRIPT, "--host", TICKWELL_HOST, "--out", out.string()};
  words.insert(words.end(), names.begin(), names.end());
  return testsupport::RunProgram(words, out);
}

// The script renders through the host with faketime; a build with
// rendering off has a host that writes no pictures.
void SkipUnlessTheGalleryRenders() {
  if (!TICKWELL_RENDER_ON) GTEST_SKIP() << "rendering is off in this build (TICKWELL_RENDER=OFF)";
#ifndef HAVE_FAKETIME
  TICKWELL_TOOL_MISSING("faketime is not installed (scripts/setup.sh installs it): the gallery's instant cannot be held");
#endif
}

class GalleryPicture : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { SkipUnlessTheGalleryRenders(); }
};

TEST_P(GalleryPicture, MatchesItsGolden) {
  const std::string& name = GetParam();
  TempFolder out;
  const HostRun run = RunGallery(out.path(), {name});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const Comparison comparison =
      CompareWithGolden(out.path() / (name + ".png"), kGalleryDir / (name + ".png"),
                        std::filesystem::path(GALLERY_REPORT_DIR) / name, kGalleryTolerance);
  EXPECT_TRUE(comparison.matches) << comparison.message;
}

// Test names take no dash.
std::string TestName(const ::testing::TestParamInfo<std::string>& picture) {
  std::string name = picture.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Gallery, GalleryPicture, ::testing::ValuesIn(GalleryNames()), TestName);

// The red pixels of the diff picture in `report`.
int BeyondMarks(const std::filesystem::path& report) {
  const Image diff = ReadPng(report / "diff.png");
  int marks = 0;
  for (int y = 0; y < diff.height; ++y) {
    for (int x = 0; x < diff.width; ++x) {
      marks += std::equal(kBeyondMark, kBeyondMark + 3, diff.At(x, y));
    }
  }
  return marks;
}

unsigned char* PixelOf(Image& image, int x, int y) {
  return &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

TEST(GoldenImage, AGoldenWithAnInvertedBandFailsAndWritesItsReport) {
  SkipUnlessTheGalleryRenders();
  if (IsSkipped()) return;
  const std::string name = "time_24h-top_left";
  TempFolder folder;
  const HostRun run = RunGallery(folder.path(), {name});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::filesystem::path render = folder.path() / (name + ".png");

  // Rows 200 to 219, across the backdrop, each channel turned to 255 less it.
  Image golden = ReadPng(kGalleryDir / (name + ".png"));
  constexpr int kTop = 200;
  constexpr int kRows = 20;
  for (int y = kTop; y < kTop + kRows; ++y) {
    for (int x = 0; x < golden.width; ++x) {
      unsigned char* p = PixelOf(golden, x, y);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(255 - p[c]);
    }
  }
  const std::filesystem::path changed = folder.path() / "golden" / (name + ".png");
  std::filesystem::create_directories(changed.parent_path());
  ASSERT_TRUE(WritePng(changed, golden));

  const std::filesystem::path report = folder.path() / "report";
  const Comparison comparison = CompareWithGolden(render, changed, report, kGalleryTolerance);
  EXPECT_FALSE(comparison.matches);
  EXPECT_EQ(comparison.beyond, golden.width * kRows);
  EXPECT_NE(comparison.message.find(report.string()), std::string::npos) << comparison.message;

  EXPECT_EQ(ReadBytes(report / "expected.png"), ReadBytes(changed));
  EXPECT_EQ(ReadBytes(report / "actual.png"), ReadBytes(render));
  EXPECT_EQ(BeyondMarks(report), golden.width * kRows);
  const Image diff = ReadPng(report / "diff.png");
  for (int y : {kTop - 1, kTop, kTop + kRows - 1, kTop + kRows}) {
    const bool inBand = y >= kTop && y < kTop + kRows;
    EXPECT_EQ(std::equal(kBeyondMark, kBeyondMark + 3, diff.At(golden.width / 2, y)), inBand) << "row " << y;
  }
  const std::string page = ReadBytes(report / "index.html");
  for (const char* picture : {"expected.png", "actual.png", "diff.png"}) {
    EXPECT_NE(page.find(std::string("<img src=\"") + picture + "\""), std::string::npos) << picture;
  }
  EXPECT_EQ(FilesBelow(report).size(), 4u);
}

// Alters `count` pixels of row 300, on the backdrop, by `by` in their red channel.
void Alter(Image& image, int count, int by) {
  for (int x = 0; x < count; ++x) {
    unsigned char* p = PixelOf(image, x, 300);
    p[0] = static_cast<unsigned char>(p[0] > 127 ? p[0] - by : p[0] + by);
  }
}

// The tolerance at its edges, a golden picture against a changed copy of
// itself: no render needed, so this runs in every build.
TEST(GoldenImage, MatchesWithinTheToleranceAndNotBeyondIt) {
  constexpr Tolerance t = kGalleryTolerance;
  const Image golden = ReadPng(kGalleryDir / "time_24h-top_left.png");
  ASSERT_GT(golden.width, t.pixels + 1);
  const struct {
    const char* what;
    int count;  // pixels altered (-1: all of them, in every colour channel)
    int by;
    bool cropped;  // a column fewer
    bool matches;
    int beyond;
  } cases[] = {
      {"the same", 0, 0, false, true, 0},
      {"every pixel by the channel tolerance", -1, t.channel, false, true, 0},
      {"as many pixels as may, beyond it", t.pixels, t.channel + 1, false, true, t.pixels},
      {"one pixel more", t.pixels + 1, t.channel + 1, false, false, t.pixels + 1},
      {"a column fewer", 0, 0, true, false, golden.height},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    TempFolder folder;
    Image changed = golden;
    if (item.count < 0) {
      for (std::size_t i = 0; i < changed.rgba.size(); ++i) {
        unsigned char& v = changed.rgba[i];
        if (i % 4 != 3) v = static_cast<unsigned char>(v > 127 ? v - item.by : v + item.by);
      }
    } else {
      Alter(changed, item.count, item.by);
    }
    if (item.cropped) {
      Image narrower;
      narrower.width = changed.width - 1;
      narrower.height = changed.height;
      for (int y = 0; y < changed.height; ++y) {
        const unsigned char* row = changed.At(0, y);
        narrower.rgba.insert(narrower.rgba.end(), row, row + narrower.width * 4);
      }
      changed = narrower;
    }
    ASSERT_TRUE(WritePng(folder.path() / "changed.png", changed));
    const std::filesystem::path report = folder.path() / "report";
    const Comparison comparison =
        CompareWithGolden(kGalleryDir / "time_24h-top_left.png", folder.path() / "changed.png", report, t);
    EXPECT_EQ(comparison.matches, item.matches) << comparison.message;
    EXPECT_EQ(comparison.beyond, item.beyond);
    EXPECT_EQ(std::filesystem::exists(report), !item.matches);
  }
}

TEST(GalleryScript, RunTwiceGivesTheSameBytes) {
  SkipUnlessTheGalleryRenders();
  if (IsSkipped()) return;
  TempFolder first;
  TempFolder second;
  for (const TempFolder* out : {&first, &second}) {
    const HostRun run = RunGallery(out->path());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  }
  std::vector<std::string> expected;
  for (const std::string& name : GalleryNames()) expected.push_back(name + ".png");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> files = FilesBelow(first.path());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files, expected);
  for (const std::string& file : files) {
    EXPECT_EQ(ReadBytes(first.path() / file), ReadBytes(second.path() / file)) << file;
  }
}

}  // namespace
}  // namespace hostapp_test
