// The plugins: the modules loaded, from opening each to closing it.
//
// Owns: the plugins in load order, each with its module, plugin object,
// settings window, scope, id (one per load, from 1) and name, from the start
// of its load to the end of its unload (listed only while loaded);
// the host's Dear ImGui context; the folder of private copies (Windows).
// Who calls it: the host (LoadPlugin, UnloadPlugin, CallPlugin, its list)
// and the `plugin` command. Load and Unload are the one way in and out.
// When: on the host's thread, as each function's tags say (the tags of
// hostrt/host.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "dynlib.h"
#include "hostcommon/file_stamp.h"
#include "plugin_calls.h"
#include "plugin_failures.h"
#include "plugin_scope.h"
#include "trace_events.h"

namespace hostrt {

struct LoadedPlugin::Impl {
  std::string pathText;
  std::string name;
  // The file opened: the path itself, or on Windows a private copy of it.
  std::filesystem::path openedPath;
  hostcommon::FileStamp stampAtLoad;
  detail::DynamicLibrary library;
  const BakkesMod::Plugin::PluginDescription* description = nullptr;
  BakkesMod::Plugin::PluginHandle handle;
  std::shared_ptr<BakkesMod::Plugin::PluginSettingsWindow> window;
  std::shared_ptr<pluginsdk::detail::PluginScope> scope;
};

}  // namespace hostrt

namespace hostrt::detail {

struct LoadResult {
  bool loaded = false;             // it loaded; what its onLoad queued may have unloaded it again
  LoadedPlugin* plugin = nullptr;  // the plugin, if still loaded once that queue has run
  std::string error;               // the refusal line, when it did not load
  bool logged = false;             // that line is on the console already (an onLoad that threw)
};

class Plugins final : public PluginNames {
 public:
  Plugins(const pluginsdk::detail::HostParts& parts, PluginCalls& calls, PluginFailures& failures,
          const Trace& trace)
      : parts_(parts), console_(*parts.console), calls_(calls), failures_(failures), trace_(trace) {}
  // Removes the folder of private copies; the host unloads the plugins first.
  ~Plugins();
  Plugins(const Plugins&) = delete;
  Plugins& operator=(const Plugins&) = delete;

  // Loads a module through its "exports" record and calls onLoad, under a
  // new id and as a call into the plugin, so that what its onLoad queues
  // runs before this returns; traced. `done`, when not empty, is written as
  // "Plugin NAME <done>" once it is in, before that queue runs.
  // [may run queued commands]
  LoadResult Load(const std::filesystem::path& module, std::string_view done);
  // onUnload, drop everything the plugin registered, destroyFn, close the
  // module; as a call into the plugin, traced. `then` runs while that call
  // is still marked, so that what its onUnload queued waits for it too (a
  // reload's load). False, with nothing run, when the plugin is not loaded.
  // [may run queued commands] [not from a plugin's own callback]
  bool Unload(LoadedPlugin* plugin, const std::function<void()>& then = {});
  // [may run queued commands] [not from a plugin's own callback]
  void UnloadAll();

  std::vector<LoadedPlugin*> All() const;
  std::uint64_t ListChanges() const { return listChanges_; }
  bool IsLoaded(const LoadedPlugin* plugin) const;
  // The loaded plugin of that NAME (ASCII case ignored), or null.
  LoadedPlugin* Find(std::string_view name) const;
  // The name of the plugin loading, loaded or unloading under `id`, or null.
  const std::string* NameOf(std::uint64_t id) const override;

  // `call` as the plugin's settings page; false if it threw.
  // [may run queued commands] [not from a plugin's own callback]
  bool Call(LoadedPlugin* plugin, const std::function<void()>& call);
  // [may run queued commands]
  void SetUiContext(std::uintptr_t context);
  // Told of every module opened, plugin loaded and plugin gone.
  void SetEvents(HostEvents* events) { events_ = events; }

 private:
  // A plugin is listed (All, Find, IsLoaded) only while Loaded; its name is
  // known (NameOf) in every stage.
  enum class Stage { Loading, Loaded, Unloading };
  struct Record {
    // The plugin object, made as it is listed: what it owns, until then.
    std::unique_ptr<LoadedPlugin> plugin;
    std::unique_ptr<LoadedPlugin::Impl> loading;
    LoadedPlugin::Impl* impl;  // owned by one of the two
    std::uint64_t id;
    Stage stage;
    bool Listed() const { return stage == Stage::Loaded; }
  };

  // The load itself, inside the load's call into plugin `id`.
  LoadedPlugin* Open(const std::filesystem::path& module, std::uint64_t id, std::string* error, bool* logged);
  bool OpenModule(LoadedPlugin::Impl& plugin, const std::filesystem::path& module, std::uint64_t id,
                  std::string* why);
  bool CreatePlugin(LoadedPlugin::Impl& plugin, std::uint64_t id, std::string* why);
  bool CallOnLoad(LoadedPlugin::Impl& plugin, std::string* why);
  void AttachWindow(LoadedPlugin::Impl& plugin);
  // Undoes a load, from the onUnload call (if asked) to closing the module.
  void Teardown(LoadedPlugin::Impl& plugin, bool callOnUnload);
  // Listed ones only.
  std::vector<Record>::iterator FindRecord(const LoadedPlugin* plugin);
  std::vector<Record>::const_iterator FindRecord(const LoadedPlugin* plugin) const;
  // Any stage; the record is there.
  std::vector<Record>::iterator RecordOf(std::uint64_t id);
  // Takes the record out, name and all; what it owns goes with the
  // returned record.
  Record Forget(std::uint64_t id);

  pluginsdk::detail::HostParts parts_;
  Console& console_;
  PluginCalls& calls_;
  PluginFailures& failures_;
  const Trace& trace_;
  std::vector<Record> records_;
  std::uint64_t nextId_ = 1;
  std::uint64_t listChanges_ = 0;  // each time a record enters or leaves stage Loaded
  HostEvents* events_ = nullptr;
  std::uintptr_t uiContext_ = 0;
  std::filesystem::path privateCopies_;  // Windows: where loaded modules are copied
  std::uint64_t nextCopy_ = 0;
};

}  // namespace hostrt::detail
