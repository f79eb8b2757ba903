// Loading and unloading plugin modules through their "exports" record.
#include <system_error>

#include "dynlib.h"
#include "hostcommon/file_stamp.h"
#include "hostrt/module_check.h"
#include "module_file_check.h"
#include "state.h"

using BakkesMod::Plugin::PluginDescription;
using BakkesMod::Plugin::PluginHandle;
using BakkesMod::Plugin::PluginSettingsWindow;
using hostrt::detail::CallCatching;
using hostrt::detail::Drawable;
using hostrt::detail::Fail;
using hostrt::detail::Guarded;
using hostrt::detail::PluginCall;
using hostrt::detail::PluginRecord;
using hostrt::detail::Timer;
using pluginsdk::detail::PluginScope;

namespace hostrt {

struct LoadedPlugin::Impl {
  std::string pathText;
  std::string name;
  // The file opened: the path itself, or on Windows a private copy of it.
  std::filesystem::path openedPath;
  hostcommon::FileStamp stampAtLoad;
  detail::DynamicLibrary library;
  const PluginDescription* description = nullptr;
  PluginHandle handle;
  std::shared_ptr<PluginSettingsWindow> window;
  std::shared_ptr<PluginScope> scope;
};

LoadedPlugin::LoadedPlugin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoadedPlugin::~LoadedPlugin() = default;
const std::string& LoadedPlugin::Name() const { return impl_->name; }
const std::string& LoadedPlugin::Path() const { return impl_->pathText; }
const PluginDescription& LoadedPlugin::Description() const { return *impl_->description; }
PluginSettingsWindow* LoadedPlugin::SettingsWindow() const { return impl_->window.get(); }
const PluginHandle& LoadedPlugin::Handle() const { return impl_->handle; }
std::uint64_t LoadedPlugin::LoadId() const { return impl_->scope->id; }
const hostcommon::FileStamp& LoadedPlugin::StampAtLoad() const { return impl_->stampAtLoad; }

void Host::Impl::DropRegistrations(std::uint64_t owner) {
  for (Drawable& drawable : drawables) {
    if (drawable.owner != owner) continue;
    drawable.callback = nullptr;
    drawable.dropped = drawablesDropped = true;
  }
  addedDrawables.erase(std::remove_if(addedDrawables.begin(), addedDrawables.end(),
                                      [&](const Drawable& d) { return d.owner == owner; }),
                       addedDrawables.end());
  if (!drawing) SettleDrawables();
  timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.owner == owner; }),
               timers.end());
  for (Timer& timer : firingTimers) {
    if (timer.owner == owner) timer.callback = nullptr;
  }
  for (auto it = notifiers.begin(); it != notifiers.end();) {
    it = it->second.owner == owner ? notifiers.erase(it) : std::next(it);
  }
  for (auto& [name, state] : cvars) {
    auto& hooks = state->hooks;
    hooks.erase(std::remove_if(hooks.begin(), hooks.end(), [&](const auto& h) { return h.owner == owner; }),
                hooks.end());
    if (state->owner == owner) state->owner = 0;
  }
}

void Host::Impl::Teardown(LoadedPlugin::Impl& plugin, bool callOnUnload) {
  PluginHandle& handle = plugin.handle;
  if (callOnUnload) Guarded(*this, "onUnload of " + plugin.pathText, [&] { handle->onUnload(); });
  DropRegistrations(plugin.scope->id);
  plugin.scope->alive = false;
  plugin.window.reset();
  Guarded(*this, "destroyFn of " + plugin.pathText, [&] { plugin.description->destroyFn(); });
  handle.reset();
  // The module's static destructors run here and may still log through a
  // manager they kept; after this nothing of the plugin reaches the host.
  plugin.library.Close();
  plugin.scope->host = nullptr;
  // A module that stays (another handle on it, a symbol the loader pinned)
  // keeps its old code and statics, and a reload would quietly run them.
  if (detail::DynamicLibrary::StillLoaded(plugin.openedPath)) {
    Log("Plugin " + plugin.name + " stayed in the process after unloading: a reload would run its old code");
  }
  detail::RemovePrivateCopy(plugin.openedPath);
}

namespace {

// The steps of a load. Each returns true to go on, or false with the line
// that refuses the module in *why.

bool OpenModule(Host::Impl& host, LoadedPlugin::Impl& plugin, const std::filesystem::path& module,
                std::string* why) {
  // Before the copy: a missing file is refused in the host's own words, on
  // every platform and wherever the module was named.
  if (!CheckModulePath(module, why)) return false;
  std::string reason;
  if (!detail::MakePrivateCopy(host.privateCopies, host.nextCopy++, module, &plugin.openedPath, &reason)) {
    return Fail(why, detail::CannotLoad(plugin.pathText, reason));
  }
  // The file opened (on Windows the copy) must be whole: the system maps a
  // piece that lies past its end, and the first touch of it is fatal.
  const std::filesystem::path& opened = plugin.openedPath;
  if (detail::CheckModuleFile(opened, &reason) && plugin.library.Open(opened, &reason)) return true;
  detail::RemovePrivateCopy(plugin.openedPath);
  return Fail(why, detail::CannotLoad(plugin.pathText, reason));
}

// The "exports" record: there, of this host's interface revision, and with
// both functions the host calls.
bool CheckRecord(LoadedPlugin::Impl& plugin, std::string* why) {
  const std::string& path = plugin.pathText;
  plugin.description = static_cast<const PluginDescription*>(plugin.library.Find("exports"));
  const PluginDescription* description = plugin.description;
  if (description == nullptr) {
    return Fail(why, "Refused " + path + ": no \"exports\" record, not a plugin module");
  }
  if (description->interfaceRevision != PLUGINSDK_INTERFACE_REVISION) {
    return Fail(why, "Refused " + path + ": interface revision " +
                         std::to_string(description->interfaceRevision) + ", this host needs " +
                         std::to_string(PLUGINSDK_INTERFACE_REVISION));
  }
  if (description->createFn == nullptr || description->destroyFn == nullptr) {
    return Fail(why, "Refused " + path + ": its \"exports\" record lacks the create or destroy function");
  }
  return true;
}

// The plugin object, with its manager and game handles tied to a new scope.
bool CreatePlugin(Host::Impl& host, LoadedPlugin::Impl& plugin, std::uint64_t id, std::string* why) {
  const std::string& path = plugin.pathText;
  const PluginDescription& description = *plugin.description;
  PluginHandle* slot = nullptr;
  if (!CallCatching(
          "Refused " + path + ": creating the plugin", [&] { slot = description.createFn(); }, why)) {
    return false;
  }
  if (slot == nullptr || !*slot) {
    Guarded(host, "destroyFn of " + path, [&] { description.destroyFn(); });
    return Fail(why, "Refused " + path + ": it created no plugin object");
  }
  plugin.handle = *slot;
  plugin.scope = std::make_shared<PluginScope>();
  plugin.scope->host = &host;
  plugin.scope->id = id;
  plugin.handle->cvars = std::make_shared<CVarManagerWrapper>(plugin.scope);
  plugin.handle->game = std::make_shared<GameWrapper>(plugin.scope);
  return true;
}

// An onLoad that throws also writes its line to the console, where the
// plugin's own lines may stand before it, and the load is undone.
bool CallOnLoad(Host::Impl& host, LoadedPlugin::Impl& plugin, std::string* why) {
  if (CallCatching(
          "Plugin " + plugin.pathText + " failed to load: onLoad", [&] { plugin.handle->onLoad(); }, why)) {
    return true;
  }
  host.Log(*why);
  host.Teardown(plugin, false);
  return false;
}

// The settings window, if the plugin has one, gets the host's Dear ImGui
// context at once.
void AttachWindow(Host::Impl& host, LoadedPlugin::Impl& plugin) {
  plugin.window = std::dynamic_pointer_cast<PluginSettingsWindow>(plugin.handle);
  if (plugin.window && host.uiContext != 0) {
    Guarded(host, "SetUiContext of " + plugin.pathText, [&] { plugin.window->SetUiContext(host.uiContext); });
  }
}

}  // namespace

LoadedPlugin* Host::Impl::Load(const std::filesystem::path& module, std::uint64_t id, std::string* error,
                               bool* logged) {
  auto plugin = std::make_unique<LoadedPlugin::Impl>();
  plugin->pathText = module.u8string();
  plugin->name = module.stem().u8string();
  // Before it is copied or opened: a build that lands meanwhile then looks
  // like a change, never like the file loaded.
  plugin->stampAtLoad = hostcommon::ReadFileStamp(module);
  pluginNames[id] = plugin->name;
  // Counted before it can fail: an onLoad that throws has run its code.
  loadedInCommand.push_back(plugin->name);
  std::string why;
  const bool opened = OpenModule(*this, *plugin, module, &why) && CheckRecord(*plugin, &why);
  if (!opened || !CreatePlugin(*this, *plugin, id, &why) || !CallOnLoad(*this, *plugin, &why)) {
    // Only CallOnLoad gets as far as a plugin scope; it wrote its line.
    *logged = plugin->scope != nullptr;
    if (Tracing()) Trace(detail::PluginRefuseEvent(plugin->pathText, why));
    if (error != nullptr) *error = why;
    pluginNames.erase(id);
    plugin->library.Close();  // Windows keeps the file of a loaded DLL
    detail::RemovePrivateCopy(plugin->openedPath);
    return nullptr;  // the module, if opened, closes with `plugin`
  }
  AttachWindow(*this, *plugin);
  if (Tracing()) {
    const char* name = plugin->description->displayName;
    Trace(detail::PluginLoadEvent(plugin->pathText, name != nullptr ? name : ""));
  }
  LoadedPlugin::Impl* raw = plugin.get();
  plugins.push_back(PluginRecord{std::make_unique<LoadedPlugin>(std::move(plugin)), raw});
  return plugins.back().plugin.get();
}

std::vector<PluginRecord>::iterator Host::Impl::FindRecord(const LoadedPlugin* plugin) {
  return std::find_if(plugins.begin(), plugins.end(),
                      [&](const PluginRecord& r) { return r.plugin.get() == plugin; });
}

void Host::Impl::Unload(LoadedPlugin* plugin) {
  const auto found = FindRecord(plugin);
  if (found == plugins.end()) return;
  PluginRecord record = std::move(*found);
  plugins.erase(found);
  Teardown(*record.impl, true);
  if (Tracing()) Trace(detail::PluginUnloadEvent(record.impl->pathText));
  pluginNames.erase(record.impl->scope->id);
}

std::uint64_t Host::Impl::CallerId(const LoadedPlugin* plugin) {
  const auto found = FindRecord(plugin);
  return found == plugins.end() ? 0 : found->impl->scope->id;
}

LoadedPlugin* Host::LoadPlugin(const std::filesystem::path& module, std::string* error) {
  Impl& host = *impl_;
  LoadedPlugin* plugin = nullptr;
  const std::uint64_t id = host.nextPluginId++;
  {
    PluginCall call(host, id);  // what its onLoad queues runs after the load
    bool logged = false;
    plugin = host.Load(module, id, error, &logged);
  }
  // By id: another plugin loaded by a queued command may have its address.
  if (plugin == nullptr || host.CallerId(plugin) == id) return plugin;
  if (error != nullptr)
    *error = "Plugin " + module.u8string() + " was unloaded again by a command from its load";
  return nullptr;
}

void Host::UnloadPlugin(LoadedPlugin* plugin) {
  Impl& host = *impl_;
  const auto found = host.FindRecord(plugin);
  if (found == host.plugins.end()) return;
  PluginCall call(host, found->impl->scope->id);  // what its onUnload queues runs after
  host.Unload(plugin);
}

bool Host::IsLoaded(const LoadedPlugin* plugin) const {
  return impl_->FindRecord(plugin) != impl_->plugins.end();
}

std::vector<LoadedPlugin*> Host::Plugins() const {
  std::vector<LoadedPlugin*> result;
  for (const PluginRecord& record : impl_->plugins) result.push_back(record.plugin.get());
  return result;
}

void Host::SetUiContext(std::uintptr_t context) {
  impl_->uiContext = context;
  // Each plugin in a call of its own, and only while still loaded: what a
  // call queues may load or unload plugins once it has returned. One loaded
  // meanwhile was handed the context at its load.
  for (LoadedPlugin* plugin : Plugins()) {
    const auto found = impl_->FindRecord(plugin);
    if (found == impl_->plugins.end() || !found->impl->window) continue;
    LoadedPlugin::Impl& loaded = *found->impl;
    PluginCall call(*impl_, loaded.scope->id);
    Guarded(*impl_, "SetUiContext of " + loaded.pathText, [&] { loaded.window->SetUiContext(context); });
  }
}

bool Host::CallPlugin(LoadedPlugin* plugin, std::string_view what, const std::function<void()>& call) {
  Impl& host = *impl_;
  const auto found = host.FindRecord(plugin);
  if (found == host.plugins.end()) return false;
  std::string failure;
  bool ok = false;
  {
    PluginCall region(host, found->impl->scope->id);
    ok = CallCatching(what, call, &failure);
    if (!ok) host.Log(std::move(failure));
  }
  return ok;
}

}  // namespace hostrt
