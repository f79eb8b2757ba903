/*
 * Turns signals into process-wide flags and waits for a key while frames run on a clock. Handlers
 * set through SignalGuard note a signal, and FrameWait::Wait looks at the flags before it polls,
 * so its caller can take them between frames. KeepTerminalSettings has to come before
 * LinesAreEdited, because a Ctrl-C after LineEnds writes the kept settings back. Start has to come
 * before Wait, which measures from the due time it sets.
 */
#include "terminal_wait.h"

#if !defined(_WIN32)

#include <poll.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace hostapp {
namespace {

volatile sig_atomic_t gInterrupted = 0;
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gContinued = 0;
// The terminal and its settings from before the editor changed them.
volatile sig_atomic_t gTerminal = -1;
termios gTerminalBefore{};

extern "C" void NoteSignal(int signal) {
  if (signal == SIGINT) gInterrupted = 1;
  if (signal == SIGWINCH) gResized = 1;
  if (signal == SIGCONT) gContinued = 1;
}

// Ctrl-C while a line runs stops the program, as it always has, but with
// the terminal as it found it.
extern "C" void RestoreTerminalAndStop(int signal) {
  if (gTerminal >= 0) tcsetattr(gTerminal, TCSANOW, &gTerminalBefore);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  // The signal is blocked while its own handler runs, so the raise below stays pending until this
  // returns. The default action then ends the process, and its parent sees a death by signal.
  sigaction(signal, &stop, nullptr);
  raise(signal);
}

bool Take(volatile sig_atomic_t& noted) {
  const bool was = noted != 0;
  noted = 0;
  return was;
}

}  // namespace

// With no new action given, sigaction only reads the current one, so the destructor has something
// to put back even if Set was never called.
SignalGuard::Handler::Handler(int signal) : signal_(signal) { sigaction(signal_, nullptr, &before_); }

SignalGuard::Handler::~Handler() { Restore(); }

void SignalGuard::Handler::Set(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_, &action, nullptr);
}

void SignalGuard::Handler::Restore() { sigaction(signal_, &before_, nullptr); }

SignalGuard::SignalGuard(int terminal) {
  gInterrupted = gResized = gContinued = 0;
  gTerminal = terminal;
}

SignalGuard::~SignalGuard() { gTerminal = -1; }

void SignalGuard::KeepTerminalSettings() { tcgetattr(gTerminal, &gTerminalBefore); }

void SignalGuard::LinesAreEdited() {
  edited_ = true;
  resize_.Set(NoteSignal);
  resume_.Set(NoteSignal);
}

void SignalGuard::LineStarts() { interrupt_.Set(NoteSignal); }

void SignalGuard::LineEnds() {
  if (edited_) {
    interrupt_.Set(RestoreTerminalAndStop);
  } else {
    interrupt_.Restore();
  }
}

bool SignalGuard::Noted() const { return gInterrupted != 0 || gResized != 0 || gContinued != 0; }

bool SignalGuard::TakeInterrupt() { return Take(gInterrupted); }

bool SignalGuard::TakeResize() { return Take(gResized); }

bool SignalGuard::TakeContinue() { return Take(gContinued); }

FrameWait::FrameWait(int input, std::function<Clock::time_point()> now, int fps, std::function<void()> frame,
                     SignalGuard& signals)
    : input_(input),
      now_(std::move(now)),
      period_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps))),
      frame_(std::move(frame)),
      signals_(signals) {}

void FrameWait::Start() { due_ = now_() + period_; }

bool FrameWait::Wait() {
  for (;;) {
    if (signals_.Noted()) return true;
    const Clock::time_point now = now_();
    if (now >= due_) {
      if (!RunFrame()) return false;
      continue;
    }
    pollfd ready{input_, POLLIN, 0};
    // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would make poll return at once,
    // over and over, until the frame fell due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due_ - now).count();
    const int got = poll(&ready, 1, static_cast<int>(wait));
    // A timeout or an interrupting signal goes round again, to the flag check and the clock.
    if (got > 0 || (got < 0 && errno != EINTR)) return true;
  }
}

bool FrameWait::RunFrame() {
  try {
    frame_();
  } catch (...) {
    failure_ = std::current_exception();
    return false;
  }
  // A frame that ran late is not made up for, as a game drops it.
  due_ = std::max(due_ + period_, now_());
  return true;
}

std::exception_ptr FrameWait::TakeFailure() { return std::exchange(failure_, nullptr); }

}  // namespace hostapp

#endif
