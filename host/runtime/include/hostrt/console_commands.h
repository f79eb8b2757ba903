// The host's own console commands, a row each: the one place that says what
// a command is called, how it is written, what it does, what may follow its
// words and what runs it. The console's dispatch, usage lines and
// completion, and the help of the consoles a person types at, are all read
// from these rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pluginsdk/pluginsdk.h"

namespace hostrt {

namespace detail {
struct CommandParts;  // what a command's handler may reach (console_commands.cpp)
}

// What completion offers after a command's own words.
enum class NextWords {
  None,           // a path or nothing: no names
  LoadedPlugins,  // the loaded plugins' names
  Variables,      // the variables' names
  Fixed,          // the row's one fixed word
};

struct ConsoleCommandRow {
  std::string_view words;     // its own words: "plugin stats"
  std::string_view synopsis;  // how it is written: "plugin stats [reset]"
  std::string_view help;      // what it does, for help
  NextWords next;
  std::string_view fixed;  // with NextWords::Fixed: "reset"
  // Runs it with all its words; false when it failed, with the line to
  // write in *failure (empty: written already).
  bool (*run)(detail::CommandParts& parts, const std::vector<std::string>& words, std::string* failure);
};

// In the order help lists them; rows that share a first word stand
// together.
PLUGINSDK_API const std::vector<ConsoleCommandRow>& ConsoleCommandRows();

}  // namespace hostrt
