// The table of tickwell-host's options: one row per option, and every fact
// about an option in its row: how it is written, how its values are read,
// its default, what it does when it runs and how the console lists it.
// Parsing, the usage text, running the actions, the -i console's host
// commands and its .help all read it, so a new option is a new row.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace hostrt {
class Host;
}
namespace hostui {
class HostUi;
class UiDriver;
}  // namespace hostui

namespace hostapp {

// A whole number from `min` to `max` in plain decimal digits, no sign;
// false, leaving *out, for anything else.
bool ParseLong(const std::string& text, long min, long max, long* out);

enum class OptionKind {
  Setting,   // applies before the plugin loads
  Action,    // runs in order after the plugin loads
  UiAction,  // an action on the host's UI (the settings page, the pointer)
  Help,      // prints the usage text; nothing runs
};

// What actions act on once the plugin is loaded: the host, its UI and the
// frames. The program's App is one.
class Stage {
 public:
  virtual hostrt::Host& Host() = 0;
  virtual hostui::HostUi& Ui() = 0;
  virtual hostui::UiDriver& Driver() = 0;
  // Runs `count` frames, fewer once the user has closed the live window.
  virtual void Frames(long count) = 0;
  // Runs a line of console input given to the run; if it fails, the run
  // exits 1 at its end.
  virtual void ExecuteLine(const std::string& line) = 0;
  virtual bool Screenshot(const std::filesystem::path& file, std::string* error) = 0;
  // The -i console on standard input, until its end or .quit.
  virtual bool Interactive(std::string* error) = 0;

 protected:
  ~Stage() = default;
};

// Where a reader puts what it read.
struct OptionTarget {
  Options* options;  // a setting's value; null on the console, which has no settings
  Action* action;    // an action
  bool canRender;
};

// Reads an option with its values (words[0] is the option as typed, and
// every error line names it so); on failure returns false with one line in
// *error.
using OptionReader = bool (*)(const std::vector<std::string>& words, const OptionTarget& into,
                              std::string* error);

// Runs an action read by its row; on failure returns false with one line in
// *error.
using ActionHandler = bool (*)(Stage& on, const Action& action, std::string* error);

// How the -i console's .help lists an action as a host command.
struct HostCommandHelp {
  int place;                // from 1, in the order .help lists them; 0: not listed
  std::string_view values;  // the values' names there
};

struct OptionRow {
  std::string_view name;    // as typed: "--fps"
  std::string_view values;  // the values' names, one word each: "WxH", "LABEL DX"
  OptionKind kind;
  OptionReader read;            // null for Help, which is answered before parsing
  ActionHandler run = nullptr;  // an action's
  std::string_view help{};      // a setting's explanation in the usage text
  // A setting's value when the command line does not give one, as it would
  // be typed; the usage text shows it. Empty: the setting's default depends
  // on where the program runs, and its help says which.
  std::string_view byDefault{};
  // Whether --window can take the option: the live window brings its own
  // input, so an action that feeds the UI input needs the headless host.
  bool headlessOnly = false;
  // Whether the action reads the frame's pixels, so a headless run renders.
  bool readsPixels = false;
  HostCommandHelp console{0, ""};

  // How many values follow the name.
  constexpr int Arity() const {
    if (values.empty()) return 0;
    int words = 1;
    for (const char c : values) words += c == ' ';
    return words;
  }
  constexpr bool IsAction() const { return kind == OptionKind::Action || kind == OptionKind::UiAction; }

  // The table's rows are built by these, so that each row names only what
  // it has.
  constexpr OptionRow Default(std::string_view value) const {
    OptionRow row = *this;
    row.byDefault = value;
    return row;
  }
  constexpr OptionRow HeadlessOnly() const {
    OptionRow row = *this;
    row.headlessOnly = true;
    return row;
  }
  constexpr OptionRow ReadsPixels() const {
    OptionRow row = *this;
    row.readsPixels = true;
    return row;
  }
  constexpr OptionRow OnConsole(int place, std::string_view shownValues) const {
    OptionRow row = *this;
    row.console = {place, shownValues};
    return row;
  }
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
