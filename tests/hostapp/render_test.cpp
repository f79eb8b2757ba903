// Pictures tickwell-host renders: the clock where the trace says it drew it
// and nowhere else, the settings page beside it, and the live window.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "host_process.h"

namespace hostapp_test {
namespace {

// The plain backdrop that stands for the game.
constexpr unsigned char kBackdrop[3] = {46, 52, 64};

bool IsBackdrop(const unsigned char* p) {
  return p[0] == kBackdrop[0] && p[1] == kBackdrop[1] && p[2] == kBackdrop[2];
}
bool IsYellow(const unsigned char* p) { return p[0] > 200 && p[1] > 200 && p[2] < 90; }
bool IsBoxDark(const unsigned char* p) { return p[0] < 30 && p[1] < 34 && p[2] < 40; }

struct Box {
  int minX, minY, maxX, maxY;  // inclusive-exclusive, in pixels
};

// The clock's box as the last frame's canvas calls placed it.
Box LastBox(const std::vector<Event>& trace) {
  int frame = 0;
  for (const Event& event : trace) {
    if (event.at("event") == "canvas") frame = std::stoi(event.at("frame"));
  }
  const std::vector<Event> calls = CanvasCalls(trace, frame);
  EXPECT_EQ(calls.size(), 7u);
  const float x = std::stof(calls[1].at("x"));
  const float y = std::stof(calls[1].at("y"));
  return Box{static_cast<int>(x), static_cast<int>(y), static_cast<int>(x) + std::stoi(calls[3].at("w")) + 1,
             static_cast<int>(y) + std::stoi(calls[3].at("h")) + 1};
}

struct Census {
  int yellowInside = 0, darkInside = 0, inside = 0, foreignOutside = 0;
};

Census Count(const Image& image, const Box& box) {
  Census census;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const unsigned char* p = image.At(x, y);
      if (x >= box.minX && x < box.maxX && y >= box.minY && y < box.maxY) {
        ++census.inside;
        census.yellowInside += IsYellow(p);
        census.darkInside += IsBoxDark(p);
      } else {
        census.foreignOutside += !IsBackdrop(p);
      }
    }
  }
  return census;
}

// A build with rendering off has a host program that writes no pictures.
class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TICKWELL_RENDER_ON) GTEST_SKIP() << "rendering is off in this build (TICKWELL_RENDER=OFF)";
  }
};

TEST_F(Render, DefaultRunWritesTheClockInTheBottomRightCornerOnly) {
  TempFolder cwd;
  // The default data folder is the per-user one: point it into the test's folder.
  const std::filesystem::path xdg = cwd.path() / "xdg";
  ASSERT_EQ(setenv("XDG_DATA_HOME", xdg.c_str(), 1), 0);
  const HostRun run = RunHost({"--trace", "trace.jsonl"}, cwd.path());
  unsetenv("XDG_DATA_HOME");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::filesystem::path png = cwd.path() / "tickwell-frame.png";
  EXPECT_NE(run.out.find(png.string()), std::string::npos) << run.out;
  EXPECT_NE(run.out.find((xdg / "tickwell-host").string()), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(xdg / "tickwell-host" / "cfg" / "tikka.cfg"));
  const Image image = ReadPng(png);
  ASSERT_EQ(image.width, 1920);
  ASSERT_EQ(image.height, 1080);

  const Box box = LastBox(ReadTrace(cwd.path() / "trace.jsonl"));
  EXPECT_GT(box.minX, 1920 / 2);
  EXPECT_GT(box.minY, 1080 - 60);
  EXPECT_LE(box.maxX, 1920);
  EXPECT_LE(box.maxY, 1080);
  const Census census = Count(image, box);
  EXPECT_EQ(census.foreignOutside, 0);
  EXPECT_GT(census.yellowInside, 200);              // the text
  EXPECT_GT(census.darkInside, census.inside / 2);  // the translucent black box around it
}

TEST_F(Render, SettingsPageShowsBesideTheClock) {
  TempFolder cwd;
  const HostRun run =
      RunHost({"--data-dir", "data", "--trace", "trace.jsonl", "--display", "800x500", "--frames", "10",
               "--screenshot", "closed.png", "--settings", "--frames", "2", "--screenshot", "open.png"},
              cwd.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Box box = LastBox(ReadTrace(cwd.path() / "trace.jsonl"));
  const Census closed = Count(ReadPng(cwd.path() / "closed.png"), box);
  const Census open = Count(ReadPng(cwd.path() / "open.png"), box);
  EXPECT_EQ(closed.foreignOutside, 0);
  EXPECT_GT(open.foreignOutside, 50000);  // the page, away from the clock
  EXPECT_GT(open.yellowInside, 200);      // and the clock still drawn
  EXPECT_GT(open.darkInside, open.inside / 2);
}

TEST_F(Render, WindowModeUnderXvfbWritesItsOwnScreenshot) {
#ifndef HAVE_XVFB_RUN
  GTEST_SKIP() << "xvfb-run is not installed: no display for the window";
#else
  TempFolder cwd;
  const HostRun run = RunProgram(TICKWELL_HOST,
                                 {"--window", "--display", "640x400", "--data-dir", "data", "--trace",
                                  "trace.jsonl", "--frames", "20", "--screenshot", "window.png"},
                                 cwd.path(), "", true);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Image image = ReadPng(cwd.path() / "window.png");
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, 400);
  const Box box = LastBox(ReadTrace(cwd.path() / "trace.jsonl"));
  EXPECT_GT(box.minX, 320);
  EXPECT_GT(Count(image, box).yellowInside, 200);
  // The console line sits at the bottom left, over the backdrop.
  int console = 0;
  for (int y = 300; y < 400; ++y) {
    for (int x = 0; x < 200; ++x) console += !IsBackdrop(image.At(x, y));
  }
  EXPECT_GT(console, 1000);
#endif
}

}  // namespace
}  // namespace hostapp_test
