// tickwell-host's command line: settings that apply before the plugin
// loads, and actions run in order after it. The options themselves are the
// rows of option_table.h; what is here reads them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hostapp {

struct OptionRow;

// An action as read from the command line or the console: its row runs it.
struct Action {
  const OptionRow* option = nullptr;
  std::string text;    // Exec: the line; Set: the name; Screenshot: the file; UI: the label
  std::string value;   // Set: the value, escapes resolved
  long count = 0;      // Frames
  float x = 0, y = 0;  // Drag: x is DX; ClickAt: the point
};

// The settings start from their rows' defaults (ParseOptions reads them).
struct Options {
  std::filesystem::path plugin;
  std::filesystem::path dataDir;
  int width = 0;
  int height = 0;
  int fps = 0;
  std::optional<std::filesystem::path> trace;
  // What each plugin's calls cost, written as JSON at the end.
  std::optional<std::filesystem::path> stats;
  bool window = false;
  bool watch = false;
  // One process, with no supervisor: for a debugger.
  bool inProcess = false;
  // Seconds a plugin call may run before it counts as hung; 0: never.
  int watchdog = 0;
  std::vector<Action> actions;
};

// Where things go when the command line does not say.
struct Defaults {
  std::filesystem::path plugin;
  std::filesystem::path dataDir;
  bool canRender = false;
};

// Whether the command line asks for the usage text: then nothing else in it
// is read, not even a bad option.
bool WantsHelp(const std::vector<std::string>& args);

// Checks every option; on failure returns false with one line in *error.
bool ParseOptions(const std::vector<std::string>& args, const Defaults& defaults, Options* options,
                  std::string* error);

// Reads one action of `row` from the console, its values after words[0]
// (the command as typed there, which error lines name).
bool ReadAction(const OptionRow& row, const std::vector<std::string>& words, bool canRender, Action* action,
                std::string* error);

// Resolves \n \r \t \" \\ and \xHH; any other backslash sequence is an error.
bool Unescape(const std::string& text, std::string* out, std::string* error);

std::string Usage();

}  // namespace hostapp
