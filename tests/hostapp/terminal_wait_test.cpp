// The terminal console's wait for a key, in process: a real pipe for the
// terminal, a clock the test moves, and real signals raised at the process.
#include "terminal_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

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

// A clock that stands still until the test moves it.
struct TestClock {
  Clock::time_point at{};
  void Periods(double periods) {
    at += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(periods / kFps));
  }
};

TEST(FrameWait, AKeyEndsTheWaitWithNoFrameBeforeOneIsDue) {
  Pipe terminal;
  SignalGuard signals(terminal.reader());
  TestClock clock;
  int frames = 0;
  FrameWait wait(
      terminal.reader(), [&clock] { return clock.at; }, kFps, [&frames] { ++frames; }, signals);
  wait.Start();
  clock.Periods(0.5);
  terminal.Type();
  EXPECT_TRUE(wait.Wait());
  EXPECT_EQ(frames, 0);
}

// Frames due by the clock run before the wait looks at the terminal; the
// ones a late frame missed are dropped, as a game drops them.
TEST(FrameWait, RunsTheFramesDueAndDropsTheOnesMissed) {
  const struct {
    double late;  // periods past the start
    int frames;
  } rows[] = {{1, 1}, {1.5, 1}, {2, 2}, {10, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.late);
    Pipe terminal;
    SignalGuard signals(terminal.reader());
    TestClock clock;
    int frames = 0;
    FrameWait wait(
        terminal.reader(), [&clock] { return clock.at; }, kFps, [&frames] { ++frames; }, signals);
    wait.Start();
    clock.Periods(row.late);
    terminal.Type();
    EXPECT_TRUE(wait.Wait());
    EXPECT_EQ(frames, row.frames);
  }
}

TEST(FrameWait, AFrameThatThrowsEndsTheWaitAndHandsOverWhatItThrew) {
  Pipe terminal;
  SignalGuard signals(terminal.reader());
  TestClock clock;
  FrameWait wait(
      terminal.reader(), [&clock] { return clock.at; }, kFps,
      [] { throw std::runtime_error("frame failed"); }, signals);
  wait.Start();
  clock.Periods(1);
  EXPECT_FALSE(wait.Wait());
  const std::exception_ptr failure = wait.TakeFailure();
  ASSERT_NE(failure, nullptr);
  EXPECT_THROW(std::rethrow_exception(failure), std::runtime_error);
  EXPECT_EQ(wait.TakeFailure(), nullptr);
}

// Ctrl-C while a line is typed, a resize and a resume end the wait with
// nothing to read, each noted once; the guard leaves the handlers as it
// found them.
TEST(SignalGuard, NotesSignalsWhileALineIsTypedAndRestoresTheHandlers) {
  struct sigaction before[3] = {};
  const int kinds[] = {SIGINT, SIGWINCH, SIGCONT};
  for (int i = 0; i < 3; ++i) sigaction(kinds[i], nullptr, &before[i]);
  {
    Pipe terminal;
    SignalGuard signals(terminal.reader());
    signals.LinesAreEdited();
    signals.LineStarts();
    TestClock clock;
    int frames = 0;
    FrameWait wait(
        terminal.reader(), [&clock] { return clock.at; }, kFps, [&frames] { ++frames; }, signals);
    wait.Start();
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
      EXPECT_TRUE(wait.Wait());
      EXPECT_TRUE((signals.*row.take)());
      EXPECT_FALSE((signals.*row.take)());
      EXPECT_FALSE(signals.Noted());
    }
    EXPECT_EQ(frames, 0);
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
