// The lines for a plugin call that threw: one line naming the plugin and
// the call, in the words of hostrt/call_board.h, and repeats of it folded
// into a count.
//
// Owns: for each call that has thrown (its plugin, its kind, its name), the
// last line written and how many times it has come again since.
// Who calls it: every part that calls into plugin code, once the call has
// returned with an exception (Guarded); the plugins part ends a plugin's
// folds when it has unloaded it, and the host ends the host's own at its
// end.
// When: on the host's thread. A line it writes may unload the plugin (a
// console sink may); it keeps no reference into its own state across one.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "console.h"
#include "failure.h"
#include "hostrt/call_board.h"
#include "trace_events.h"

namespace hostrt::detail {

// Who a plugin's id names, for its lines.
class PluginNames {
 public:
  // The name of the plugin loading, loaded or unloading under `id`, or null.
  virtual const std::string* NameOf(std::uint64_t id) const = 0;

 protected:
  ~PluginNames() = default;
};

class PluginFailures {
 public:
  PluginFailures(Console& console, const Trace& trace) : console_(console), trace_(trace) {}

  // Set once, while the host is put together.
  void SetNames(const PluginNames* names) { names_ = names; }

  // The call `kind` (`name`: the command's or the variable's) of plugin
  // `owner` threw `what`: "Plugin NAME threw in its drawable: WHAT", with
  // "FILE:LINE: " before it for a command of a cfg file. A line the same
  // call wrote last time is not written again but counted; the count is
  // written when that call's failure changes and when the folds end. The
  // trace gets every one. The host's own hooks (owner 0) say "Change hook
  // of NAME threw: WHAT".
  void Threw(std::uint64_t owner, CallKind kind, std::string_view name, std::string_view what,
             const CommandSource& source = {});
  // What a call threw, kept while its catch lasts; then Threw with it.
  void Caught(const char* what) { caught_ = what; }
  void ThrewCaught(std::uint64_t owner, CallKind kind, std::string_view name, const CommandSource& source = {}) {
    const std::string what = std::move(caught_);
    Threw(owner, kind, name, what, source);
  }
  // Writes the counts of the plugin's folded repeats, and forgets them: at
  // its unload, or (owner 0) at the host's end.
  void EndFolds(std::uint64_t owner);

 private:
  struct Fold {
    std::string line;
    std::uint64_t repeats = 0;
  };
  using Key = std::tuple<std::uint64_t, CallKind, std::string>;

  Console& console_;
  const Trace& trace_;
  const PluginNames* names_ = nullptr;
  std::map<Key, Fold> folds_;
  std::string caught_;
};

// Runs `call`, plugin code; false when it threw, with what it threw kept
// by `failures` (Caught) for ThrewCaught. A call that returns, every
// drawable of every frame, makes no string.
template <typename F>
bool RunCatching(PluginFailures& failures, F&& call) {
  try {
    std::forward<F>(call)();
    return true;
  } catch (const std::exception& e) {
    failures.Caught(e.what());
  } catch (...) {
    failures.Caught("an unknown exception");
  }
  return false;
}

// Runs a step of a call into plugin code already made (CallPlugin, and a
// CallStep for the step); an exception it throws becomes that call's line.
template <typename F>
void Guarded(PluginFailures& failures, std::uint64_t owner, CallKind kind, std::string_view name, F&& call) {
  if (!RunCatching(failures, std::forward<F>(call))) failures.ThrewCaught(owner, kind, name);
}

// "1,234": the count as a person reads it.
std::string GroupedCount(std::uint64_t count);

}  // namespace hostrt::detail
