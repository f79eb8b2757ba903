// The one way into a plugin's code.
//
// Every part that calls a plugin (the console's notifiers, the variables'
// change hooks, the frames' timers and drawables, the plugins' loads,
// unloads, settings pages and UI hand-overs) calls CallPlugin, which marks
// the call, times it, turns what it throws into the call's line, and
// returns; and only then, when it was the outermost call, runs the `plugin`
// commands the call queued. Those may load and unload modules, so nothing
// of the plugin's (a callback's reference, a wrapper, a pointer into its
// state) may be held across it: `fn` takes what it uses itself, and it is
// gone before the queue runs.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "console.h"
#include "hostrt/call_board.h"
#include "plugin_calls.h"
#include "plugin_failures.h"

namespace hostrt::detail {

// What a call into plugin code is: whose and which, in the words of
// hostrt/call_board.h, and where it counts.
struct CallSite {
  std::uint64_t owner;
  CallKind kind;
  // The command's or the variable's name, for a console command or a
  // change hook; null otherwise.
  const char* name = nullptr;
  // Where its cost counts when found once beforehand (a drawable); null:
  // found by owner, kind and name.
  PluginCalls::Tally* slot = nullptr;
  // False for a region whose steps are timed each (a load, an unload).
  bool timed = true;
  // The cfg file line a console command came from, for its failure line.
  CommandSource source = {};
};

// [host thread] [may run queued commands] [may load and unload plugins]
// Runs `fn` as the call `site`. An exception from it becomes the call's
// line (PluginFailures), written while the call is still marked, since the
// line may unload the plugin through a console sink and must be queued
// then. False when `fn` threw.
template <typename F>
bool CallPlugin(PluginCalls& calls, PluginFailures& failures, const CallSite& site, F&& fn) {
  const PluginCalls::Timing timing = site.slot != nullptr
                                         ? calls.Enter(site.owner, site.kind, site.slot)
                                         : calls.Enter(site.owner, site.kind, site.name, site.timed);
  const bool threw = !RunCatching(failures, std::forward<F>(fn));
  // What it threw was copied as it was caught: the exception object may
  // belong to the plugin's module, which the line's reader may unload.
  // A copy of the source, made on this path alone: a reference to the
  // site's own would keep the whole site in memory on every call.
  if (threw) {
    failures.ThrewCaught(site.owner, site.kind, site.name != nullptr ? site.name : std::string_view(),
                         CommandSource{site.source.file, site.source.line});
  }
  if (calls.Leave(timing)) calls.Settle();
  return !threw;
}

}  // namespace hostrt::detail
