// The -i console's lines as a person types them at a terminal (POSIX only;
// the Windows console keeps reading plain lines).
//
// Frames go on while it waits for a line, one each 1/fps s of wall time, as
// the game goes on rendering while someone types, so the plugin's timers
// fire and the module watch looks. On a terminal that can move its cursor
// (and TERM is neither unset nor "dumb") the line is edited with libedit:
// arrows, Home/End, Ctrl-R search, history kept in a file, Tab completion,
// and Ctrl-C drops the line being typed. Elsewhere lines are read as the
// terminal's own line discipline hands them over.
#pragma once

#if !defined(_WIN32)

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "line_completer.h"

namespace hostapp {

struct TerminalHooks {
  // Runs one frame; it may print console lines through Print.
  std::function<void()> frame;
  int fps = 60;
  // The names that may follow the words `before` of a command, for Tab.
  ConsoleNames names;
};

// The terminal the lines are typed at and drawn on, and the clock that
// paces the frames meanwhile.
struct TerminalStreams {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

class TerminalInput {
 public:
  // `historyFile` is read now and each line typed is appended to it, as
  // HistoryFile (history_file.h) keeps it; a file that cannot be read or
  // written leaves the history to this run, with one line saying so.
  // Console lines go to `out`, which writes to `streams.out`.
  TerminalInput(std::ostream& out, TerminalHooks hooks, const std::filesystem::path& historyFile,
                TerminalStreams streams = {});
  ~TerminalInput();
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  // The next line typed, with a prompt before it; false at the end of input
  // (Ctrl-D). An exception from a frame comes out of here.
  bool ReadLine(std::string* line);
  // Writes one console line. While a line is being typed, the prompt and
  // that line leave the screen for it and are drawn again below it.
  void Print(const std::string& line);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hostapp

#endif
