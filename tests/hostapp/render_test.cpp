// Pictures tickwell-host renders: the clock where the trace says it drew it
// and nowhere else, the settings page beside it, and the live window.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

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

#ifdef XVFB_PROGRAM

// An X server of its own, with a screen of `size` ("1280x800") and no window
// manager, so that a window is where its program puts it. The tests' child
// programs reach it through DISPLAY while it runs.
class VirtualScreen {
 public:
  explicit VirtualScreen(const std::string& size)
      : server_({XVFB_PROGRAM, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", size + "x24"}, {}) {
    if (const char* display = getenv("DISPLAY")) previous_ = display;
    // The display's number comes on a line of its own once it takes clients.
    for (int i = 0; i < 100 && number_.empty(); ++i) {
      for (const std::string& line : Lines(server_.Output(100))) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number_ = line;
      }
    }
    if (!number_.empty()) setenv("DISPLAY", (":" + number_).c_str(), 1);
  }
  ~VirtualScreen() {
    if (previous_) {
      setenv("DISPLAY", previous_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    server_.Signal(SIGTERM);
    server_.Finish();
  }
  bool ready() const { return !number_.empty(); }
  const std::string& log() { return server_.Output(0); }

 private:
  testsupport::ProgramSession server_;
  std::string number_;
  std::optional<std::string> previous_;
};

struct Placement {
  int x, y, width, height;
  bool operator==(const Placement& other) const {
    return x == other.x && y == other.y && width == other.width && height == other.height;
  }
};

void PrintTo(const Placement& p, std::ostream* out) {
  *out << p.width << "x" << p.height << " at " << p.x << "," << p.y;
}

// The number after `label` in xwininfo's report.
int Field(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label);
  return at == std::string::npos ? -1 : std::stoi(report.substr(at + label.size()));
}

// Where the X server has the program's window.
Placement MeasureWindow() {
  const HostRun info = RunProgram(XWININFO_PROGRAM, {"-name", "tickwell-host"}, {});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  return Placement{Field(info.out, "Absolute upper-left X:"), Field(info.out, "Absolute upper-left Y:"),
                   Field(info.out, "Width:"), Field(info.out, "Height:")};
}

// Keys as a person presses them: the text, then Enter held long enough for
// a frame to see it down (Dear ImGui 1.86 reads the key's state once a
// frame).
void TypeLine(const std::string& line) {
  EXPECT_EQ(RunProgram(XDOTOOL_PROGRAM, {"type", "--delay", "20", line}, {}).exitCode, 0);
  EXPECT_EQ(
      RunProgram(XDOTOOL_PROGRAM, {"keydown", "Return", "sleep", "0.2", "keyup", "Return"}, {}).exitCode, 0);
}

// The live window until the plugin's saved settings have been read, so
// that frames have run and a value typed from then on stays.
class LiveWindowRun {
 public:
  LiveWindowRun(const std::vector<std::string>& args, const TempFolder& cwd)
      : host_(Args(args), cwd.path()) {}
  // A live window does not end with its input: a test that stopped early
  // closes it here.
  ~LiveWindowRun() {
    if (!closed_) Close();
  }
  HostSession& host() { return host_; }
  bool Started() { return host_.WaitFor("Loading the persistent storage cfg"); }
  // As a window closed: SDL turns the signal into its quit event.
  int Close() {
    closed_ = true;
    host_.Signal(SIGTERM);
    return host_.Finish();
  }

 private:
  static std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {"--window", "--data-dir", "data", "--trace", "trace.jsonl"});
    return args;
  }
  HostSession host_;
  bool closed_ = false;
};

#endif

class LiveWindowOnScreen : public Render {
 protected:
  void SetUp() override {
    Render::SetUp();
    if (IsSkipped()) return;
#ifndef XVFB_PROGRAM
    GTEST_SKIP() << "Xvfb, xdotool or xwininfo is not installed (scripts/setup.sh installs them)";
#endif
  }
};

// The window stands for the game screen: it fits the screen, and the clock
// is placed against it, in its bottom right corner.
TEST_F(LiveWindowOnScreen, FitsTheScreenAndTheClockIsPlacedInIt) {
#ifdef XVFB_PROGRAM
  const struct {
    const char* screen;
    std::vector<std::string> args;
    Placement window;
  } cases[] = {
      {"1280x800", {}, {0, 0, 1280, 800}},
      {"2560x1440", {}, {320, 180, 1920, 1080}},
      {"1280x800", {"--display", "640x400"}, {320, 200, 640, 400}},
      {"1280x800", {"--display", "2000x600"}, {0, 100, 1280, 600}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(std::string(item.screen) + (item.args.empty() ? "" : " " + item.args[1]));
    VirtualScreen screen(item.screen);
    ASSERT_TRUE(screen.ready()) << screen.log();
    TempFolder cwd;
    LiveWindowRun run(item.args, cwd);
    ASSERT_TRUE(run.Started()) << run.host().Output(0);
    EXPECT_EQ(MeasureWindow(), item.window);
    ASSERT_EQ(run.Close(), 0) << run.host().Output(0);

    const Box box = LastBox(ReadTrace(cwd.path() / "trace.jsonl"));
    EXPECT_GT(box.minX, item.window.width / 2);
    EXPECT_GT(box.minY, item.window.height - 60);
    EXPECT_LE(box.maxX, item.window.width);
    EXPECT_LE(box.maxY, item.window.height);
  }
#endif
}

TEST_F(LiveWindowOnScreen, ALineTypedWithNoClickRunsAndIsEchoedBeforeItsOutput) {
#ifdef XVFB_PROGRAM
  VirtualScreen screen("1280x800");
  ASSERT_TRUE(screen.ready()) << screen.log();
  TempFolder cwd;
  LiveWindowRun run({}, cwd);
  ASSERT_TRUE(run.Started()) << run.host().Output(0);
  TypeLine("tkw_scale 2");
  TypeLine("tkw_scale");
  const std::string answer = "tkw_scale = \"2\"";
  EXPECT_TRUE(run.host().WaitFor(answer)) << run.host().Output(0);
  ASSERT_EQ(run.Close(), 0) << run.host().Output(0);

  const std::vector<std::string> lines = Lines(run.host().Output(0));
  const std::vector<std::string> typed{"] tkw_scale 2", "] tkw_scale", answer};
  EXPECT_NE(std::search(lines.begin(), lines.end(), typed.begin(), typed.end()), lines.end())
      << run.host().Output(0);
  EXPECT_NE(ReadBytes(cwd.path() / "data" / "cfg" / "tikka.cfg").find("tkw_scale \"2\""), std::string::npos);
#endif
}

}  // namespace
}  // namespace hostapp_test
