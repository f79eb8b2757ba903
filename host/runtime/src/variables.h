// The settings variables: the host's table of them, their change hooks, and
// their take-over by a plugin's next instance.
//
// Owns: every variable by name, with its text, parsed values, bounds and
// hooks; the change hooks running right now, held to their limits; the
// host's own scope, through which the host and the console hold variables.
// Who calls it: a plugin's manager registers and looks up; the variable
// handles (cvar.cpp) read the state, set through Set and add hooks through
// AddHook; the console runs a
// variable's name (ConsoleVariables); the plugins part drops an unloaded
// plugin's hooks (DropOwner).
// When: on the host's thread at any time, also from inside hooks. Variables
// outlive their plugin, so that a reload finds its settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "console.h"
#include "plugin_calls.h"
#include "plugin_failures.h"
#include "plugin_scope.h"
#include "pluginsdk/pluginsdk.h"
#include "trace_events.h"

namespace pluginsdk::detail {

using ChangeHook = std::function<void(std::string, CVarWrapper)>;

struct HookEntry {
  std::uint64_t owner;
  std::weak_ptr<PluginScope> scope;
  std::shared_ptr<const ChangeHook> hook;
};

struct CVarState {
  hostrt::detail::Variables* host = nullptr;  // null once removed or the host is gone
  std::string name;
  std::string description;
  std::string value;
  // Parsed once per change so that reads in the frame loop stay cheap.
  float floatValue = 0;
  int intValue = 0;
  LinearColor colorValue{};
  bool hasMin = false, hasMax = false;
  float min = 0, max = 0;
  // The plugin whose registration made or last took over the variable, 0
  // once that plugin is unloaded. The next instance to register the name
  // takes it over, with its own default, description and bounds.
  std::uint64_t owner = 0;
  std::string defaultValue;

 private:
  // Added through Variables::AddHook alone, which holds back the hooks of a
  // plugin being unloaded.
  friend class hostrt::detail::Variables;
  std::vector<HookEntry> hooks;
};

}  // namespace pluginsdk::detail

namespace hostrt::detail {

// A registerCvar call, with everything it was given.
struct CvarRegistration {
  std::string name;
  std::string defaultValue;
  std::string description;
  bool searchable = true;
  bool hasMin = false;
  float min = 0;
  bool hasMax = false;
  float max = 0;
  bool save = true;
};

class Variables final : public ConsoleVariables {
 public:
  Variables(Console& console, PluginCalls& calls, PluginFailures& failures, const Trace& trace);
  // Handles may outlive the host (a test's, a module's kept copy): they are
  // cut loose here.
  ~Variables();
  Variables(const Variables&) = delete;
  Variables& operator=(const Variables&) = delete;

  // Every call is traced with all it was given, also the ones the host
  // ignores (a name already there, a plugin being unloaded).
  CVarWrapper Register(const std::shared_ptr<pluginsdk::detail::PluginScope>& scope,
                       CvarRegistration registration);
  CVarWrapper Lookup(const std::string& name, const std::shared_ptr<pluginsdk::detail::PluginScope>& scope);
  // As the host itself sees it: hooks added through it are the host's.
  CVarWrapper Lookup(const std::string& name) { return Lookup(name, hostScope_); }
  bool Remove(const std::string& name);
  void AddNames(std::vector<std::string>* names) const;
  // `cvar_remove NAME`.
  bool RemoveCommand(const std::vector<std::string>& words, std::string* failure);
  bool RunVariable(const std::vector<std::string>& words) override;

  // Stores a variable's new text (kept inside its bounds), traces the write
  // as `type` (the setValue overload) and runs its change hooks.
  void Set(const std::shared_ptr<pluginsdk::detail::CVarState>& state, std::string text, const char* type);
  // Adds a change hook to the variable, held for the plugin of `scope`;
  // none once that plugin is gone or being unloaded.
  void AddHook(pluginsdk::detail::CVarState& state, const std::weak_ptr<pluginsdk::detail::PluginScope>& scope,
               pluginsdk::detail::ChangeHook hook);
  // Drops the hooks of a plugin being unloaded, and leaves its variables
  // to the next instance that registers them.
  void DropOwner(std::uint64_t owner);
  // A variable with no owner, as DropOwner leaves one; none if the name is
  // taken.
  void Restore(const std::string& name, const std::string& value);
  // Told of every value made or set, and every removal.
  void SetEvents(HostEvents* events) { events_ = events; }

 private:
  void RunHooks(const std::shared_ptr<pluginsdk::detail::CVarState>& state, const std::string& old);

  Console& console_;
  PluginCalls& calls_;
  PluginFailures& failures_;
  const Trace& trace_;
  std::shared_ptr<pluginsdk::detail::PluginScope> hostScope_;
  HostEvents* events_ = nullptr;
  std::unordered_map<std::string, std::shared_ptr<pluginsdk::detail::CVarState>> cvars_;

  // The change hooks on the stack, of any variable, and the two limits they
  // are held to, each of which says on the console when it holds a change's
  // hooks back. A hook that keeps setting its own variable would recurse
  // until the stack runs out: a variable's hooks nest at most kMaxDepth deep,
  // and past that the value still changes but its hooks wait. Hooks of two
  // variables that set each other, several to a variable, stay within that
  // depth and still multiply at every level, so that one change could run
  // more hooks than the host would finish in hours: one outermost change
  // runs at most kMaxRuns hooks, and none after those.
  class HookLimits {
   public:
    static constexpr int kMaxDepth = 8;
    static constexpr std::size_t kMaxRuns = 256;

    // One variable's hook list running, kept in the frame that runs it: the
    // record takes no memory of the heap, however deep the hooks nest.
    struct Running {
      const pluginsdk::detail::CVarState* state;
      const Running* outer = nullptr;
    };

    explicit HookLimits(Console& console) : console_(console) {}
    // Whether a change of `state` may run its hooks, nested as they are now.
    bool MayNest(const pluginsdk::detail::CVarState& state) const;
    // Between the two, `running` is the innermost hook list on the stack.
    void Enter(Running& running);
    void Leave() { innermost_ = innermost_->outer; }
    // Whether the change under way may run one more of `state`'s hooks; Ran
    // counts one that did.
    bool MayRun(const pluginsdk::detail::CVarState& state);
    void Ran() { ++runs_; }

   private:
    Console& console_;
    // A variable's depth is how often it is among these.
    const Running* innermost_ = nullptr;
    std::size_t runs_ = 0;  // since the outermost change began
  };
  HookLimits hookLimits_;
};

}  // namespace hostrt::detail
