#include "variables.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "command_rows.h"
#include "plugin_call.h"
#include "value_text.h"

using pluginsdk::detail::CVarState;
using pluginsdk::detail::HookEntry;
using pluginsdk::detail::PluginScope;

namespace hostrt::detail {
namespace {

// `value` moved inside the variable's bounds; NaN lies in no range, so it
// becomes the lower bound (or the upper one if there is no lower).
template <typename Number>
Number Inside(const CVarState& state, Number value) {
  if (std::isnan(value)) {
    if (state.hasMin) return static_cast<Number>(state.min);
    if (state.hasMax) return static_cast<Number>(state.max);
    return value;
  }
  if (state.hasMin && value < state.min) return static_cast<Number>(state.min);
  if (state.hasMax && value > state.max) return static_cast<Number>(state.max);
  return value;
}

// The whole number a bounded reading gives: truncated toward zero, and moved
// to the nearest whole number inside the bounds where truncation left them
// (0.7 within [0.5, 1] reads 1), if there is one.
int WholeInside(const CVarState& state, double number) {
  const double min = state.min;
  const double max = state.max;
  int whole = SaturatingInt(number);
  if (state.hasMin && whole < min && (!state.hasMax || std::ceil(min) <= max))
    whole = SaturatingInt(std::ceil(min));
  if (state.hasMax && whole > max && (!state.hasMin || std::floor(max) >= min))
    whole = SaturatingInt(std::floor(max));
  return whole;
}

// The typed readings of the text. They lie inside the variable's bounds
// whatever the text is: a text such as "20x" is stored as it is, but reads
// as the bound it passes, as a whole number would have been stored.
void ReadNumbers(CVarState& state) {
  state.floatValue = Inside(state, LeadingFloat(state.value));
  state.intValue = WholeInside(state, Inside(state, LeadingNumber(state.value)));
}

void StoreValue(CVarState& state, std::string text) {
  state.value = std::move(text);
  ReadNumbers(state);
  state.colorValue = ParseColor(state.value);
}

// A bounded variable keeps numbers inside its bounds, however they are set; a
// text that is not a number is stored as it is.
std::string Clamped(const CVarState& state, std::string text) {
  if (!state.hasMin && !state.hasMax) return text;
  const std::optional<float> number = WholeNumber(text);
  if (!number || (!std::isnan(*number) && Inside(state, *number) == *number)) return text;
  return FloatText(Inside(state, *number));
}

}  // namespace

Variables::Variables(Console& console, PluginCalls& calls, PluginFailures& failures, const Trace& trace)
    : console_(console),
      calls_(calls),
      failures_(failures),
      trace_(trace),
      hostScope_(std::make_shared<PluginScope>()),
      hookLimits_(console) {
  // The host's own scope only holds variables and hooks: it has no manager
  // or game wrapper to reach the other parts through.
  hostScope_->host.console = &console;
  hostScope_->host.variables = this;
  hostScope_->id = 0;
}

Variables::~Variables() {
  for (auto& [name, state] : cvars_) {
    state->host = nullptr;
    state->hooks.clear();
  }
  hostScope_->host = {};
}

void Variables::Set(const std::shared_ptr<CVarState>& state, std::string text, const char* type) {
  text = Clamped(*state, std::move(text));
  std::string old = std::move(state->value);
  StoreValue(*state, std::move(text));
  if (events_ != nullptr) events_->VariableSet(state->name, state->value);
  if (trace_.On()) trace_.Write(CvarEvent(state->name, type, old, state->value));
  if (hookLimits_.MayNest(*state)) RunHooks(state, old);
}

bool Variables::HookLimits::MayNest(const CVarState& state) const {
  int depth = 0;
  for (const Running* running = innermost_; running != nullptr; running = running->outer) {
    if (running->state == &state) ++depth;
  }
  if (depth < kMaxDepth) return true;
  console_.Log("Change hooks of " + state.name + " nested too deep; not run for this change");
  return false;
}

void Variables::HookLimits::Enter(Running& running) {
  if (innermost_ == nullptr) runs_ = 0;
  running.outer = innermost_;
  innermost_ = &running;
}

bool Variables::HookLimits::MayRun(const CVarState& state) {
  if (runs_ < kMaxRuns) return true;
  if (runs_ == kMaxRuns) {
    console_.Log("Change hooks of " + state.name + " not run: one change has run " + std::to_string(kMaxRuns) +
                 " hooks already");
    ++runs_;  // one line for the whole change
  }
  return false;
}

void Variables::AddHook(CVarState& state, const std::weak_ptr<PluginScope>& scope,
                        pluginsdk::detail::ChangeHook hook) {
  const std::shared_ptr<PluginScope> plugin = scope.lock();
  if (!plugin || !plugin->CanRegister()) return;
  state.hooks.push_back(
      HookEntry{plugin->id, scope, std::make_shared<const pluginsdk::detail::ChangeHook>(std::move(hook))});
}

// Runs the variable's change hooks after a change from `old`. Hooks may add
// hooks, set variables or remove this one: they run from a copy. The copy
// holds the hooks weakly, so that a hook dropped meanwhile (its plugin
// unloaded) is destroyed at once, while its module is still there.
void Variables::RunHooks(const std::shared_ptr<CVarState>& state, const std::string& old) {
  struct Pending {
    std::uint64_t owner;
    std::weak_ptr<const pluginsdk::detail::ChangeHook> hook;
    std::weak_ptr<PluginScope> scope;
  };
  std::vector<Pending> pending;
  pending.reserve(state->hooks.size());
  for (const HookEntry& entry : state->hooks) pending.push_back({entry.owner, entry.hook, entry.scope});
  HookLimits::Running running{state.get()};
  hookLimits_.Enter(running);
  for (const Pending& entry : pending) {
    if (state->host == nullptr) break;  // removed by an earlier hook
    if (!hookLimits_.MayRun(*state)) break;
    // The hook's own reference is taken inside the call and gone before
    // what the call queues runs, which may close the hook's module.
    CallPlugin(calls_, failures_, {entry.owner, CallKind::ChangeHook, state->name.c_str()}, [&] {
      const auto hook = entry.hook.lock();
      const std::shared_ptr<PluginScope> scope = entry.scope.lock();
      if (!hook || !scope || !scope->CanRegister()) return;
      hookLimits_.Ran();
      (*hook)(old, CVarWrapper(state, entry.scope));
    });
  }
  hookLimits_.Leave();
}

CVarWrapper Variables::Register(const std::shared_ptr<PluginScope>& scope, CvarRegistration registration) {
  // Before the variable is made: the arguments the host drops are only seen
  // here.
  if (trace_.On()) trace_.Write(RegisterEvent(registration));
  if (!scope->CanRegister()) return {};
  auto found = cvars_.find(registration.name);
  if (found != cvars_.end()) {
    CVarState& kept = *found->second;
    // A variable whose plugin is gone is taken over with its value: a
    // reloaded plugin finds its settings, and a rebuilt one's new
    // description and bounds count from now on.
    if (kept.owner == 0) {
      kept.owner = scope->id;
      kept.defaultValue = std::move(registration.defaultValue);
      kept.description = std::move(registration.description);
      kept.hasMin = registration.hasMin;
      kept.min = registration.min;
      kept.hasMax = registration.hasMax;
      kept.max = registration.max;
      ReadNumbers(kept);
    }
    return CVarWrapper(found->second, scope);
  }
  auto state = std::make_shared<CVarState>();
  state->host = this;
  state->owner = scope->id;
  state->name = registration.name;
  state->description = std::move(registration.description);
  state->hasMin = registration.hasMin;
  state->min = registration.min;
  state->hasMax = registration.hasMax;
  state->max = registration.max;
  state->defaultValue = registration.defaultValue;
  // The default is taken as given: bounds apply to values that are set.
  StoreValue(*state, std::move(registration.defaultValue));
  if (events_ != nullptr) events_->VariableSet(state->name, state->value);
  cvars_.emplace(std::move(registration.name), state);
  return CVarWrapper(std::move(state), scope);
}

CVarWrapper Variables::Lookup(const std::string& name, const std::shared_ptr<PluginScope>& scope) {
  const auto found = cvars_.find(name);
  if (found == cvars_.end()) return {};
  return CVarWrapper(found->second, scope);
}

bool Variables::Remove(const std::string& name) {
  const auto found = cvars_.find(name);
  if (found == cvars_.end()) return false;
  found->second->host = nullptr;
  found->second->hooks.clear();
  cvars_.erase(found);
  if (events_ != nullptr) events_->VariableRemoved(name);
  return true;
}

void Variables::Restore(const std::string& name, const std::string& value) {
  if (cvars_.count(name) != 0) return;
  auto state = std::make_shared<CVarState>();
  state->host = this;
  state->name = name;
  StoreValue(*state, value);
  cvars_.emplace(name, std::move(state));
}

void Variables::AddNames(std::vector<std::string>* names) const {
  for (const auto& [name, state] : cvars_) names->push_back(name);
}

bool Variables::RemoveCommand(const std::vector<std::string>& words, std::string* failure) {
  if (words.size() < 2) return Fail(failure, "Usage: " + SynopsesOf(words.front()));
  if (!Remove(words[1])) return Fail(failure, "cvar_remove: no variable named " + words[1]);
  return true;
}

bool Variables::RunVariable(const std::vector<std::string>& words) {
  const std::string& name = words.front();
  const auto cvar = cvars_.find(name);
  if (cvar == cvars_.end()) return false;
  if (words.size() == 1) {
    console_.Log(name + " = \"" + cvar->second->value + "\"");
  } else {
    // Arguments past the value are ignored, as a game console does. Set as
    // setValue(std::string) would.
    Set(cvar->second, words[1], "string");
  }
  return true;
}

void Variables::DropOwner(std::uint64_t owner) {
  for (auto& [name, state] : cvars_) {
    auto& hooks = state->hooks;
    hooks.erase(std::remove_if(hooks.begin(), hooks.end(), [&](const auto& h) { return h.owner == owner; }),
                hooks.end());
    if (state->owner == owner) state->owner = 0;
  }
}

}  // namespace hostrt::detail
