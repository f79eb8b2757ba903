// The -i console: each line is console input for the host, except lines
// that start with "." which are host commands (".frames 10",
// ".screenshot f.png", ".click Show clock", ".quit"), and `help`, which
// lists the host's console commands. End of input quits.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "hostrt/host.h"
#include "options.h"

namespace hostapp {

using ActionRunner = std::function<bool(const Action&, std::string*)>;

// A failed host command prints its error and the console goes on. The
// prompt is for a person at a terminal; piped input gets clean output.
// *lineFailed is set when a line failed: console input the host reports
// failed (Host::Execute), or a host command it could not read or run.
bool RunConsole(std::istream& in, std::ostream& out, hostrt::Host& host, const ActionRunner& run,
                bool canRender, bool showPrompt, bool* lineFailed, std::string* error);

}  // namespace hostapp
