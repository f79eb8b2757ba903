// Runs the real tickwell-host as a child process in a temporary folder and
// reads back what it leaves: its output, its JSON Lines trace, its PNGs.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "run_program.h"
#include "temp_folder.h"
#include "trace_line.h"

namespace hostapp_test {

using HostRun = testsupport::ProgramRun;
using testsupport::Lines;
using testsupport::ReadBytes;
using testsupport::TempFolder;

// Runs `program args...` in `cwd`, stdin from `input` (empty: /dev/null).
// With xvfb, the program runs under `xvfb-run -a`.
HostRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd, const std::string& input = "", bool xvfb = false);

// tickwell-host as built beside the Tickwell module.
HostRun RunHost(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                const std::string& input = "");

// tickwell-host with a pseudo-terminal of `terminalType` (TERM) as its
// standard input and output, as a person at a terminal runs it; `input` is
// typed at it (echo off). Output and errors both arrive in `out`. What the
// person who runs the tests keeps in their own home stays out of it: see
// AtTerminalIn.
HostRun RunHostOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::string& terminalType, const std::string& input);

// The environment of a program at a terminal started in `cwd`: HOME is
// `cwd`, and EDITRC its .editrc, which a test may write; the person's own
// ~/.editrc (vi mode, say) would change what keys do.
testsupport::Environment AtTerminalIn(const std::filesystem::path& cwd);

// tickwell-host running with pipes for its standard input and output (its
// errors merged into the output), for a test that acts between the lines it
// sends: replaces a file, waits, then sends more. Given a terminal type, at
// a pseudo-terminal of that type instead (see ProgramSession), in the
// environment of AtTerminalIn.
class HostSession : public testsupport::ProgramSession {
 public:
  HostSession(const std::vector<std::string>& args, const std::filesystem::path& cwd,
              const std::string& terminalType = "");
};

// Every file below `folder`, relative to it.
std::vector<std::string> FilesBelow(const std::filesystem::path& folder);

using Event = testsupport::TraceEvent;
std::vector<Event> ReadTrace(const std::filesystem::path& file);
// The canvas events of one frame, in order.
std::vector<Event> CanvasCalls(const std::vector<Event>& trace, int frame);
std::vector<std::string> Ops(const std::vector<Event>& calls);

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
  const unsigned char* At(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
};
Image ReadPng(const std::filesystem::path& file);

}  // namespace hostapp_test
