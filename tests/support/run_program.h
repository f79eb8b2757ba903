// A program run as a child process to its end, with what it wrote kept.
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

}  // namespace testsupport
