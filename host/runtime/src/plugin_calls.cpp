#include "plugin_calls.h"

namespace hostrt::detail {

// Inside the outermost call's command: the loads of what it runs count with
// that call's.
void PluginCalls::RunQueue() {
  if (runningQueue_ || closing_) return;
  runningQueue_ = true;
  // In order; each is checked as it runs, so a second unload of the same
  // plugin finds none.
  while (!queued_.empty() && !closing_) {
    const QueuedCommand command = std::move(queued_.front());
    queued_.erase(queued_.begin());
    if (runner_->RunQueued(command)) continue;
    for (LineResult* line = line_; line != nullptr; line = line->outer) line->failed = true;
  }
  runningQueue_ = false;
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

PluginCalls::Tally* PluginCalls::Slot(std::uint64_t owner, CallKind kind, const char* name) {
  if (owner == 0) return &untimed_;
  const bool named = kind == CallKind::ConsoleCommand || kind == CallKind::ChangeHook;
  PluginCosts* plugin = nullptr;
  for (PluginCosts& candidate : costs_) {
    if (candidate.owner == owner) plugin = &candidate;
  }
  if (plugin == nullptr) return &untimed_;
  // The words are made only for the calls that have a name, which no frame
  // makes.
  const std::string words = named ? CallWords(kind, name) : std::string();
  Tally* found = nullptr;
  for (Tally& tally : plugin->calls) {
    if (named ? tally.call == words : tally.kind == kind) found = &tally;
  }
  if (found == nullptr) {
    found = &plugin->calls.emplace_back();
    found->call = named ? words : CallWords(kind, name);
    found->kind = kind;
  }
  if (!named) lastSlot_ = {owner, kind, found};
  return found;
}

std::vector<CallCost> PluginCalls::Costs() const {
  // Ticks to nanoseconds, by the rate the two clocks have kept since the
  // host started.
  const double elapsedNs =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - clockStart_).count());
  const std::uint64_t elapsedTicks = Ticks() - ticksStart_;
  const double nsPerTick = elapsedTicks > 0 ? elapsedNs / static_cast<double>(elapsedTicks) : 1.0;
  const auto ns = [nsPerTick](std::uint64_t ticks) {
    return static_cast<std::uint64_t>(static_cast<double>(ticks) * nsPerTick);
  };
  std::vector<CallCost> all;
  for (const PluginCosts& plugin : costs_) {
    std::vector<CallCost> calls;
    for (const Tally& tally : plugin.calls) {
      if (tally.calls > 0) calls.push_back({plugin.name, tally.call, tally.kind, tally.calls, ns(tally.ticks), ns(tally.worst)});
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
    for (Tally& tally : plugin.calls) {
      tally.calls = 0;
      tally.ticks = 0;
      tally.worst = 0;
    }
  }
}

}  // namespace hostrt::detail
