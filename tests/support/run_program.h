// A program run as a child process: to its end with what it wrote kept, at a
// terminal, or held open on pipes while a test talks to it. The one way the
// tests start a program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
  int exitCode = -1;  // -1: it could not be started; 128 + N: ended by signal N
  std::string out;
  std::string err;
};

// Runs `words[0]` (found on PATH if it has no folder) with the rest of
// `words` as its arguments, all UTF-8, in `cwd` (when given), with `input`
// as its standard input.
ProgramRun RunProgram(const std::vector<std::string>& words, const std::filesystem::path& cwd = {},
                      const std::string& input = "");

#if !defined(_WIN32)

// Settings "NAME=value" that take the place of NAME's in the environment a
// program starts with; the rest it inherits.
using Environment = std::vector<std::string>;

// As RunProgram, with a pseudo-terminal as its standard input and output, as
// a person at a terminal runs it; `input` is typed at it (echo off). Output
// and errors both arrive in `out`.
ProgramRun RunProgramOnTerminal(const std::vector<std::string>& words, const std::filesystem::path& cwd,
                                const std::string& input, const Environment& environment = {});

// A program running with pipes for its standard input and output (its errors
// merged into the output), for a test that acts between the lines it sends:
// replaces a file, waits, then sends more. Given a terminal type, it runs
// instead at a pseudo-terminal of 80 columns, with TERM set to it, as a
// person types at it: keys go in as typed and the output holds what the
// terminal shows, echo and cursor moves included.
class ProgramSession {
 public:
  ProgramSession(const std::vector<std::string>& words, const std::filesystem::path& cwd,
                 const std::string& terminalType = "", const Environment& environment = {});
  // Ends its input and waits for it to end, if Finish has not.
  ~ProgramSession();
  ProgramSession(const ProgramSession&) = delete;
  ProgramSession& operator=(const ProgramSession&) = delete;

  bool started() const { return child_ > 0; }
  void Send(const std::string& text);
  // Reads what it has written so far, waiting up to `waitMs` for more.
  const std::string& Output(int waitMs);
  // Waits until what it has written after its first `from` bytes holds
  // `text`, within a limit of 10 s of the clock, meant only to end a broken
  // run; false when it did not.
  bool WaitFor(const std::string& text, std::size_t from = 0);
  // Sends it `number` (SIGTERM, say), for a program that does not end at
  // the end of its input.
  void Signal(int number);
  // Ends its input (at a terminal: Ctrl-D, then the terminal is closed once
  // all output is read), reads the rest and returns the exit code.
  int Finish();

 private:
  bool terminal_ = false;
  int child_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string out_;
};

#endif

}  // namespace testsupport
