// The terminal console's wait for a key, in process: a real pipe for the
// terminal, a clock the test moves, and real signals raised at the process.
#include "terminal_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <utility>

namespace hostapp_test {
namespace {

using hostapp::FrameWait;
using hostapp::SignalGuard;
using Clock = FrameWait::Clock;

constexpr int kFps = 60;

class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(ends_), 0); }
  ~Pipe() {
    close(ends_[0]);
    close(ends_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int reader() const { return ends_[0]; }
  void Type() const { ASSERT_EQ(write(ends_[1], "k", 1), 1); }

 private:
  int ends_[2] = {-1, -1};
};

// A wait at a pipe for a terminal, under a clock that stands still until
// the test moves it, counting the frames it runs; each frame runs `frame`.
struct Waiting {
  explicit Waiting(std::function<void()> frame = [] {})
      : wait(
            terminal.reader(), [this] { return at; }, kFps,
            [this, frame = std::move(frame)] {
              ++frames;
              frame();
            },
            signals) {
    wait.Start();
  }
  void Periods(double periods) {
    at += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(periods / kFps));
  }

  Pipe terminal;
  SignalGuard signals{terminal.reader()};
  Clock::time_point at{};
  int frames = 0;
  FrameWait wait;
};

// Frames due by the clock run before the wait looks at the terminal; the
// ones a late frame missed are dropped, as a game drops them. A key ends
// the wait.
TEST(FrameWait, RunsTheFramesDueAndDropsTheOnesMissed) {
  const struct {
    double late;  // periods past the start
    int frames;
  } rows[] = {{0.5, 0}, {1, 1}, {1.5, 1}, {2, 2}, {10, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.late);
    Waiting waiting;
    waiting.Periods(row.late);
    waiting.terminal.Type();
    EXPECT_TRUE(waiting.wait.Wait());
    EXPECT_EQ(waiting.frames, row.frames);
  }
}

TEST(FrameWait, AFrameThatThrowsEndsTheWaitAndHandsOverWhatItThrew) {
  Waiting waiting([] { throw std::runtime_error("frame failed"); });
  waiting.Periods(1);
  EXPECT_FALSE(waiting.wait.Wait());
  const std::exception_ptr failure = waiting.wait.TakeFailure();
  ASSERT_NE(failure, nullptr);
  EXPECT_THROW(std::rethrow_exception(failure), std::runtime_error);
  EXPECT_EQ(waiting.wait.TakeFailure(), nullptr);
}

// Ctrl-C while a line is typed, a resize and a resume end the wait with
// nothing to read, each noted once; the guard leaves the handlers as it
// found them.
TEST(SignalGuard, NotesSignalsWhileALineIsTypedAndRestoresTheHandlers) {
  struct sigaction before[3] = {};
  const int kinds[] = {SIGINT, SIGWINCH, SIGCONT};
  for (int i = 0; i < 3; ++i) sigaction(kinds[i], nullptr, &before[i]);
  {
    Waiting waiting;
    SignalGuard& signals = waiting.signals;
    signals.LinesAreEdited();
    signals.LineStarts();
    const struct {
      int signal;
      bool (SignalGuard::*take)();
    } rows[] = {{SIGINT, &SignalGuard::TakeInterrupt},
                {SIGWINCH, &SignalGuard::TakeResize},
                {SIGCONT, &SignalGuard::TakeContinue}};
    for (const auto& row : rows) {
      SCOPED_TRACE(row.signal);
      ASSERT_EQ(raise(row.signal), 0);
      EXPECT_TRUE(signals.Noted());
      EXPECT_TRUE(waiting.wait.Wait());
      EXPECT_TRUE((signals.*row.take)());
      EXPECT_FALSE((signals.*row.take)());
      EXPECT_FALSE(signals.Noted());
    }
    EXPECT_EQ(waiting.frames, 0);
    signals.LineEnds();
  }
  for (int i = 0; i < 3; ++i) {
    struct sigaction after {};
    sigaction(kinds[i], nullptr, &after);
    EXPECT_EQ(after.sa_handler, before[i].sa_handler) << kinds[i];
  }
}

}  // namespace
}  // namespace hostapp_test
