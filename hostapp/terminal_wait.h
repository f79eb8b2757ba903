// What the terminal console's two ways of reading lines share (POSIX only):
// the signals a person sends while typing, and the wait for a key that runs
// frames as they fall due meanwhile.
#pragma once

#if !defined(_WIN32)

#include <signal.h>

#include <chrono>
#include <exception>
#include <functional>

namespace hostapp {

// Ctrl-C, a resized terminal and a resume after Ctrl-Z, noted by their
// handlers for the wait to act on between frames. A signal handler has only
// process-wide state to write to, so one guard lives at a time.
class SignalGuard {
 public:
  // `terminal` is the descriptor the lines are typed at.
  explicit SignalGuard(int terminal);
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  // The terminal's settings as they are now, before an editor changes them.
  void KeepTerminalSettings();
  // Lines are edited from now on: resizes and resumes are heard, and a
  // Ctrl-C between lines sets back the kept settings before it stops the
  // program. The editor's settings stay on between lines, so that keys
  // typed meanwhile wait for the next line as typed.
  void LinesAreEdited();
  // While a line is typed Ctrl-C is noted; between lines it does what it
  // did before, with the terminal's settings set back first when edited.
  void LineStarts();
  void LineEnds();

  bool Noted() const;
  // Each true once for each time its signal was noted.
  bool TakeInterrupt();
  bool TakeResize();
  bool TakeContinue();

 private:
  class Handler {
   public:
    explicit Handler(int signal);
    ~Handler();
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    // Without SA_RESTART, so that the signal ends a wait in poll at once.
    void Set(void (*handler)(int));
    void Restore();

   private:
    int signal_;
    struct sigaction before_ {};
  };

  bool edited_ = false;
  Handler interrupt_{SIGINT};
  Handler resize_{SIGWINCH};
  Handler resume_{SIGCONT};
};

// Waits until `input` has something to read or a signal was noted, running
// one frame each `period` of the clock `now` meanwhile.
class FrameWait {
 public:
  using Clock = std::chrono::steady_clock;

  FrameWait(int input, std::function<Clock::time_point()> now, int fps, std::function<void()> frame,
            SignalGuard& signals);

  // The first frame falls due one period from now.
  void Start();
  // False if a frame threw; TakeFailure then has what it threw. An error or
  // hang-up of `input` is for its read to tell.
  bool Wait();
  std::exception_ptr TakeFailure();

 private:
  bool RunFrame();

  int input_;
  std::function<Clock::time_point()> now_;
  Clock::duration period_;
  std::function<void()> frame_;
  SignalGuard& signals_;
  Clock::time_point due_;
  std::exception_ptr failure_;
};

}  // namespace hostapp

#endif
