// The host runtime: what a game host does for its plugins, without the game.
// Tests and the tickwell-host program drive it; plugins only ever see the
// pluginsdk headers.
//
// Names: the runtime's face is in hostrt, its insides in hostrt::detail (the
// state behind the SDK's handles keeps the pluginsdk::detail that the SDK
// headers name).
//
// Errors: a call that can fail returns false, or a null pointer where it
// makes something, and puts one line saying why into *error; it does not
// throw. What goes wrong inside a plugin is not the caller's error: a plugin
// callback that throws, or a console command that fails, becomes one console
// line and the host goes on. The one exception is the Host constructor,
// which has no result to return: it throws std::invalid_argument for
// unusable options and std::filesystem::filesystem_error when the data
// folder cannot be made.
//
// When each function may be called, in the tags before it. Every function
// is for the thread that made the host. Untagged: at any time, also from
// the host's own callbacks (sinks, host-owned hooks) while plugin code runs.
//   [may run queued commands]  it may call plugin code, and the `plugin`
//       commands that code reaches run before it returns: plugins may be
//       loaded and unloaded, and a LoadedPlugin* from before may be gone
//       (IsLoaded).
//   [not from a plugin's own callback]  never while the code of the plugin
//       it names is running: that code would be gone when the call returns.
//   [set-up]  before the first plugin loads; what it is handed must outlive
//       the host.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostrt/call_board.h"
#include "hostrt/console_history.h"
#include "pluginsdk/pluginsdk.h"

namespace hostcommon {
struct FileStamp;  // hostcommon/file_stamp.h
}

namespace hostrt {

// Where the canvas's pixels go and how text is measured. The runtime records
// every canvas call itself; a backend only has to draw.
class CanvasBackend {
 public:
  virtual ~CanvasBackend() = default;
  virtual Vector2F MeasureText(const std::string& text, float xScale, float yScale) = 0;
  virtual void FillBox(Vector2F position, Vector2 size, LinearColor color) = 0;
  virtual void DrawText(Vector2F position, const std::string& text, float xScale, float yScale,
                        LinearColor color, bool dropShadow, bool wrap) = 0;
};

// Measures every byte as charWidth x lineHeight (times the scales) and draws
// nothing: for tests that need known text sizes.
class PLUGINSDK_API FixedMetricsCanvas : public CanvasBackend {
 public:
  FixedMetricsCanvas(float charWidth, float lineHeight) : charWidth_(charWidth), lineHeight_(lineHeight) {}
  // Every text measures exactly this, whatever its length.
  static FixedMetricsCanvas Constant(Vector2F size);
  Vector2F MeasureText(const std::string& text, float xScale, float yScale) override;
  void FillBox(Vector2F, Vector2, LinearColor) override {}
  void DrawText(Vector2F, const std::string&, float, float, LinearColor, bool, bool) override {}

 private:
  float charWidth_;
  float lineHeight_;
  bool constant_ = false;
  Vector2F constantSize_{};
};

// One recorded canvas call.
struct CanvasCall {
  enum class Op { GetStringSize, SetPosition, SetColor, FillBox, DrawString };
  Op op;
  std::uint64_t frame = 0;
  Vector2F position{};  // SetPosition
  LinearColor color{};  // SetColor
  Vector2 size{};       // FillBox
  std::string text;     // GetStringSize, DrawString
  float xScale = 0, yScale = 0;
  bool dropShadow = false, wrap = false;  // DrawString
  Vector2F result{};                      // GetStringSize
};

struct HostOptions {
  HostOptions(std::filesystem::path dataDir_, int fps_, std::filesystem::path moduleDir_ = {})
      : dataDir(std::move(dataDir_)), fps(fps_), moduleDir(std::move(moduleDir_)) {}

  // The data folder handed to plugins; it and its "cfg" subfolder are
  // created if missing.
  std::filesystem::path dataDir;
  int fps;
  // Where `plugin load NAME` looks for NAME.so (NAME.dll on Windows).
  // Empty: the working folder.
  std::filesystem::path moduleDir;
};

class LoadedPlugin;

// What a watcher in another process needs to bring a host back as it was
// after the process died: the plugins and the variables' values, told as
// they change and never per frame. Called on the host's thread.
class HostEvents {
 public:
  // Before a module is opened under this id (LoadedPlugin::LoadId): its
  // loader and static initialisers run next.
  virtual void PluginOpening(std::uint64_t id, const std::string& name, const std::string& path) = 0;
  virtual void PluginLoaded(std::uint64_t id) = 0;
  // Unloaded, or its load refused.
  virtual void PluginGone(std::uint64_t id) = 0;
  // A variable made, taken over or set: its text now.
  virtual void VariableSet(const std::string& name, const std::string& value) = 0;
  virtual void VariableRemoved(const std::string& name) = 0;

 protected:
  ~HostEvents() = default;
};

class PLUGINSDK_API Host {
 public:
  explicit Host(HostOptions options);
  // Unloads every plugin still loaded, in reverse load order.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // --- console ---
  // Runs one line of console input (";"-separated commands, "//" comments;
  // the grammar is in hostrt/console_parse.h). The first word names a host
  // command (`cvar_remove NAME`, `plugin ...`; looked up first, so no
  // plugin can take these names), a variable (alone: logs `name = "value"`;
  // with a value: sets it; further words are ignored) or a notifier (runs
  // it with the words after its name). Anything else, or a notifier that
  // throws, logs one line; in a cfg file that line starts "FILE:LINE: ".
  //
  // `plugin load PATH|NAME`, `plugin unload NAME`, `plugin reload NAME` and
  // `plugin list` load and unload modules while the host runs; `plugin
  // stats` prints what each plugin's calls have cost, `plugin stats reset`
  // starts those counts again. NAME is a
  // module's file name without folder and extension, matched ignoring ASCII
  // case. Input from outside any plugin runs at once; a `plugin` command
  // reached inside a plugin's callback (its cfg file, its executeCommand)
  // waits until the outermost callback has returned, since it may close the
  // module whose code is running, and a plugin cannot load or reload itself
  // from there. Within one command, with all that its plugins' callbacks
  // queue, a plugin is loaded or reloaded at most once: two plugins that
  // reload each other from their load would otherwise never stop. Once the
  // host is closing (StartClosing), every `plugin` command but `list` is
  // dropped with one line.
  //
  // False when the line failed: one of its commands did (an unknown command
  // or variable, a usage line, a refused `plugin` command), or a `plugin`
  // command queued while it ran failed when the queue was run, before this
  // returns. The others still run. The console lines are the same either
  // way. What goes wrong in a plugin's own code does not count: a notifier
  // that throws, the lines a plugin logs, the lines of a cfg file it loads.
  // [may run queued commands]
  bool Execute(const std::string& line);
  // Writes one console line.
  void Log(const std::string& line);
  // The last kConsoleHistoryLines console lines, in order, and the count of
  // all lines written.
  const ConsoleHistory& ConsoleLines() const;
  // Called with each console line as it is written (e.g. to print it).
  void SetConsoleSink(std::function<void(const std::string&)> sink);
  // The names that may stand next in a console command after `before` (its
  // words so far), sorted: with none, the host commands, variables and
  // notifiers; after `plugin` its verbs; after `plugin unload` or `plugin
  // reload` the loaded plugins; after `cvar_remove` the variables. For a
  // console that completes what is typed.
  std::vector<std::string> ConsoleNames(const std::vector<std::string>& before) const;

  // --- trace: one JSON object per line, for every event the host sees ---
  void SetTraceSink(std::function<void(const std::string& jsonLine)> sink);

  // --- variables, as the host itself sees them (no owning plugin) ---
  // A value set through the wrapper runs the variable's change hooks, as
  // removing it does: [may run queued commands]
  CVarWrapper GetCvar(const std::string& name);
  bool RemoveCvar(const std::string& name);

  // --- frames ---
  // nullptr restores the default backend (FixedMetricsCanvas 8 x 16).
  void SetCanvasBackend(CanvasBackend* backend);
  // Frame n (from 1) is at n / fps seconds: fires the timers due by then,
  // then runs the drawables with a fresh canvas.
  // [may run queued commands]
  void RunFrame();
  std::uint64_t FrameNumber() const;
  double Now() const;
  // The canvas calls of the last frame run.
  const std::vector<CanvasCall>& LastFrameCanvasCalls() const;

  // --- plugins ---
  // Loads a module through its "exports" record and calls onLoad. On failure
  // returns nullptr, sets *error to one line and leaves nothing loaded (the
  // module is closed again). Only an onLoad that throws also writes its line
  // to the console, since the plugin's own lines may stand before it.
  // `plugin` commands its onLoad reached run before this returns; if they
  // unloaded it again, the result is nullptr with a line saying so.
  // [may run queued commands]
  LoadedPlugin* LoadPlugin(const std::filesystem::path& module, std::string* error);
  // onUnload, drop everything the plugin registered, destroyFn, close module.
  // Safe from the host's own callbacks (sinks, host-owned hooks) at any
  // point; never from inside a callback of that same plugin, whose code
  // would be gone when the call returns (a `plugin unload` command waits for
  // that). A module still in the process after closing gets a console line.
  // A plugin not loaded (any more) is ignored.
  // [may run queued commands] [not from a plugin's own callback]
  void UnloadPlugin(LoadedPlugin* plugin);
  // The host is going: from now on a `plugin` command (see Execute) is
  // dropped with one line rather than run or queued, so that the plugins
  // unloaded at the end cannot load others (an onUnload's command would
  // otherwise run plugin code during the exit, or keep it going). Call it
  // before unloading the plugins yourself at the end; the destructor does it
  // too. It cannot be undone.
  void StartClosing();
  // In load order.
  std::vector<LoadedPlugin*> Plugins() const;
  // A count that moves each time a plugin is listed or leaves the list:
  // while it stands, Plugins() is what it was, without the look.
  std::uint64_t PluginListChanges() const;
  // Whether `plugin` is loaded now (a pointer from before a `plugin` command
  // may be gone).
  bool IsLoaded(const LoadedPlugin* plugin) const;
  // The loaded plugin of that NAME (LoadedPlugin::Name, ASCII case
  // ignored), or nullptr.
  LoadedPlugin* FindPlugin(std::string_view name) const;

  // Runs `call` as `plugin`'s settings page being drawn: an exception
  // becomes its line ("Plugin NAME threw in its settings page: WHAT"), and
  // `plugin` commands it reaches wait until it has returned. False if it
  // threw. `plugin` may be unloaded when this returns.
  // [may run queued commands] [not from a plugin's own callback]
  bool CallPlugin(LoadedPlugin* plugin, const std::function<void()>& call);

  // --- for a supervisor in another process ---
  // Where each call into plugin code is shown (null: nowhere).
  // [set-up]
  void SetCallBoard(CallBoard* board);
  // Null: none.
  // [set-up]
  void SetEvents(HostEvents* events);
  // What each plugin's calls have cost (as `plugin stats` prints), by
  // plugin in the order first loaded, then by kind of call.
  std::vector<CallCost> CallCosts() const;
  // Makes the variable `name` holding `value` with no owner, as an
  // unloaded plugin leaves its variables: the next registration of the name
  // takes it over with its value. One that exists already is left as it is.
  void RestoreVariable(const std::string& name, const std::string& value);

  // The host's Dear ImGui context (an ImGuiContext*), handed to every
  // plugin's settings window now and at each later load.
  // [may run queued commands]
  void SetUiContext(std::uintptr_t context);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class PLUGINSDK_API LoadedPlugin {
 public:
  // Its file name without folder and extension: "Tickwell".
  const std::string& Name() const;
  // The path it was loaded from, as given (UTF-8). On Windows the host runs a
  // private copy, so that a build can replace this file meanwhile.
  const std::string& Path() const;
  const BakkesMod::Plugin::PluginDescription& Description() const;
  // The settings-window view, or nullptr if the plugin has none.
  BakkesMod::Plugin::PluginSettingsWindow* SettingsWindow() const;
  // The host's own reference to the plugin object.
  const BakkesMod::Plugin::PluginHandle& Handle() const;
  // Which load of the host this is (from 1): no other load has the same, so
  // a new instance is told from an old one whose memory it took over.
  std::uint64_t LoadId() const;
  // Path()'s stamp, read just before the file was copied (Windows) or
  // opened: a build that replaced the file any time after shows as a
  // different stamp.
  const hostcommon::FileStamp& StampAtLoad() const;

  struct Impl;
  explicit LoadedPlugin(std::unique_ptr<Impl> impl);
  ~LoadedPlugin();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace hostrt
