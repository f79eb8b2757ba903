// Loading and unloading plugin modules through their "exports" record.
#include "dynlib.h"
#include "state.h"

using BakkesMod::Plugin::PluginDescription;
using BakkesMod::Plugin::PluginHandle;
using BakkesMod::Plugin::PluginSettingsWindow;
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

LoadedPlugin* Host::LoadPlugin(const std::filesystem::path& module, std::string* error) {
  Impl& host = *impl_;
  auto plugin = std::make_unique<LoadedPlugin::Impl>();
  plugin->pathText = module.u8string();
  const std::string& path = plugin->pathText;
  const auto refuse = [&](const std::string& why) -> LoadedPlugin* {
    if (host.Tracing()) host.Trace(detail::PluginRefuseEvent(path, why));
    if (error != nullptr) *error = why;
    return nullptr;  // the module, if opened, closes with `plugin`
  };

  std::string why;
  if (!plugin->library.Open(module, &why)) return refuse("Cannot load module " + path + ": " + why);
  plugin->description = static_cast<const PluginDescription*>(plugin->library.Find("exports"));
  const PluginDescription* description = plugin->description;
  if (description == nullptr)
    return refuse("Refused " + path + ": no \"exports\" record, not a plugin module");
  if (description->interfaceRevision != PLUGINSDK_INTERFACE_REVISION) {
    return refuse("Refused " + path + ": interface revision " +
                  std::to_string(description->interfaceRevision) + ", this host needs " +
                  std::to_string(PLUGINSDK_INTERFACE_REVISION));
  }
  if (description->createFn == nullptr || description->destroyFn == nullptr) {
    return refuse("Refused " + path + ": its \"exports\" record lacks the create or destroy function");
  }

  PluginHandle* slot = nullptr;
  std::string thrown;
  if (!detail::CallCatching(
          "Refused " + path + ": creating the plugin", [&] { slot = description->createFn(); }, &thrown)) {
    return refuse(thrown);
  }
  if (slot == nullptr || !*slot) {
    Guarded(host, "destroyFn of " + path, [&] { description->destroyFn(); });
    return refuse("Refused " + path + ": it created no plugin object");
  }
  plugin->handle = *slot;
  plugin->scope = std::make_shared<PluginScope>();
  plugin->scope->host = &host;
  plugin->scope->id = host.nextPluginId++;
  plugin->handle->cvars = std::make_shared<CVarManagerWrapper>(plugin->scope);
  plugin->handle->game = std::make_shared<GameWrapper>(plugin->scope);

  std::string line;
  if (!detail::CallCatching(
          "Plugin " + path + " failed to load: onLoad", [&] { plugin->handle->onLoad(); }, &line)) {
    host.Log(line);
    host.Teardown(*plugin, false);
    return refuse(line);
  }

  plugin->window = std::dynamic_pointer_cast<PluginSettingsWindow>(plugin->handle);
  if (plugin->window && host.uiContext != 0) {
    Guarded(host, "SetUiContext of " + path, [&] { plugin->window->SetUiContext(host.uiContext); });
  }
  if (host.Tracing()) {
    const char* name = description->displayName != nullptr ? description->displayName : "";
    host.Trace(detail::PluginLoadEvent(path, name));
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
  if (host.Tracing()) {
    host.Trace(detail::PluginUnloadEvent(record.impl->pathText));
  }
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
