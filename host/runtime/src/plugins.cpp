#include "plugins.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "frames.h"
#include "hostcommon/common.h"
#include "hostrt/module_check.h"
#include "plugin_call.h"
#include "variables.h"

using BakkesMod::Plugin::PluginDescription;
using BakkesMod::Plugin::PluginHandle;
using BakkesMod::Plugin::PluginSettingsWindow;
using pluginsdk::detail::PluginScope;

namespace hostrt {

LoadedPlugin::LoadedPlugin(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoadedPlugin::~LoadedPlugin() = default;
const std::string& LoadedPlugin::Name() const { return impl_->name; }
const std::string& LoadedPlugin::Path() const { return impl_->pathText; }
const PluginDescription& LoadedPlugin::Description() const { return *impl_->description; }
PluginSettingsWindow* LoadedPlugin::SettingsWindow() const { return impl_->window.get(); }
const PluginHandle& LoadedPlugin::Handle() const { return impl_->handle; }
std::uint64_t LoadedPlugin::LoadId() const { return impl_->scope->id; }
const hostcommon::FileStamp& LoadedPlugin::StampAtLoad() const { return impl_->stampAtLoad; }

namespace detail {
namespace {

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

}  // namespace

Plugins::~Plugins() { RemovePrivateCopies(privateCopies_); }

LoadResult Plugins::Load(const std::filesystem::path& module, std::string_view done) {
  LoadResult result;
  const std::uint64_t id = nextId_++;
  // Before the load's own call, which is timed as this plugin's.
  calls_.NameOwner(id, module.stem().u8string());
  // What its onLoad queues runs after the load. Its steps are timed each.
  CallPlugin(calls_, failures_, {id, CallKind::Loading, nullptr, nullptr, false}, [&] {
    const LoadedPlugin* plugin = Open(module, id, &result.error, &result.logged);
    result.loaded = plugin != nullptr;
    if (plugin != nullptr && !done.empty())
      console_.Log("Plugin " + plugin->Name() + " " + std::string(done));
  });
  if (!result.loaded) return result;
  // By id: another plugin loaded by a queued command may have its address.
  const auto found = RecordOf(id);
  if (found != records_.end() && found->Listed()) result.plugin = found->plugin.get();
  return result;
}

bool Plugins::Unload(LoadedPlugin* plugin, const std::function<void()>& then) {
  const auto found = FindRecord(plugin);
  if (found == records_.end()) return false;
  const std::uint64_t id = found->id;
  // Out of the list from now on; its name stays until it is gone.
  found->stage = Stage::Unloading;
  ++listChanges_;
  // What its onUnload queues runs after. Its steps are timed each.
  CallPlugin(calls_, failures_, {id, CallKind::Unloading, nullptr, nullptr, false}, [&] {
    {
      LoadedPlugin::Impl& impl = *RecordOf(id)->impl;
      Teardown(impl, true);
      if (trace_.On()) trace_.Write(PluginUnloadEvent(impl.pathText));
      const Record gone = Forget(id);
      if (events_ != nullptr) events_->PluginGone(id);
    }
    if (then) then();
  });
  return true;
}

void Plugins::UnloadAll() {
  // The newest first, looked for again after each: what an unload queues
  // may load or unload others.
  for (;;) {
    const auto last =
        std::find_if(records_.rbegin(), records_.rend(), [](const Record& r) { return r.Listed(); });
    if (last == records_.rend()) return;
    Unload(last->plugin.get());
  }
}

LoadedPlugin* Plugins::Open(const std::filesystem::path& module, std::uint64_t id, std::string* error,
                            bool* logged) {
  // Kept from here, for its name, though out of the list until it is in.
  auto made = std::make_unique<LoadedPlugin::Impl>();
  LoadedPlugin::Impl* plugin = made.get();
  records_.push_back(Record{nullptr, std::move(made), plugin, id, Stage::Loading});
  plugin->pathText = module.u8string();
  plugin->name = module.stem().u8string();
  // Before it is copied or opened: a build that lands meanwhile then looks
  // like a change, never like the file loaded.
  plugin->stampAtLoad = hostcommon::ReadFileStamp(module);
  calls_.NoteLoad(plugin->name);
  if (events_ != nullptr) events_->PluginOpening(id, plugin->name, plugin->pathText);
  std::string why;
  const bool opened = OpenModule(*plugin, module, id, &why) && CheckRecord(*plugin, &why);
  if (!opened || !CreatePlugin(*plugin, id, &why) || !CallOnLoad(*plugin, &why)) {
    // Only CallOnLoad gets as far as a plugin scope; it wrote its line.
    *logged = plugin->scope != nullptr;
    if (trace_.On()) trace_.Write(PluginRefuseEvent(plugin->pathText, why));
    if (error != nullptr) *error = why;
    // Nameless from here, as once it is unloaded.
    const Record gone = Forget(id);
    if (events_ != nullptr) events_->PluginGone(id);
    {
      CallStep step(calls_, id, CallKind::Unloading);
      plugin->library.Close();  // Windows keeps the file of a loaded DLL
    }
    RemovePrivateCopy(plugin->openedPath);
    failures_.EndFolds(id);
    return nullptr;
  }
  AttachWindow(*plugin);
  if (trace_.On()) {
    const char* name = plugin->description->displayName;
    trace_.Write(PluginLoadEvent(plugin->pathText, name != nullptr ? name : ""));
  }
  if (events_ != nullptr) events_->PluginLoaded(id);
  const auto record = RecordOf(id);
  record->plugin = std::make_unique<LoadedPlugin>(std::move(record->loading));
  record->stage = Stage::Loaded;
  ++listChanges_;
  return record->plugin.get();
}

void Plugins::Teardown(LoadedPlugin::Impl& plugin, bool callOnUnload) {
  PluginHandle& handle = plugin.handle;
  const std::uint64_t id = plugin.scope->id;
  if (callOnUnload) {
    CallStep step(calls_, id, CallKind::OnUnload);
    Guarded(failures_, id, CallKind::OnUnload, {}, [&] { handle->onUnload(); });
  }
  parts_.frames->DropOwner(id);
  console_.DropOwner(id);
  parts_.variables->DropOwner(id);
  plugin.scope->alive = false;
  plugin.window.reset();
  {
    CallStep step(calls_, id, CallKind::Destroy);
    Guarded(failures_, id, CallKind::Destroy, {}, [&] { plugin.description->destroyFn(); });
    handle.reset();
  }
  // The module's static destructors run here and may still log through a
  // manager they kept; after this nothing of the plugin reaches the host.
  bool left = true;
  {
    CallStep step(calls_, id, CallKind::Unloading);
    left = plugin.library.Close();
  }
  plugin.scope->host = {};
  // A module that stays (another handle on it, a symbol the loader pinned)
  // keeps its old code and statics, and a reload would quietly run them.
  if (!left) {
    console_.Log("Plugin " + plugin.name +
                 " stayed in the process after unloading: a reload would run its old code");
  }
  RemovePrivateCopy(plugin.openedPath);
  failures_.EndFolds(id);
}

// The steps of a load. Each returns true to go on, or false with the line
// that refuses the module in *why.

bool Plugins::OpenModule(LoadedPlugin::Impl& plugin, const std::filesystem::path& module, std::uint64_t id,
                         std::string* why) {
  // Before the copy: a missing file is refused in the host's own words, on
  // every platform and wherever the module was named.
  if (!CheckModulePath(module, why)) return false;
  std::string reason;
  if (!MakePrivateCopy(privateCopies_, nextCopy_++, module, &plugin.openedPath, &reason)) {
    return Fail(why, CannotLoad(plugin.pathText, reason));
  }
  // The file opened (on Windows the copy) is checked as it is opened: the
  // system maps a piece that lies past its end, and the first touch of it
  // is fatal.
  {
    // The system's loader and the module's static initialisers.
    CallStep step(calls_, id, CallKind::Loading);
    if (plugin.library.Open(plugin.openedPath, &reason)) return true;
  }
  RemovePrivateCopy(plugin.openedPath);
  return Fail(why, CannotLoad(plugin.pathText, reason));
}

// The plugin object, with its manager and game handles tied to a new scope.
bool Plugins::CreatePlugin(LoadedPlugin::Impl& plugin, std::uint64_t id, std::string* why) {
  const std::string& path = plugin.pathText;
  const PluginDescription& description = *plugin.description;
  PluginHandle* slot = nullptr;
  {
    CallStep step(calls_, id, CallKind::Create);
    if (!CallCatching(
            "Refused " + path + ": creating the plugin", [&] { slot = description.createFn(); }, why)) {
      return false;
    }
  }
  if (slot == nullptr || !*slot) {
    {
      CallStep step(calls_, id, CallKind::Destroy);
      Guarded(failures_, id, CallKind::Destroy, {}, [&] { description.destroyFn(); });
    }
    return Fail(why, "Refused " + path + ": it created no plugin object");
  }
  plugin.handle = *slot;
  plugin.scope = std::make_shared<PluginScope>();
  plugin.scope->host = parts_;
  plugin.scope->id = id;
  plugin.handle->cvars = std::make_shared<CVarManagerWrapper>(plugin.scope);
  plugin.handle->game = std::make_shared<GameWrapper>(plugin.scope);
  return true;
}

// An onLoad that throws also writes its line to the console, where the
// plugin's own lines may stand before it, and the load is undone.
bool Plugins::CallOnLoad(LoadedPlugin::Impl& plugin, std::string* why) {
  bool loaded = false;
  {
    CallStep step(calls_, plugin.scope->id, CallKind::OnLoad);
    loaded = CallCatching(
        "Plugin " + plugin.pathText + " failed to load: onLoad", [&] { plugin.handle->onLoad(); }, why);
  }
  if (loaded) return true;
  console_.Log(*why);
  Teardown(plugin, false);
  return false;
}

// The settings window, if the plugin has one, gets the host's Dear ImGui
// context at once.
void Plugins::AttachWindow(LoadedPlugin::Impl& plugin) {
  plugin.window = std::dynamic_pointer_cast<PluginSettingsWindow>(plugin.handle);
  if (plugin.window && uiContext_ != 0) {
    CallStep step(calls_, plugin.scope->id, CallKind::UiHandOver);
    Guarded(failures_, plugin.scope->id, CallKind::UiHandOver, {},
            [&] { plugin.window->SetUiContext(uiContext_); });
  }
}

std::vector<Plugins::Record>::iterator Plugins::FindRecord(const LoadedPlugin* plugin) {
  return records_.begin() + (std::as_const(*this).FindRecord(plugin) - records_.cbegin());
}

std::vector<Plugins::Record>::const_iterator Plugins::FindRecord(const LoadedPlugin* plugin) const {
  return std::find_if(records_.begin(), records_.end(),
                      [&](const Record& r) { return r.Listed() && r.plugin.get() == plugin; });
}

std::vector<Plugins::Record>::iterator Plugins::RecordOf(std::uint64_t id) {
  return std::find_if(records_.begin(), records_.end(), [&](const Record& r) { return r.id == id; });
}

Plugins::Record Plugins::Forget(std::uint64_t id) {
  const auto found = RecordOf(id);
  Record gone = std::move(*found);
  records_.erase(found);
  return gone;
}

std::vector<LoadedPlugin*> Plugins::All() const {
  std::vector<LoadedPlugin*> result;
  for (const Record& record : records_) {
    if (record.Listed()) result.push_back(record.plugin.get());
  }
  return result;
}

bool Plugins::IsLoaded(const LoadedPlugin* plugin) const { return FindRecord(plugin) != records_.end(); }

LoadedPlugin* Plugins::Find(std::string_view name) const {
  for (const Record& record : records_) {
    if (record.Listed() && hostcommon::SameModuleName(record.plugin->Name(), name))
      return record.plugin.get();
  }
  return nullptr;
}

const std::string* Plugins::NameOf(std::uint64_t id) const {
  for (const Record& record : records_) {
    if (record.id == id) return &record.impl->name;
  }
  return nullptr;
}

bool Plugins::Call(LoadedPlugin* plugin, const std::function<void()>& call) {
  const auto found = FindRecord(plugin);
  if (found == records_.end()) return false;
  return CallPlugin(calls_, failures_, {found->id, CallKind::SettingsPage}, call);
}

void Plugins::SetUiContext(std::uintptr_t context) {
  uiContext_ = context;
  // Each plugin in a call of its own, and only while still loaded: what a
  // call queues may load or unload plugins once it has returned. One loaded
  // meanwhile was handed the context at its load.
  for (LoadedPlugin* plugin : All()) {
    const auto found = FindRecord(plugin);
    if (found == records_.end() || !found->impl->window) continue;
    LoadedPlugin::Impl& loaded = *found->impl;
    CallPlugin(calls_, failures_, {found->id, CallKind::UiHandOver},
               [&] { loaded.window->SetUiContext(context); });
  }
}

}  // namespace detail
}  // namespace hostrt
