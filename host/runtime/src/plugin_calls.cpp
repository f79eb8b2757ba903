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

void PluginCalls::NameOwner(std::uint64_t owner, const std::string& name) {
  for (PluginCosts& plugin : costs_) {
    if (plugin.owner == owner) plugin.owner = 0;
  }
  for (PluginCosts& plugin : costs_) {
    if (plugin.name == name) {
      plugin.owner = owner;
      return;
    }
  }
  costs_.push_back({owner, name, {}});
}

CallCost* PluginCalls::Slot(std::uint64_t owner, CallKind kind, const char* name) {
  if (owner == 0) return nullptr;
  PluginCosts* plugin = nullptr;
  for (PluginCosts& candidate : costs_) {
    if (candidate.owner == owner) plugin = &candidate;
  }
  if (plugin == nullptr) return nullptr;
  // The words are made only for a kind of call not timed before.
  const std::string words = kind == CallKind::ConsoleCommand || kind == CallKind::ChangeHook
                                ? CallWords(kind, name)
                                : std::string();
  for (CallCost& cost : plugin->calls) {
    if (words.empty() ? cost.kind == kind : cost.call == words) return &cost;
  }
  CallCost& added = plugin->calls.emplace_back();
  added.plugin = plugin->name;
  added.call = words.empty() ? CallWords(kind, name) : words;
  added.kind = kind;
  return &added;
}

std::vector<CallCost> PluginCalls::Costs() const {
  std::vector<CallCost> all;
  for (const PluginCosts& plugin : costs_) {
    std::vector<CallCost> calls;
    for (const CallCost& cost : plugin.calls) {
      if (cost.calls > 0) calls.push_back(cost);
    }
    std::stable_sort(calls.begin(), calls.end(), [](const CallCost& a, const CallCost& b) {
      return a.kind != b.kind ? a.kind < b.kind : a.call < b.call;
    });
    all.insert(all.end(), calls.begin(), calls.end());
  }
  return all;
}

void PluginCalls::ResetCosts() {
  for (PluginCosts& plugin : costs_) {
    for (CallCost& cost : plugin.calls) cost = CallCost{cost.plugin, cost.call, cost.kind};
  }
}

}  // namespace hostrt::detail
