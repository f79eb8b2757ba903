// What tickwell-host asks of the system before it runs: its arguments, its
// own folder, the per-user data folder. Text is UTF-8 on every system, so a
// Windows folder name outside the ANSI code page survives the trip.
#pragma once

#include <istream>

#include <filesystem>
#include <string>
#include <string_view>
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

// Whether standard output and standard error reach a terminal, as they did
// when NoteTerminals looked. It is called once at the start, before the
// supervisor's child is forked: the child's errors then reach the same
// terminal through the supervisor's pipe.
void NoteTerminals();
bool OutputIsTerminal();
bool ErrorsAreTerminal();

// A line as it goes to standard output or standard error: at a terminal
// with its control characters visible (hostcommon::VisibleOnTerminal), so
// that a value, a path or a plugin's line cannot act on the terminal;
// elsewhere (a pipe, a file) byte for byte, since there it is data.
std::string ForOutput(std::string_view line);
std::string ForErrors(std::string_view line);

// Standard input read a byte at a time, never ahead: a process that dies
// after a line leaves the lines after it to the next reader of the same
// input (a host started again after a crash). A Windows console gives a
// line at a time as it is entered, and is read as the C runtime reads it.
std::istream& UnbufferedInput();

// XDG_DATA_HOME, else ~/.local/share, as every desktop program does; on
// Windows the per-user local application data.
std::filesystem::path DefaultDataDir();

}  // namespace hostapp
