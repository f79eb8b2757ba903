// The runtime's insides, shared by its source files and invisible to plugins.
// Handles given to plugins point at these objects; the host cuts their link
// back to it (the host pointer) when a variable is removed, when a plugin is
// unloaded or when the host itself goes, so a handle that outlives any of
// these can never reach freed memory.
//
// Names: the state behind the SDK's handles keeps the namespace the SDK
// headers declare it in (pluginsdk::detail); everything else of the
// runtime's insides is in hostrt::detail, apart from Host::Impl.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "failure.h"
#include "hostrt/host.h"
#include "pluginsdk/pluginsdk.h"
#include "trace_events.h"

namespace pluginsdk::detail {

// What one plugin (or the host itself, id 0) registered through. Registrations
// through a dead scope are ignored; plain calls (log, lookups) still reach the
// host while it lives, because a module's static destructors run after its
// plugin was unloaded and may still log.
struct PluginScope {
  hostrt::Host::Impl* host = nullptr;
  std::uint64_t id = 0;
  bool alive = true;

  bool CanRegister() const { return host != nullptr && alive; }
};

using ChangeHook = std::function<void(std::string, CVarWrapper)>;

struct HookEntry {
  std::uint64_t owner;
  std::weak_ptr<PluginScope> scope;
  std::shared_ptr<const ChangeHook> hook;
};

struct CVarState {
  hostrt::Host::Impl* host = nullptr;  // null once removed or the host is gone
  std::string name;
  std::string description;
  std::string value;
  // Parsed once per change so that reads in the frame loop stay cheap.
  float floatValue = 0;
  int intValue = 0;
  LinearColor colorValue{};
  bool hasMin = false, hasMax = false;
  float min = 0, max = 0;
  std::vector<HookEntry> hooks;
  int hookDepth = 0;  // nesting of this variable's hooks running right now
  // The plugin whose registration made or last took over the variable, 0
  // once that plugin is unloaded. Variables outlive their plugin so that a
  // reload finds its settings; the next instance to register the name takes
  // it over, with its own default, description and bounds.
  std::uint64_t owner = 0;
  std::string defaultValue;
};

// One drawable call's view of the canvas. The host reuses the object from one
// call to the next while no plugin kept a copy of its handle, and otherwise
// retires it (live = false) so that late calls do nothing.
struct CanvasState {
  hostrt::Host::Impl* host = nullptr;
  bool live = false;
  Vector2F position{};
  LinearColor color{};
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

struct Drawable {
  std::uint64_t owner;
  std::function<void(CanvasWrapper)> callback;
  bool dropped = false;  // its plugin went while drawables ran; erased after them
  // Every function object of a plugin is destroyed before its module closes,
  // so dropping clears the callback at once rather than at the erase.
};

struct Timer {
  std::uint64_t dueFrame;
  std::uint64_t sequence;
  std::uint64_t owner;
  std::shared_ptr<pluginsdk::detail::PluginScope> scope;
  std::function<void(GameWrapper*)> callback;
};

struct Notifier {
  std::uint64_t owner;
  std::shared_ptr<const std::function<void(std::vector<std::string>)>> callback;
  std::string description;
};

struct PluginRecord {
  std::unique_ptr<LoadedPlugin> plugin;
  LoadedPlugin::Impl* impl;  // owned by plugin
};

// A `plugin` command that arrived inside a plugin's callback, run once the
// outermost callback has returned.
struct QueuedCommand {
  std::vector<std::string> words;
  std::string file;  // where it came from, for its failure line
  std::size_t line = 0;
};

// Where a console command came from, for the one line a failure writes.
struct CommandSource {
  std::string_view file;  // empty for typed input
  std::size_t line = 0;
};

// A failure's console line: in a cfg file it starts "FILE:LINE: ".
inline std::string WithSource(const CommandSource& source, std::string failure) {
  if (source.file.empty()) return failure;
  return std::string(source.file) + ":" + std::to_string(source.line) + ": " + failure;
}

}  // namespace hostrt::detail

namespace hostrt {

struct Host::Impl {
  explicit Impl(HostOptions opts);

  // --- console (console.cpp) ---
  void Log(std::string line);
  // One line of console input, typed or sent by a plugin: traced, then run.
  // False when one of its commands failed (see RunCommand).
  bool ExecuteInput(std::string_view line);
  bool Execute(std::string_view text, const detail::CommandSource& source);
  void LoadCfg(const std::string& path);
  // Runs one parsed command; false when it failed, with the line to write
  // in *failure, left empty when the command has written it already (an
  // onLoad that threw). A notifier that throws writes its own line and
  // counts as run: what goes wrong in a plugin's code is not the input's.
  bool RunCommand(const std::vector<std::string>& words, const detail::CommandSource& source,
                  std::string* failure);

  // --- variables (cvars.cpp) ---
  CVarWrapper Register(const std::shared_ptr<pluginsdk::detail::PluginScope>& scope,
                       detail::CvarRegistration registration);
  CVarWrapper Lookup(const std::string& name, const std::shared_ptr<pluginsdk::detail::PluginScope>& scope);
  bool Remove(const std::string& name);

  // --- frames (frames.cpp) ---
  void AddTimer(const std::shared_ptr<pluginsdk::detail::PluginScope>& scope,
                std::function<void(GameWrapper*)> callback, float seconds);
  void RunFrame();
  CanvasCall& Record(CanvasCall::Op op);
  void TraceCanvas(const CanvasCall& call) {
    if (Tracing()) Trace(detail::CanvasEvent(call));
  }

  // --- plugins (loader.cpp) ---
  // Host::LoadPlugin; *logged tells whether the refusal line is already on
  // the console (an onLoad that threw).
  // The caller holds a PluginCall for `id` around it.
  LoadedPlugin* Load(const std::filesystem::path& module, std::uint64_t id, std::string* error, bool* logged);
  // The caller holds a PluginCall for the plugin around it.
  void Unload(LoadedPlugin* plugin);
  // The record of a loaded plugin, or plugins.end().
  std::vector<detail::PluginRecord>::iterator FindRecord(const LoadedPlugin* plugin);
  void DropRegistrations(std::uint64_t owner);
  // Undoes a load, from the onUnload call (if asked) to closing the module.
  void Teardown(LoadedPlugin::Impl& plugin, bool callOnUnload);

  // --- plugin callbacks and the `plugin` command (plugin_command.cpp) ---
  // Every call into a plugin's code runs between these two (PluginCall
  // does it), so that a `plugin` command arriving meanwhile can wait until
  // no plugin code is on the stack.
  // A call into a plugin counts as a command of its own while no other is
  // running; it ends with the call, or with the queue the call leaves.
  // Counted here rather than through Begin/EndCommand, which would cost
  // every drawable of every frame.
  void EnterPlugin(std::uint64_t owner) { callingPlugins.push_back(owner); }
  void LeavePlugin() {
    callingPlugins.pop_back();
    if (!callingPlugins.empty()) return;
    if (!queuedCommands.empty()) RunQueuedCommands();
    if (!loadedInCommand.empty() && commandDepth == 0) loadedInCommand.clear();
  }
  // One command's handling: a `plugin` command typed or given outside any
  // plugin, or the queue a plugin call leaves, drained. They nest; the
  // plugins loaded are counted until the outermost one ends.
  void BeginCommand() { ++commandDepth; }
  void EndCommand() {
    if (--commandDepth == 0 && !loadedInCommand.empty()) loadedInCommand.clear();
  }
  // Host-owned hooks run as owner 0: their commands need not wait.
  bool InPluginCallback() const {
    return std::any_of(callingPlugins.begin(), callingPlugins.end(),
                       [](std::uint64_t id) { return id != 0; });
  }
  bool PluginCommand(const std::vector<std::string>& words, const detail::CommandSource& source,
                     std::string* failure);
  enum class PluginVerb { Load, Unload, Reload, List };
  // Runs a load, unload or reload now; false with the line in *failure.
  bool RunPluginVerb(PluginVerb verb, const std::string& argument, std::string* failure);
  bool LoadCommand(const std::filesystem::path& path, std::string* failure, std::string_view done);
  void ListPlugins();
  void RunQueuedCommands();
  // False with the refusal line when this command loaded `name` already.
  bool FirstLoadInCommand(const std::string& name, PluginVerb verb, std::string* failure) const;
  // The loaded plugin of that NAME (ASCII case ignored), or null.
  LoadedPlugin* FindPlugin(std::string_view name) const;
  // Its scope's id, or 0 when it is not loaded.
  std::uint64_t CallerId(const LoadedPlugin* plugin);

  // --- trace ---
  bool Tracing() const { return static_cast<bool>(traceSink); }
  void Trace(const std::string& jsonLine) {
    if (traceSink) traceSink(jsonLine);
  }

  HostOptions options;
  ConsoleHistory consoleLines;
  std::function<void(const std::string&)> consoleSink;
  std::function<void(const std::string&)> traceSink;

  std::unordered_map<std::string, std::shared_ptr<pluginsdk::detail::CVarState>> cvars;
  std::unordered_map<std::string, detail::Notifier> notifiers;
  // Change hooks on the stack, of any variable, and how many have run since
  // the outermost of them began.
  struct {
    int nesting = 0;
    std::size_t runs = 0;
  } hookCascade;

  std::uint64_t frame = 0;
  std::vector<detail::Timer> timers;
  std::vector<detail::Timer> firingTimers;  // this frame's due timers, while they run
  std::uint64_t timerSequence = 0;
  // While drawables run, the list neither moves nor shrinks: new ones wait in
  // addedDrawables and dropped ones are only marked, so a running callback is
  // never moved or destroyed under itself.
  std::vector<detail::Drawable> drawables;
  std::vector<detail::Drawable> addedDrawables;
  bool drawing = false;
  bool drawablesDropped = false;
  void AddDrawable(detail::Drawable drawable);
  void SettleDrawables();
  std::shared_ptr<pluginsdk::detail::CanvasState> canvas;
  FixedMetricsCanvas defaultBackend{8, 16};
  CanvasBackend* backend = &defaultBackend;
  std::vector<CanvasCall> canvasCalls;
  std::size_t canvasCallsUsed = 0;

  std::shared_ptr<pluginsdk::detail::PluginScope> hostScope;
  std::uint64_t nextPluginId = 1;
  std::vector<detail::PluginRecord> plugins;
  std::uintptr_t uiContext = 0;

  // The plugins whose code is on the stack right now, innermost last.
  std::vector<std::uint64_t> callingPlugins;
  // NAME of every plugin from the start of its load to the end of its
  // unload, by id: the plugins on the stack are named here.
  std::unordered_map<std::uint64_t, std::string> pluginNames;
  std::vector<detail::QueuedCommand> queuedCommands;
  bool runningQueue = false;
  // How many queued commands have failed: Host::Execute compares it before
  // and after its line, whose commands the drains in between ran.
  std::uint64_t queuedFailures = 0;
  // NAME of each plugin loaded (or tried) since the outermost command began.
  std::vector<std::string> loadedInCommand;
  std::size_t commandDepth = 0;
  bool closing = false;                 // the host is going: `plugin` commands are dropped
  std::filesystem::path privateCopies;  // Windows: where loaded modules are copied
  std::uint64_t nextCopy = 0;
};

}  // namespace hostrt

namespace hostrt::detail {

// Marks the scope it lives in as a call into the plugin `owner`. Declare it
// before anything that holds the plugin's function objects: queued commands
// run when it goes, and may close the module those objects' code lives in.
class PluginCall {
 public:
  PluginCall(Host::Impl& host, std::uint64_t owner) : host_(host) { host_.EnterPlugin(owner); }
  ~PluginCall() { host_.LeavePlugin(); }
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

 private:
  Host::Impl& host_;
};

// Runs a plugin callback; an exception it throws becomes one console line.
template <typename F>
void Guarded(Host::Impl& host, std::string_view what, F&& call) {
  std::string failure;
  if (!CallCatching(what, std::forward<F>(call), &failure)) host.Log(std::move(failure));
}

}  // namespace hostrt::detail
