// Pictures tickwell-host renders: the clock where the trace says it drew it
// and nowhere else, the settings page beside it, and the live window.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "tool_missing.h"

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
  TICKWELL_TOOL_MISSING(
      "xvfb-run is not installed (scripts/setup.sh installs it): no display for the window");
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

// With no display to open, SDL falls back to drawing nowhere; a live window
// nobody can see must fail as one, not run unseen.
TEST_F(Render, WindowWithNoDisplayFailsAndSaysSo) {
  TempFolder cwd;
  const HostRun run = RunProgram("/usr/bin/env",
                                 {"-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER", "DISPLAY=:65534", TICKWELL_HOST,
                                  "--window", "--data-dir", "data", "--frames", "5"},
                                 cwd.path());
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.err.find("tickwell-host: --window: no display: none could be opened (DISPLAY is \":65534\")"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(cwd.path() / "data")) << "the plugin loaded before the window failed";
}

#ifdef XVFB_PROGRAM

// A program that runs until it is stopped (an X server, a window manager,
// the live window), stopped at the end of its scope at the latest.
class Running {
 public:
  Running(const std::vector<std::string>& words, const std::filesystem::path& cwd) : session_(words, cwd) {}
  ~Running() {
    if (!stopped_) Stop();
  }
  testsupport::ProgramSession& session() { return session_; }
  // With SIGTERM, which SDL turns into its quit event, as when the window
  // is closed. Returns the exit code.
  int Stop() {
    stopped_ = true;
    session_.Signal(SIGTERM);
    return session_.Finish();
  }

 private:
  testsupport::ProgramSession session_;
  bool stopped_ = false;
};

// Asks `check` again, a tenth of a second apart, until it holds, within a
// limit (30 s) meant only to end a broken run: a host restarted under the
// sanitizers on a busy machine takes several seconds to show its window.
template <typename Check>
bool Eventually(Check check) {
  for (int i = 0; i < 300; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return check();
}

// An X server of its own, with a screen of `size` ("1280x800") and no window
// manager, so that a window is where its program puts it. The tests' child
// programs reach it through DISPLAY while it runs. Keys do not repeat: one
// held down until the program has seen it is still one press.
//
// It is ready once a client has reached it. In whole suites on a loaded
// machine a server has said its number and then taken no client; another
// is started in its place then, and the failure's message keeps what the
// first one wrote.
class VirtualScreen {
 public:
  explicit VirtualScreen(const std::string& size) {
    if (const char* display = getenv("DISPLAY")) previous_ = display;
    for (int attempt = 0; attempt < 3 && !ready(); ++attempt) Start(size);
  }
  ~VirtualScreen() {
    if (previous_) {
      setenv("DISPLAY", previous_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;
  bool ready() const { return ready_; }
  std::string log() { return earlier_ + (server_ ? server_->session().Output(0) : std::string()); }

 private:
  void Start(const std::string& size) {
    if (server_) {
      earlier_ += "(a server that took no client:)\n" + server_->session().Output(0);
      server_.reset();
    }
    // An X server that resets when its last client leaves refuses the
    // clients that come meanwhile: the host restarted after a crash, or the
    // next xdotool. A desktop's server does not reset under a session.
    server_ = std::make_unique<Running>(
        std::vector<std::string>{XVFB_PROGRAM, "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-r", "-screen",
                                 "0", size + "x24"},
        std::filesystem::path());
    // The display's number comes on a line of its own.
    std::string number;
    Eventually([&] {
      for (const std::string& line : Lines(server_->session().Output(0))) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number = line;
      }
      return !number.empty();
    });
    if (number.empty()) return;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    ready_ = Eventually([] { return RunProgram(XWININFO_PROGRAM, {"-root"}, {}).exitCode == 0; });
    if (!ready_) std::fprintf(stderr, "the X server at :%s took no client; another starts\n", number.c_str());
  }

  std::unique_ptr<Running> server_;
  std::string earlier_;
  bool ready_ = false;
  std::optional<std::string> previous_;
};

// The whole numbers in what xprop answers for `args`.
std::vector<int> PropertyNumbers(const std::vector<std::string>& args) {
  const HostRun answer = RunProgram(XPROP_PROGRAM, args, {});
  std::vector<int> numbers;
  // "NAME(CARDINAL) = 1, 1, 20, 1", "NAME(WINDOW): window id # 0x20020b"
  const std::size_t start = answer.out.find_first_of("=#");
  if (answer.exitCode != 0 || start == std::string::npos) return numbers;
  std::istringstream values(answer.out.substr(start + 1));
  for (std::string value; std::getline(values, value, ',');) {
    if (value.find_first_of("0123456789") != std::string::npos)
      numbers.push_back(std::stoi(value, nullptr, 0));
  }
  return numbers;
}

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

// Where the X server has the program's window, its inside without a frame;
// none while it has no such window.
std::optional<Placement> FindWindow() {
  const HostRun info = RunProgram(XWININFO_PROGRAM, {"-name", "tickwell-host"}, {});
  if (info.exitCode != 0) return std::nullopt;
  return Placement{Field(info.out, "Absolute upper-left X:"), Field(info.out, "Absolute upper-left Y:"),
                   Field(info.out, "Width:"), Field(info.out, "Height:")};
}

// Every window the X server has, for a failure's message.
std::string WindowTree() {
  const HostRun tree = RunProgram(XWININFO_PROGRAM, {"-root", "-tree"}, {});
  return "xwininfo -root -tree (exit " + std::to_string(tree.exitCode) + "):\n" + tree.out + tree.err;
}

Placement MeasureWindow() {
  const std::optional<Placement> window = FindWindow();
  EXPECT_TRUE(window) << "no tickwell-host window";
  return window.value_or(Placement{-1, -1, -1, -1});
}

#ifdef OPENBOX_PROGRAM
// openbox on the screen, once it has said it manages it.
class WindowManager {
 public:
  WindowManager() : manager_({OPENBOX_PROGRAM}, {}) {
    ready_ = Eventually([] { return PropertyNumbers({"-root", "_NET_SUPPORTING_WM_CHECK"}).size() == 1; });
  }
  bool ready() const { return ready_; }
  const std::string& log() { return manager_.session().Output(0); }

 private:
  Running manager_;
  bool ready_ = false;
};
#endif

using Frame = std::vector<int>;  // left, right, top, bottom

struct FramedWindow {
  Frame frame;      // none if the window manager has not framed it
  Placement outer;  // the window with its frame
};

// The live window as the window manager frames it, once it stands where
// `expected` puts a window with that frame: the host fits it again as soon
// as it learns the frame's size.
FramedWindow WaitForTheFrameToFit(Placement (*expected)(const Frame& frame)) {
  FramedWindow window;
  Eventually([&] {
    window.frame = PropertyNumbers({"-name", "tickwell-host", "_NET_FRAME_EXTENTS"});
    if (window.frame.size() != 4) return false;
    const Placement inside = MeasureWindow();
    const Frame& f = window.frame;
    window.outer =
        Placement{inside.x - f[0], inside.y - f[2], inside.width + f[0] + f[1], inside.height + f[2] + f[3]};
    return window.outer == expected(window.frame);
  });
  return window;
}

// The live window, with its trace.
class LiveWindowRun : public Running {
 public:
  LiveWindowRun(std::vector<std::string> args, const TempFolder& cwd)
      : Running(Words(std::move(args)), cwd.path()) {}
  // Until the plugin's saved settings have been read, so that frames have
  // run and a value typed from then on stays.
  bool Started() { return session().WaitFor("Loading the persistent storage cfg"); }
  const std::string& Output() { return session().Output(0); }

  // Keys as a person presses them: the text, then Enter held until the
  // console has echoed the line. Dear ImGui 1.86 reads a key's state once a
  // frame, so a press shorter than a frame can go unseen.
  void TypeLine(const std::string& line) {
    EXPECT_EQ(RunProgram(XDOTOOL_PROGRAM, {"type", "--delay", "20", line}, {}).exitCode, 0);
    const std::size_t before = Output().size();
    EXPECT_EQ(RunProgram(XDOTOOL_PROGRAM, {"keydown", "Return"}, {}).exitCode, 0);
    EXPECT_TRUE(session().WaitFor("] " + line + "\n", before)) << Output();
    EXPECT_EQ(RunProgram(XDOTOOL_PROGRAM, {"keyup", "Return"}, {}).exitCode, 0);
  }

  // Until the console line takes every key: keys typed before the window's
  // first frames have run (slow under the sanitizers on a busy machine) are
  // lost, and a line would run cut. Types a line that changes nothing until
  // the console echoes it whole.
  bool ConsoleTakesKeys() {
    const std::string line = "plugin list";
    for (int attempt = 0; attempt < 10; ++attempt) {
      const std::size_t before = Output().size();
      RunProgram(XDOTOOL_PROGRAM, {"type", "--delay", "20", line}, {});
      RunProgram(XDOTOOL_PROGRAM, {"keydown", "Return"}, {});
      const bool echoed = session().WaitFor("] ", before);
      RunProgram(XDOTOOL_PROGRAM, {"keyup", "Return"}, {});
      if (echoed && Output().find("] " + line + "\n", before) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static std::vector<std::string> Words(std::vector<std::string> args) {
    args.insert(args.begin(), {TICKWELL_HOST, "--window", "--data-dir", "data", "--trace", "trace.jsonl"});
    return args;
  }
};

#endif

class LiveWindowOnScreen : public Render {
 protected:
  void SetUp() override {
    Render::SetUp();
    if (IsSkipped()) return;
#ifndef XVFB_PROGRAM
    TICKWELL_TOOL_MISSING(
        "Xvfb, xdotool, xwininfo or xprop is not installed (scripts/setup.sh installs them)");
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
    ASSERT_TRUE(run.Started()) << run.Output();
    EXPECT_EQ(MeasureWindow(), item.window);
    ASSERT_EQ(run.Stop(), 0) << run.Output();

    const Box box = LastBox(ReadTrace(cwd.path() / "trace.jsonl"));
    EXPECT_GT(box.minX, item.window.width / 2);
    EXPECT_GT(box.minY, item.window.height - 60);
    EXPECT_LE(box.maxX, item.window.width);
    EXPECT_LE(box.maxY, item.window.height);
  }
#endif
}

// A window manager frames the window some time after it shows: the frame
// fits too, or its title bar pushes the console at the window's bottom off
// the screen.
TEST_F(LiveWindowOnScreen, FitsTheScreenWithTheWindowManagersFrame) {
#if !defined(OPENBOX_PROGRAM)
  TICKWELL_TOOL_MISSING(
      "openbox is not installed (scripts/setup.sh installs it): no window manager to frame the window");
#elif defined(XVFB_PROGRAM)
  VirtualScreen screen("1280x800");
  ASSERT_TRUE(screen.ready()) << screen.log();
  WindowManager manager;
  ASSERT_TRUE(manager.ready()) << manager.log();
  TempFolder cwd;
  LiveWindowRun run({}, cwd);
  ASSERT_TRUE(run.Started()) << run.Output();
  const FramedWindow window = WaitForTheFrameToFit([](const Frame&) { return Placement{0, 0, 1280, 800}; });
  ASSERT_EQ(window.frame.size(), 4u) << "the window manager put no frame around the window";
  EXPECT_GT(window.frame[2], 0) << "a frame with no title bar shows nothing";
  EXPECT_EQ(window.outer, (Placement{0, 0, 1280, 800}));
  EXPECT_EQ(run.Stop(), 0) << run.Output();
#endif
}

// A panel along the top and a dock at the left, as on a desktop: the window
// manager leaves their strips out of the work area, and the window fits
// what is left, frame and all, and stands centred in it. Fitted to the
// whole screen, or to the screen's size without its offset, the window
// would sit under a panel.
TEST_F(LiveWindowOnScreen, FitsTheAreaThePanelsLeave) {
#if !defined(OPENBOX_PROGRAM)
  TICKWELL_TOOL_MISSING(
      "openbox is not installed (scripts/setup.sh installs it): no window manager to frame the window");
#elif defined(XVFB_PROGRAM) && defined(PANEL_PROGRAM)
  VirtualScreen screen("1280x800");
  ASSERT_TRUE(screen.ready()) << screen.log();
  // Before the window manager, which takes in the windows it finds as it
  // starts: a panel mapped while it is still starting may be passed over.
  Running panels({PANEL_PROGRAM, "top:30", "left:50"}, {});
  ASSERT_TRUE(Eventually([] {
    return RunProgram(XWININFO_PROGRAM, {"-root", "-children"}, {}).out.find("1280x30+0+0") !=
           std::string::npos;
  })) << panels.session().Output(0) << "the X server wrote:\n"
      << screen.log();
  WindowManager manager;
  ASSERT_TRUE(manager.ready()) << manager.log();
  const Placement usable{50, 30, 1230, 770};
  ASSERT_TRUE(Eventually([&] {
    const std::vector<int> area = PropertyNumbers({"-root", "_NET_WORKAREA"});  // per desktop
    return area.size() >= 4 && Placement{area[0], area[1], area[2], area[3]} == usable;
  })) << "the window manager's work area is not the screen less the panels: "
      << panels.session().Output(0);

  const struct {
    std::vector<std::string> args;
    // Where the window stands, its frame included, for a frame of that size.
    Placement (*expected)(const Frame& frame);
  } cases[] = {
      {{},
       [](const Frame&) {
         return Placement{50, 30, 1230, 770};
       }},
      {{"--display", "640x400"},
       [](const Frame& frame) {
         const int width = 640 + frame[0] + frame[1];
         const int height = 400 + frame[2] + frame[3];
         return Placement{50 + (1230 - width) / 2, 30 + (770 - height) / 2, width, height};
       }},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.args.empty() ? "the default display size" : item.args[1]);
    TempFolder cwd;
    LiveWindowRun run(item.args, cwd);
    ASSERT_TRUE(run.Started()) << run.Output();
    const FramedWindow window = WaitForTheFrameToFit(item.expected);
    ASSERT_EQ(window.frame.size(), 4u) << "the window manager put no frame around the window";
    EXPECT_EQ(window.outer, item.expected(window.frame));
    EXPECT_EQ(run.Stop(), 0) << run.Output();
  }
#endif
}

TEST_F(LiveWindowOnScreen, ALineTypedWithNoClickRunsAndIsEchoedBeforeItsOutput) {
#ifdef XVFB_PROGRAM
  VirtualScreen screen("1280x800");
  ASSERT_TRUE(screen.ready()) << screen.log();
  TempFolder cwd;
  LiveWindowRun run({}, cwd);
  ASSERT_TRUE(run.Started()) << run.Output();
  run.TypeLine("tkw_scale 2");
  run.TypeLine("tkw_scale");
  const std::string answer = "tkw_scale = \"2\"";
  EXPECT_TRUE(run.session().WaitFor(answer)) << run.Output();
  ASSERT_EQ(run.Stop(), 0) << run.Output();

  const std::vector<std::string> lines = Lines(run.Output());
  const std::vector<std::string> typed{"] tkw_scale 2", "] tkw_scale", answer};
  EXPECT_NE(std::search(lines.begin(), lines.end(), typed.begin(), typed.end()), lines.end()) << run.Output();
  EXPECT_NE(ReadBytes(cwd.path() / "data" / "cfg" / "tikka.cfg").find("tkw_scale \"2\""), std::string::npos);
#endif
}

// The number of the last frame the trace has drawn by now (the supervised
// host writes each line as it goes).
long LastTracedFrame(const std::filesystem::path& trace) {
  const std::string text = ReadBytes(trace);
  const std::string key = "\"frame\":";
  const std::size_t at = text.rfind(key);
  return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size()));
}

// Frames run at --fps in wall time, where nothing else paces them (a
// virtual screen, a software renderer): not back to back. The count is
// taken over seconds of wall time, so the bounds are loose below, for a
// busy machine, and close above, where running unpaced would show.
TEST_F(LiveWindowOnScreen, RunsAtItsFrameRate) {
#ifdef XVFB_PROGRAM
  VirtualScreen screen("640x400");
  ASSERT_TRUE(screen.ready()) << screen.log();
  TempFolder cwd;
  LiveWindowRun run({"--fps", "30", "--display", "320x200"}, cwd);
  ASSERT_TRUE(run.Started()) << run.Output();
  const long first = LastTracedFrame(cwd.path() / "trace.jsonl");
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long last = LastTracedFrame(cwd.path() / "trace.jsonl");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(run.Stop(), 0) << run.Output();
  const double rate = static_cast<double>(last - first) / seconds;
  EXPECT_LE(rate, 33.0);
  EXPECT_GE(rate, 15.0);
#endif
}

// A plugin that crashes in the live window: the window comes back where the
// person had moved it, and its console shows the report.
TEST_F(LiveWindowOnScreen, ComesBackWhereItWasAfterAPluginCrashed) {
#ifdef XVFB_PROGRAM
  VirtualScreen screen("1280x800");
  ASSERT_TRUE(screen.ready()) << screen.log();
  TempFolder cwd;
  LiveWindowRun run({"--display", "640x400", "--plugin", FAULT_MODULE}, cwd);
  // What a failure shows: a window that does not come has been seen only in
  // whole suites on a loaded machine, never alone.
  const auto seen = [&] {
    const std::string trace = ReadBytes(cwd.path() / "trace.jsonl");
    return WindowTree() + "the host wrote:\n" + run.Output() + "the X server wrote:\n" + screen.log() +
           "the trace ends:\n" + trace.substr(trace.size() > 1500 ? trace.size() - 1500 : 0);
  };
  ASSERT_TRUE(Eventually([] { return FindWindow() && FindWindow()->width == 640; })) << seen();
  EXPECT_EQ(RunProgram(XDOTOOL_PROGRAM, {"search", "--name", "tickwell-host", "windowmove", "100", "150"}, {}).exitCode, 0);
  ASSERT_TRUE(Eventually([] { return MeasureWindow().x == 100; })) << "the window did not move";
  const Placement moved = MeasureWindow();
  ASSERT_TRUE(run.ConsoleTakesKeys()) << run.Output();  // frames have run, which tell the place on
  run.TypeLine("fault null");
  ASSERT_TRUE(run.session().WaitFor("The host restarted without Faulty")) << run.Output();
  // The new window, once it is there.
  EXPECT_TRUE(Eventually([&] { return FindWindow() == moved; }))
      << "now " << ::testing::PrintToString(FindWindow()) << "\n"
      << seen();
  EXPECT_EQ(run.Stop(), 3) << run.Output();
  EXPECT_NE(run.Output().find("Plugin Faulty crashed in its console command fault", 0), std::string::npos);
#endif
}

}  // namespace
}  // namespace hostapp_test
