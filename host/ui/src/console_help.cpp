/*
 * Lays out the console's help from the host's command table, so a new table row needs no change
 * here, and decides whether an entered line asks for that help.
 */
#include "hostui/console_help.h"

#include <algorithm>

#include "hostrt/console_commands.h"

namespace hostui {
namespace {

// Beside the host's own commands, what every other line is.
constexpr std::string_view kOtherSynopsis = "NAME [VALUE]";
constexpr std::string_view kOtherHelp =
    "a variable alone shows its value, with a value sets it; or a plugin's command";

}  // namespace

std::vector<std::string> ConsoleHelpLines() {
  const std::vector<hostrt::ConsoleCommandRow>& rows = hostrt::ConsoleCommandRows();
  std::size_t column = kOtherSynopsis.size();
  for (const hostrt::ConsoleCommandRow& row : rows) column = std::max(column, row.synopsis.size());
  const auto line = [column](std::string_view synopsis, std::string_view help) {
    std::string text = "  " + std::string(synopsis);
    // Only pads, never cuts, as column is at least the length of each synopsis passed in. Were the
    // 12 characters of kOtherSynopsis the longest, every help text would start at offset 16.
    text.resize(2 + column + 2, ' ');
    return text.append(help);
  };
  std::vector<std::string> lines{"console commands:"};
  for (const hostrt::ConsoleCommandRow& row : rows) lines.push_back(line(row.synopsis, row.help));
  lines.push_back(line(kOtherSynopsis, kOtherHelp));
  return lines;
}

bool AsksForHelp(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  // A blank line stops here, before npos enters the arithmetic below.
  if (first == std::string_view::npos) return false;
  const std::size_t last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1) == "help";
}

}  // namespace hostui
