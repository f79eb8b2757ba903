// Settings variables: the handle's operations and the host's table of them.
#include <cmath>

#include "state.h"
#include "value_text.h"

using hostrt::detail::Guarded;
using pluginsdk::detail::CVarState;
using pluginsdk::detail::HookEntry;
using pluginsdk::detail::PluginScope;

namespace {

// A hook that keeps setting its own variable would otherwise recurse until the
// stack runs out; past this depth the value still changes but hooks wait.
constexpr int kMaxHookDepth = 8;
// Hooks of two variables that set each other, several to a variable, stay
// within that depth and still multiply at every level: one change could run
// more hooks than the host would finish in hours. Past this many for one
// outermost change, its further hooks are not run.
constexpr std::size_t kMaxHooksPerChange = 256;

void StoreValue(CVarState& state, std::string text) {
  state.value = std::move(text);
  const double number = hostrt::detail::LeadingNumber(state.value);
  state.floatValue = hostrt::detail::LeadingFloat(state.value);
  state.intValue = hostrt::detail::SaturatingInt(number);
  state.colorValue = hostrt::detail::ParseColor(state.value);
}

// A bounded variable keeps numbers inside its bounds, however they are set; a
// text that is not a number is stored as it is. NaN lies in no range, so it
// becomes the lower bound (or the upper one if there is no lower).
std::string Clamped(const CVarState& state, std::string text) {
  if (!state.hasMin && !state.hasMax) return text;
  const std::optional<float> number = hostrt::detail::WholeNumber(text);
  if (!number) return text;
  float value = *number;
  if (std::isnan(value)) {
    value = state.hasMin ? state.min : state.max;
  } else if (state.hasMin && value < state.min) {
    value = state.min;
  } else if (state.hasMax && value > state.max) {
    value = state.max;
  } else {
    return text;
  }
  return hostrt::detail::FloatText(value);
}

// Runs the variable's change hooks after a change from `old`. Hooks may add
// hooks, set variables or remove this one: they run from a copy. The copy
// holds the hooks weakly, so that a hook dropped meanwhile (its plugin
// unloaded) is destroyed at once, while its module is still there.
void RunHooks(hostrt::Host::Impl& host, const std::shared_ptr<CVarState>& state, const std::string& old) {
  struct Pending {
    std::uint64_t owner;
    std::weak_ptr<const pluginsdk::detail::ChangeHook> hook;
    std::weak_ptr<PluginScope> scope;
  };
  std::vector<Pending> pending;
  pending.reserve(state->hooks.size());
  for (const HookEntry& entry : state->hooks) pending.push_back({entry.owner, entry.hook, entry.scope});
  ++state->hookDepth;
  auto& cascade = host.hookCascade;
  if (cascade.nesting++ == 0) cascade.runs = 0;
  for (const Pending& entry : pending) {
    if (state->host == nullptr) break;  // removed by an earlier hook
    if (cascade.runs == kMaxHooksPerChange) {
      host.Log("Change hooks of " + state->name + " not run: one change has run " +
               std::to_string(kMaxHooksPerChange) + " hooks already");
      ++cascade.runs;  // one line for the whole change
    }
    if (cascade.runs > kMaxHooksPerChange) break;
    // Before the hook's own reference: what it queues may close its module.
    hostrt::detail::PluginCall call(host, entry.owner);
    const auto hook = entry.hook.lock();
    const std::shared_ptr<PluginScope> scope = entry.scope.lock();
    if (!hook || !scope || !scope->CanRegister()) continue;
    ++cascade.runs;
    Guarded(host, "Change hook of " + state->name, [&] { (*hook)(old, CVarWrapper(state, entry.scope)); });
  }
  --cascade.nesting;
  --state->hookDepth;
}

}  // namespace

namespace hostrt {

void detail::SetCvarText(const std::shared_ptr<CVarState>& state, std::string text, const char* type) {
  if (!state || state->host == nullptr) return;
  hostrt::Host::Impl& host = *state->host;
  text = Clamped(*state, std::move(text));
  std::string old = std::move(state->value);
  StoreValue(*state, std::move(text));
  if (host.Tracing()) host.Trace(hostrt::detail::CvarEvent(state->name, type, old, state->value));
  if (state->hookDepth >= kMaxHookDepth) {
    host.Log("Change hooks of " + state->name + " nested too deep; not run for this change");
    return;
  }
  RunHooks(host, state, old);
}

CVarWrapper Host::Impl::Register(const std::shared_ptr<PluginScope>& scope,
                                 detail::CvarRegistration registration) {
  if (!scope->CanRegister()) return {};
  auto found = cvars.find(registration.name);
  if (found != cvars.end()) {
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
  cvars.emplace(std::move(registration.name), state);
  return CVarWrapper(std::move(state), scope);
}

CVarWrapper Host::Impl::Lookup(const std::string& name, const std::shared_ptr<PluginScope>& scope) {
  const auto found = cvars.find(name);
  if (found == cvars.end()) return {};
  return CVarWrapper(found->second, scope);
}

bool Host::Impl::Remove(const std::string& name) {
  const auto found = cvars.find(name);
  if (found == cvars.end()) return false;
  found->second->host = nullptr;
  found->second->hooks.clear();
  cvars.erase(found);
  return true;
}

}  // namespace hostrt
