// Loading and unloading plugin modules through their "exports" record.
#include "dynlib.h"
#include "state.h"

using BakkesMod::Plugin::PluginDescription;
using BakkesMod::Plugin::PluginHandle;
using BakkesMod::Plugin::PluginSettingsWindow;
using hostrt::detail::CallCatching;
using hostrt::detail::Drawable;
using hostrt::detail::Fail;
using hostrt::detail::Guarded;
using hostrt::detail::PluginRecord;
using hostrt::detail::Timer;
using pluginsdk::detail::PluginScope;

namespace hostrt {

struct LoadedPlugin::Impl {
  std::string pathText;
  detail::DynamicLibrary library;
  const PluginDescription* description = nullptr;
  PluginHandle handle;
  std::shared_ptr<PluginSettingsWindow> window;
  std::shared_ptr<PluginScope> scope;
};

LoadedPlugin::LoadedPlugin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoadedPlugin::~LoadedPlugin() = default;
const PluginDescription& LoadedPlugin::Description() const { return *impl_->description; }
PluginSettingsWindow* LoadedPlugin::SettingsWindow() const { return impl_->window.get(); }
const PluginHandle& LoadedPlugin::Handle() const { return impl_->handle; }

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
}

namespace {

// The steps of a load. Each returns true to go on, or false with the line
// that refuses the module in *why.

bool OpenModule(LoadedPlugin::Impl& plugin, const std::filesystem::path& module, std::string* why) {
  std::string reason;
  if (plugin.library.Open(module, &reason)) return true;
  return Fail(why, "Cannot load module " + plugin.pathText + ": " + reason);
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
bool CreatePlugin(Host::Impl& host, LoadedPlugin::Impl& plugin, std::string* why) {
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
  plugin.scope->id = host.nextPluginId++;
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

LoadedPlugin* Host::LoadPlugin(const std::filesystem::path& module, std::string* error) {
  Impl& host = *impl_;
  auto plugin = std::make_unique<LoadedPlugin::Impl>();
  plugin->pathText = module.u8string();
  std::string why;
  if (!OpenModule(*plugin, module, &why) || !CheckRecord(*plugin, &why) ||
      !CreatePlugin(host, *plugin, &why) || !CallOnLoad(host, *plugin, &why)) {
    if (host.Tracing()) host.Trace(detail::PluginRefuseEvent(plugin->pathText, why));
    if (error != nullptr) *error = why;
    return nullptr;  // the module, if opened, closes with `plugin`
  }
  AttachWindow(host, *plugin);
  if (host.Tracing()) {
    const char* name = plugin->description->displayName;
    host.Trace(detail::PluginLoadEvent(plugin->pathText, name != nullptr ? name : ""));
  }
  LoadedPlugin::Impl* raw = plugin.get();
  host.plugins.push_back(PluginRecord{std::make_unique<LoadedPlugin>(std::move(plugin)), raw});
  return host.plugins.back().plugin.get();
}

void Host::UnloadPlugin(LoadedPlugin* plugin) {
  Impl& host = *impl_;
  const auto found = std::find_if(host.plugins.begin(), host.plugins.end(),
                                  [&](const PluginRecord& r) { return r.plugin.get() == plugin; });
  if (found == host.plugins.end()) return;
  PluginRecord record = std::move(*found);
  host.plugins.erase(found);
  host.Teardown(*record.impl, true);
  if (host.Tracing()) host.Trace(detail::PluginUnloadEvent(record.impl->pathText));
}

std::vector<LoadedPlugin*> Host::Plugins() const {
  std::vector<LoadedPlugin*> result;
  for (const PluginRecord& record : impl_->plugins) result.push_back(record.plugin.get());
  return result;
}

void Host::SetUiContext(std::uintptr_t context) {
  impl_->uiContext = context;
  for (const PluginRecord& record : impl_->plugins) {
    if (record.impl->window) {
      Guarded(*impl_, "SetUiContext of " + record.impl->pathText,
              [&] { record.impl->window->SetUiContext(context); });
    }
  }
}

}  // namespace hostrt
