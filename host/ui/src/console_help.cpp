#include "hostui/console_help.h"

#include <algorithm>

namespace hostui {
namespace {

struct ConsoleCommand {
  std::string_view synopsis;
  std::string_view what;
};

constexpr ConsoleCommand kCommands[] = {
    {"plugin load PATH|NAME",
     "load a plugin module; a bare NAME is looked for beside the module loaded at start"},
    {"plugin unload NAME", "unload a plugin; NAME is its module's file name without folder and extension"},
    {"plugin reload NAME", "unload a plugin, then load its module file as it is now"},
    {"plugin list", "the loaded plugins, in load order"},
    {"plugin stats [reset]", "what each plugin's calls cost: calls, mean and worst time; reset starts again"},
    {"cvar_remove NAME", "remove a variable"},
    {"NAME [VALUE]", "a variable alone shows its value, with a value sets it; or a plugin's command"},
};

}  // namespace

std::vector<std::string> ConsoleHelpLines() {
  std::size_t column = 0;
  for (const ConsoleCommand& command : kCommands) column = std::max(column, command.synopsis.size());
  std::vector<std::string> lines{"console commands:"};
  for (const ConsoleCommand& command : kCommands) {
    std::string line = "  " + std::string(command.synopsis);
    line.resize(2 + column + 2, ' ');
    lines.push_back(line.append(command.what));
  }
  return lines;
}

bool AsksForHelp(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return false;
  const std::size_t last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1) == "help";
}

}  // namespace hostui
