// tickwell-host as a supervisor: the host (the runtime, its plugins, the
// frames, the live window) runs in a child process, forked from the
// supervisor before any of it was made, and the supervisor outlives it. A plugin that
// crashes, ends the process or hangs in one of its calls is reported
// (which plugin, in which call, why, and the stack), and a session that a
// person drives (-i, --window, --watch) goes on in a new child, with the
// other plugins and every variable's value as they were.
//
// The supervisor holds nothing of the runtime: what it knows of the child,
// the child told it (supervision.h), and it symbolises a stack only after
// the child has died.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "options.h"

namespace hostapp {

// Whether this build can run the host under a supervisor.
bool CanSupervise();

class ChildLink;

// Runs the host in a child, told through `link`; the child's exit code.
using ChildMain = std::function<int(ChildLink& link)>;

// Runs the session under the supervisor: each child runs `child`. The
// process's exit code, or it ends by the signal that ended the child
// (SIGINT, SIGTERM, SIGHUP, SIGKILL).
int Supervise(const Options& options, const ChildMain& child);

}  // namespace hostapp
