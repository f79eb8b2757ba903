// The part of the supervisor that differs between systems: starting a
// child that runs the host, hearing what it writes, asking a hung one where
// it is, ending it, and reading the report its crash handler wrote. The
// supervisor's own logic (supervisor.cpp) is the same everywhere and sees
// the child only through this.
//
// On Linux the child is forked (supervised_child_posix.cpp); on Windows it
// is this program started again, with a private first option that names
// the handles it inherits (supervised_child_windows.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostrt/call_board.h"
#include "supervision.h"
#include "supervisor.h"

namespace hostapp {

// How a child ended.
struct Ending {
  enum class Kind {
    Exited,   // by its own exit, with `status`
    Crashed,  // by a fault: `status` is the signal, or on Windows the exception code
    Stopped,  // stopped on purpose (SIGINT, SIGTERM, SIGHUP, SIGKILL; Ctrl-C on Windows): no fault
    Hung,     // ended by the supervisor after a call did not return
  } kind = Kind::Exited;
  int status = 0;
  // Crashed: the system's name for what ended it, the reason when the child
  // wrote no report of its own.
  std::string cause;
  // Crashed by an abort: the C library's last line on stderr may say why.
  bool aborted = false;
};

// One frame of a report: where, and the line the report prints for it.
struct ReportFrame {
  std::string modulePath;  // empty where no module holds the address
  std::uint64_t offset = 0;
  std::string line;  // "  #0 Faulty.so+0x1139 FaultNull() at fault_plugin.cpp:52"
};

// What the child's crash handler (or, for a hang, the stack request) said.
struct ChildReport {
  std::string reason;
  std::vector<ReportFrame> frames;
  // The fault was on a thread of a plugin's own, not the host's.
  bool otherThread = false;
};

// What the child wrote since the last look.
struct ChildOutput {
  std::string events;  // messages (supervision.h)
  std::string report;  // its crash handler's report
  std::string errors;  // its stderr
};

class SupervisedChild {
 public:
  // Takes over what the supervisor's process needs while children come and
  // go: signals, the terminal's modes, the shared board. `args`: the
  // program's arguments, for a system that starts the program again.
  explicit SupervisedChild(const std::vector<std::string>& args);
  ~SupervisedChild();
  SupervisedChild(const SupervisedChild&) = delete;
  SupervisedChild& operator=(const SupervisedChild&) = delete;

  hostrt::CallBoard& Board();
  // Starts a child that runs `main` from `state`.
  bool Start(const ChildMain& main, StartState state, std::string* error);
  // Waits a little (kLookEveryMs at most) for the child to write or end, and
  // adds what it wrote to `output`. Once it has ended: how, with everything
  // it wrote read.
  std::optional<Ending> Look(ChildOutput* output);
  // Asks the child, stuck in a call, where it is. The answer comes as a
  // report: through the child's report pipe, or added to `report` at once
  // where the supervisor finds it out itself.
  void AskForStack(std::string* report);
  void Kill();
  // The terminal's modes as they were before the child, which may have died
  // with the terminal in its own.
  void RestoreTerminal();
  // A child stopped on purpose: the supervisor ends the same way, where the
  // system lets it (Linux: by the same signal). Returns if it did not.
  void EndAsStopped(const Ending& ending);

  static constexpr int kLookEveryMs = 50;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether `bytes` hold a whole report yet.
bool HasChildReport(const std::string& bytes);
// Whether the child has begun to write a report (a cut one counts): a child
// writing the report of a deep stack is not hanging.
bool ChildReportBegun(const std::string& bytes);
// Reads the last report in `bytes` into words; false when there is none.
bool ReadChildReport(const std::string& bytes, ChildReport* report);

}  // namespace hostapp
