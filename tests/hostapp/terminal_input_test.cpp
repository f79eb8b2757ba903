// The terminal console's line reading in process: the real TerminalInput at
// a real pseudo-terminal, with the real libedit. The clock is the test's: it
// moves on a period only once every key typed so far has been read, so each
// frame's keys and console lines come at a known point of the line.
#include "terminal_input.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "files.h"
#include "temp_folder.h"

namespace hostapp_test {
namespace {

namespace fs = std::filesystem;
using hostapp::TerminalHooks;
using hostapp::TerminalInput;
using hostapp::TerminalStreams;
using testsupport::TempFolder;
using Clock = std::chrono::steady_clock;

constexpr int kFps = 60;

// An environment variable set while it lives, as it was again after.
class EnvironmentSetting {
 public:
  EnvironmentSetting(const char* name, const std::string& value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentSetting() {
    if (before_) {
      setenv(name_, before_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

// Console lines through the terminal's own FILE, as std::cout goes through
// stdout, so that they keep their order with what libedit draws.
class FileBuffer : public std::streambuf {
 public:
  explicit FileBuffer(std::FILE* file) : file_(file) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    return static_cast<std::streamsize>(std::fwrite(text, 1, static_cast<std::size_t>(count), file_));
  }
  int sync() override { return std::fflush(file_); }

 private:
  std::FILE* file_;
};

// An editrc of no lines in `folder`, so that the person's own stays out.
std::string EmptyEditrc(const fs::path& folder) {
  testsupport::WriteBytes(folder / "editrc", "");
  return (folder / "editrc").string();
}

// A pseudo-terminal of 80 columns of type `term`, a TerminalInput at it, and
// what it drew. Each frame runs the next step the test gave, typing keys or
// printing console lines; a frame with no step left fails the read.
class AtPseudoTerminal {
 public:
  AtPseudoTerminal(const char* term, const fs::path& folder)
      : term_("TERM", term), editrc_("EDITRC", EmptyEditrc(folder)) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    streams_.in = fdopen(dup(slave_), "r");
    streams_.out = fdopen(dup(slave_), "w");
    streams_.now = [this] { return Now(); };
    buffer_ = std::make_unique<FileBuffer>(streams_.out);
    out_ = std::make_unique<std::ostream>(buffer_.get());
  }
  ~AtPseudoTerminal() {
    input_.reset();
    out_.reset();
    std::fclose(streams_.in);
    std::fclose(streams_.out);
    close(slave_);
    close(master_);
  }
  AtPseudoTerminal(const AtPseudoTerminal&) = delete;
  AtPseudoTerminal& operator=(const AtPseudoTerminal&) = delete;

  // A TerminalInput with `names` for Tab and history in `historyFile`.
  void Start(const fs::path& historyFile, hostapp::ConsoleNames names = {}) {
    TerminalHooks hooks;
    hooks.fps = kFps;
    hooks.frame = [this] {
      // Keys the test never typed would leave the line waiting for ever.
      if (frames_.empty()) throw std::runtime_error("no keys left to type: " + Drawn());
      const std::function<void()> next = frames_.front();
      frames_.erase(frames_.begin());
      next();
    };
    hooks.names =
        names ? std::move(names) : [](const std::vector<std::string>&) { return std::vector<std::string>{}; };
    input_ = std::make_unique<TerminalInput>(*out_, std::move(hooks), historyFile, streams_);
  }

  TerminalInput& input() { return *input_; }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void ThenInAFrame(std::function<void()> frame) { frames_.push_back(std::move(frame)); }

  // All the terminal shows so far, and a line read.
  std::string Drawn() {
    char buffer[4096];
    for (int waiting = 0; ioctl(master_, FIONREAD, &waiting) == 0 && waiting > 0;) {
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      drawn_.append(buffer, static_cast<std::size_t>(got));
    }
    return drawn_;
  }
  // The same once `shows` holds for it, or after a limit meant only to end
  // a broken run: what the program wrote reaches the terminal's other side
  // through the kernel's own queue, which a busy machine runs late.
  std::string DrawnOnceItShows(const std::function<bool(const std::string&)>& shows) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!shows(Drawn()) && std::chrono::steady_clock::now() < limit) {
      pollfd more{master_, POLLIN, 0};
      poll(&more, 1, 100);
    }
    return drawn_;
  }
  std::string Line() {
    std::string line;
    EXPECT_TRUE(input_->ReadLine(&line)) << Drawn();
    return line;
  }

 private:
  Clock::time_point Now() {
    // As the console's own wait asks: an end of input is there to read too.
    pollfd keys{slave_, POLLIN, 0};
    if (poll(&keys, 1, 0) == 0)
      at_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kFps));
    return at_;
  }

  EnvironmentSetting term_;
  EnvironmentSetting editrc_;
  int master_ = -1;
  int slave_ = -1;
  TerminalStreams streams_;
  std::unique_ptr<FileBuffer> buffer_;
  std::unique_ptr<std::ostream> out_;
  std::unique_ptr<TerminalInput> input_;
  std::vector<std::function<void()>> frames_;
  Clock::time_point at_{};
  std::string drawn_;
};

const std::string kPrompt = "tickwell> ";

// Where `text` is drawn after `from`, or npos.
std::size_t After(const std::string& drawn, const std::string& text, std::size_t from) {
  return from == std::string::npos ? from : drawn.find(text, from);
}

TEST(InProcessAtTerminal, TabCompletesANameAndListsTheNamesWhenTheyAgreeNoFurther) {
  TempFolder folder;
  AtPseudoTerminal terminal("xterm", folder.path());
  terminal.Start(folder.path() / "history", [](const std::vector<std::string>& before) {
    return before.empty() ? std::vector<std::string>{"tkw_show", "tkw_scale", "tkw_format"}
                          : std::vector<std::string>{};
  });
  terminal.Type("tkw_s\t");
  terminal.ThenInAFrame([&terminal] { terminal.Type("h\t\r"); });
  EXPECT_EQ(terminal.Line(), "tkw_show ");
  const auto listedThenDrawnAgain = [](const std::string& drawn) {
    return After(drawn, kPrompt + "tkw_s", drawn.find("\r\ntkw_show   tkw_scale\r\n")) != std::string::npos;
  };
  const std::string drawn = terminal.DrawnOnceItShows(listedThenDrawnAgain);
  EXPECT_TRUE(listedThenDrawnAgain(drawn)) << drawn;
}

// Console lines a frame prints go above the line being typed, which is drawn
// again below them as typed so far; the keys after them finish it.
TEST(InProcessAtTerminal, AConsoleLineInAFrameGoesAboveTheLineBeingTyped) {
  for (const char* term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    TempFolder folder;
    AtPseudoTerminal terminal(term, folder.path());
    terminal.Start(folder.path() / "history");
    terminal.Type("tkw_sh");
    terminal.ThenInAFrame([&terminal] {
      terminal.input().Print("Plugin Tickwell reloaded");
      terminal.Type("ow\r");
    });
    EXPECT_EQ(terminal.Line(), "tkw_show");
    // The line discipline's own line cannot be drawn again: the prompt is.
    const std::string again = std::string(term) == "dumb" ? kPrompt : kPrompt + "tkw_sh";
    const auto printedThenDrawnAgain = [&again](const std::string& drawn) {
      return After(drawn, again, drawn.find("Plugin Tickwell reloaded\r\n")) != std::string::npos;
    };
    const std::string drawn = terminal.DrawnOnceItShows(printedThenDrawnAgain);
    EXPECT_TRUE(printedThenDrawnAgain(drawn)) << drawn;
  }
}

// Ctrl-C reaches the program as a SIGINT from the terminal, raised here.
TEST(InProcessAtTerminal, CtrlCDropsTheEditedLineAndAFrameThatThrowsEndsTheRead) {
  TempFolder folder;
  AtPseudoTerminal terminal("xterm", folder.path());
  terminal.Start(folder.path() / "history");
  terminal.Type("tkw_show 0");
  terminal.ThenInAFrame([&terminal] {
    raise(SIGINT);
    terminal.Type("tkw_show\r");
  });
  EXPECT_EQ(terminal.Line(), "tkw_show");
  terminal.Type("tkw");
  terminal.ThenInAFrame([] { throw std::logic_error("the frame failed"); });
  std::string line;
  EXPECT_THROW(terminal.input().ReadLine(&line), std::logic_error);
}

// A second console on the same history file finds the first one's line one
// key up; Ctrl-D at an empty line ends the input.
TEST(InProcessAtTerminal, EditedLinesAreKeptAcrossConsolesAndCtrlDEndsTheInput) {
  TempFolder folder;
  const fs::path history = folder.path() / "history";
  {
    AtPseudoTerminal terminal("xterm", folder.path());
    terminal.Start(history);
    terminal.Type("tkw_show 0\r");
    EXPECT_EQ(terminal.Line(), "tkw_show 0");
  }
  for (const char* term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    AtPseudoTerminal terminal(term, folder.path());
    terminal.Start(history);
    const bool edited = std::string(term) != "dumb";
    terminal.Type(edited ? "\x1b[A\r" : "plain\r");
    EXPECT_EQ(terminal.Line(), edited ? "tkw_show 0" : "plain");
    terminal.Type("\x04");
    std::string line;
    EXPECT_FALSE(terminal.input().ReadLine(&line)) << line;
  }
}

}  // namespace
}  // namespace hostapp_test
