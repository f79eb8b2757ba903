// What Tab does to the console line being typed, apart from any terminal:
// the word before the cursor is completed as far as the names that fit
// agree, with a blank after a whole name; when they agree no further, they
// are listed instead.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace hostapp {

// The names that may follow the words `before` of a command.
using ConsoleNames = std::function<std::vector<std::string>(const std::vector<std::string>& before)>;

struct Completion {
  std::string insert;               // at the cursor
  std::vector<std::string> listed;  // the names that fit, when none is inserted
  // Nothing fits: nothing to insert and nothing to list.
  bool None() const { return insert.empty() && listed.empty(); }
};

// `line` up to `cursor` (a byte offset) is what completes; what follows the
// cursor stays as it is.
Completion Complete(const std::string& line, std::size_t cursor, const ConsoleNames& names);

// `names` in rows across `columns`, each padded to the widest name and two
// blanks, one line to a row; a name's control bytes are shown, not sent,
// since a plugin names its variables and commands.
std::string ListInColumns(const std::vector<std::string>& names, int columns);

}  // namespace hostapp
