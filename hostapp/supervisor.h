// tickwell-host as a supervisor: the host (the runtime, its plugins, the
// frames, the live window) runs in a child process, this same program
// started with kChildOption, and the supervisor outlives it. A plugin that
// crashes, ends the process or hangs in one of its calls is reported
// (which plugin, in which call, why, and the stack), and a session that a
// person drives (-i, --window, --watch) goes on in a new child, with the
// other plugins and every variable's value as they were.
//
// The supervisor holds nothing of the runtime: what it knows of the child,
// the child told it (supervision.h), and it symbolises a stack only after
// the child has died.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace hostapp {

// Whether this build can run the host under a supervisor.
bool CanSupervise();

// Runs the session under the supervisor; the process's exit code, or it
// ends by the signal that ended the child (SIGINT, SIGTERM, SIGHUP,
// SIGKILL). `args` are the command line's, handed on to each child.
int Supervise(const std::vector<std::string>& args, const Options& options);

}  // namespace hostapp
