// The table of tickwell-host's options: one row per option, and every fact
// about an option in its row. Parsing, the usage text, the -i console's
// host commands and its .help all read it, so a new option is a new row
// (and, for a new kind of action, a reader and a case in App::RunAction).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace hostapp {

enum class OptionKind {
  Setting,   // applies before the plugin loads
  Action,    // runs in order after the plugin loads
  UiAction,  // an action on the host's UI (the settings page, the pointer)
  Help,      // prints the usage text; nothing runs
};

// Whether --window can take the option: the live window brings its own
// input, so an action that feeds the UI input needs the headless host.
enum class OptionHost { Any, Headless };

// Where a reader puts what it read.
struct OptionTarget {
  Options* options;  // a setting's value; null on the console, which has no settings
  Action* action;    // an action
  bool canRender;
};

// Reads an option with its values (words[0] is the option as typed); on
// failure returns false with one line in *error.
using OptionReader = bool (*)(const std::vector<std::string>& words, const OptionTarget& into,
                              std::string* error);

// How the -i console's .help lists an action as a host command.
struct HostCommandHelp {
  int place;                // from 1, in the order .help lists them; 0: not listed
  std::string_view values;  // the values' names there
};

struct OptionRow {
  std::string_view name;  // as typed: "--fps"
  int arity;              // how many values follow it
  OptionKind kind;
  OptionReader read;        // null for Help, which is answered before parsing
  std::string_view values;  // the values' names in the usage text: "WxH", "LABEL DX"
  std::string_view help;    // a setting's explanation in the usage text
  OptionHost host;
  HostCommandHelp console;
};

// The rows in the order the usage text lists them.
struct OptionRows {
  const OptionRow* first;
  const OptionRow* last;
  const OptionRow* begin() const { return first; }
  const OptionRow* end() const { return last; }
};

OptionRows AllOptions();

// The row named exactly `name`, or null when no option has that name.
const OptionRow* FindOption(std::string_view name);

}  // namespace hostapp
