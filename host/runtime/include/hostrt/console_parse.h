// The console grammar, shared by typed lines and cfg files. A pure function so
// that tests and fuzzers reach it without a host.
//
//  1. From "//" outside double quotes to the end of the line is a comment.
//  2. ';' outside double quotes separates commands.
//  3. Blanks (space, tab) outside double quotes separate words.
//  4. Double quotes group and are removed; "" is an empty word; a quote left
//     open runs to the end of the line. There are no escapes.
// A line end (LF, CR) ends comments and open quotes and separates commands,
// so a text of several lines parses as those lines one after the other.
// Commands without any word are left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pluginsdk/api.h"

namespace hostrt {

using ConsoleCommand = std::vector<std::string>;

PLUGINSDK_API std::vector<ConsoleCommand> ParseConsoleLine(std::string_view line);

}  // namespace hostrt
