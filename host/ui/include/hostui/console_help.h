// What `help` answers where a person types console lines (the live window's
// console, tickwell-host's -i): the host's own console commands. Elsewhere
// (a cfg file, a plugin's executeCommand) `help` is a console line like any
// other, and the host knows no such command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hostui {

// The answer, one console line each.
std::vector<std::string> ConsoleHelpLines();

// Whether a typed line is `help` (blanks around it aside).
bool AsksForHelp(std::string_view line);

}  // namespace hostui
