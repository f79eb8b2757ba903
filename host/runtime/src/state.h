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

// Where a console command came from, for the one line a failure writes.
struct CommandSource {
  std::string_view file;  // empty for typed input
  std::size_t line = 0;
};

}  // namespace hostrt::detail

namespace hostrt {

struct Host::Impl {
  explicit Impl(HostOptions opts);

  // --- console (console.cpp) ---
  void Log(std::string line);
  // One line of console input, typed or sent by a plugin: traced, then run.
  void ExecuteInput(std::string_view line);
  void Execute(std::string_view text, const detail::CommandSource& source);
  void LoadCfg(const std::string& path);
  // Runs one parsed command; false with the line to write in *failure.
  bool RunCommand(const std::vector<std::string>& words, std::string* failure);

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
  void DropRegistrations(std::uint64_t owner);
  // Undoes a load, from the onUnload call (if asked) to closing the module.
  void Teardown(LoadedPlugin::Impl& plugin, bool callOnUnload);

  // --- trace ---
  bool Tracing() const { return static_cast<bool>(traceSink); }
  void Trace(const std::string& jsonLine) {
    if (traceSink) traceSink(jsonLine);
  }

  HostOptions options;
  std::vector<std::string> consoleLines;
  std::function<void(const std::string&)> consoleSink;
  std::function<void(const std::string&)> traceSink;

  std::unordered_map<std::string, std::shared_ptr<pluginsdk::detail::CVarState>> cvars;
  std::unordered_map<std::string, detail::Notifier> notifiers;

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
};

}  // namespace hostrt

namespace hostrt::detail {

// Runs a plugin callback; an exception it throws becomes one console line.
template <typename F>
void Guarded(Host::Impl& host, std::string_view what, F&& call) {
  std::string failure;
  if (!CallCatching(what, std::forward<F>(call), &failure)) host.Log(std::move(failure));
}

}  // namespace hostrt::detail
