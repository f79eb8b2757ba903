// What tickwell-host asks of the system before it runs: its arguments, its
// own folder, the per-user data folder. Text is UTF-8 on every system, so a
// Windows folder name outside the ANSI code page survives the trip.
#pragma once

#include <istream>

#include <filesystem>
#include <string>
#include <vector>

namespace hostapp {

// The arguments after the program's name, each as UTF-8 (on Windows read
// from the wide command line, not the ANSI argv).
std::vector<std::string> Arguments(int argc, char** argv);

// The folder the running program lives in (`argv0` only when the system
// cannot say).
std::filesystem::path ProgramFolder(const char* argv0);

// Whether standard input is a terminal a person types at, rather than a pipe
// or a file: only then does the console show its prompt.
bool StandardInputIsTerminal();

// Standard input read a byte at a time, never ahead: a process that dies
// after a line leaves the lines after it to the next reader of the same
// input (a host started again after a crash). A Windows console gives a
// line at a time as it is entered, and is read as the C runtime reads it.
std::istream& UnbufferedInput();

// XDG_DATA_HOME, else ~/.local/share, as every desktop program does; on
// Windows the per-user local application data.
std::filesystem::path DefaultDataDir();

}  // namespace hostapp
