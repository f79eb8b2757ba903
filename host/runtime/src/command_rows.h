// The runtime's side of the console command rows (hostrt/console_commands.h):
// what their handlers reach, and the dispatch, usage lines and completion
// read from them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "hostrt/console_commands.h"

namespace hostrt::detail {

class PluginCommand;
class Plugins;
class Variables;

struct CommandParts {
  PluginCommand& plugin;
  Variables& variables;
  CommandSource source;
};

// The row whose own words `words` start with, or null.
const ConsoleCommandRow* FindCommandRow(const std::vector<std::string>& words);
// The synopses of the rows whose first word is `first`, joined by ", ".
std::string SynopsesOf(std::string_view first);
// The line for words that fit none of the forms of `first`'s rows:
// "plugin: usage: plugin load PATH|NAME, ...".
std::string UsageOf(std::string_view first);
// The rows' first words, each once.
std::vector<std::string> CommandNames();
// What may stand next after `before`, a command's words so far (not none):
// the next of a row's own words, or what the row says follows them.
void AddNextWords(const std::vector<std::string>& before, const Plugins& plugins, const Variables& variables,
                  std::vector<std::string>* names);

}  // namespace hostrt::detail
