// The -i console: each line is console input for the host, except lines
// that start with "." which are host commands (".frames 10",
// ".screenshot f.png", ".click Show clock", ".quit"), and `help`, which
// lists the host's console commands. End of input quits.
#pragma once

#include <filesystem>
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
void RunConsole(std::istream& in, std::ostream& out, hostrt::Host& host, const ActionRunner& run,
                bool canRender, bool showPrompt, bool* lineFailed);

#if !defined(_WIN32)
// The console at a terminal on standard input: lines typed with editing
// and history (kept in the data folder's console_history) where the
// terminal allows, and `frame` run every 1/fps s of wall time while a line
// is being typed. The host's console lines go to `out` meanwhile, above the
// line being typed, and after it ends. Ctrl-D or .quit ends it.
void RunTerminalConsole(std::ostream& out, hostrt::Host& host, const ActionRunner& run, bool canRender,
                        const std::function<void()>& frame, int fps, const std::filesystem::path& dataDir);
#endif

}  // namespace hostapp
