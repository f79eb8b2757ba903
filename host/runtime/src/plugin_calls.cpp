#include "plugin_calls.h"

namespace hostrt::detail {

void PluginCalls::RunQueue() {
  if (runningQueue_ || closing_) return;
  runningQueue_ = true;
  // Plugin calls inside the drain return with no plugin on the stack: the
  // drain is the command that their loads count in.
  BeginCommand();
  // In order; each is checked as it runs, so a second unload of the same
  // plugin finds none.
  while (!queued_.empty() && !closing_) {
    const QueuedCommand command = std::move(queued_.front());
    queued_.erase(queued_.begin());
    if (!runner_->RunQueued(command)) ++queuedFailures_;
  }
  runningQueue_ = false;
  EndCommand();
}

}  // namespace hostrt::detail
