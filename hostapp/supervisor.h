// tickwell-host as a supervisor: the host (the runtime, its plugins, the
// frames, the live window) runs in a child process, forked from the
// supervisor before any of it was made, and the supervisor outlives it. A plugin that
// crashes, ends the process or hangs in one of its calls is reported
// (which plugin, in which call, why, and the stack), and a session that a
// person drives (-i, --window, --watch) goes on in a new child, with the
// other plugins and every variable's value as they were.
//
// The supervisor holds nothing of the runtime: what it knows of the child,
// the child told it (supervision.h), and it symbolises a stack only after
// the child has died.
//
// On Linux the child is forked before anything of the host is made. On
// Windows it is the program started again with a private first option
// (TakeChildStart), its standard input and output the supervisor's.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "options.h"

namespace hostapp {

// Whether this build can run the host under a supervisor.
bool CanSupervise();

class ChildLink;

// Runs the host in a child, told through `link`; the child's exit code.
using ChildMain = std::function<int(ChildLink& link)>;

// Runs the session under the supervisor: each child runs `child` (on
// Windows: the program again, with `args`). The process's exit code, or on
// Linux it ends by the signal that ended the child (SIGINT, SIGTERM,
// SIGHUP, SIGKILL).
int Supervise(const Options& options, const std::vector<std::string>& args, const ChildMain& child);

// A child that is this program started again by its supervisor: what the
// supervisor handed it.
class ChildStart {
 public:
  virtual ~ChildStart() = default;
  virtual ChildLink& Link() = 0;
};

// A crash loop ends a session: a fourth crash that comes within the window
// of three restarts. The window is 10 s, or the whole seconds that
// TICKWELL_CRASH_LOOP_SECONDS names: a machine busy with sanitized builds
// may take longer than that for four crashes that a person's takes 2 s for.
class CrashLoop {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kRestarts = 3;

  explicit CrashLoop(std::chrono::seconds window) : window_(window) {}
  static std::chrono::seconds WindowFromEnvironment();

  // A crash at `now` that the session would restart after: true when it
  // ends the session instead; otherwise it counts as a restart.
  bool Ends(Clock::time_point now);
  std::chrono::seconds window() const { return window_; }

 private:
  std::chrono::seconds window_;
  std::deque<Clock::time_point> restarts_;
};

// When `args` begin with the private option that a supervisor starts its
// child with (on Windows): takes the option off them, installs the crash
// filter, and returns the link to the supervisor; null when they do not
// (and always on Linux). False with one line in *error when the handles it
// names cannot be used.
bool TakeChildStart(std::vector<std::string>* args, std::unique_ptr<ChildStart>* start, std::string* error);

}  // namespace hostapp
