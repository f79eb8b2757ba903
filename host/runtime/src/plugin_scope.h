// What the handles given to one plugin (its manager, its game wrapper, the
// variable handles they return) reach of the host, and whether they still
// may. The host cuts a scope's link back to it when the plugin is unloaded
// or the host goes, so a handle that outlives either can never reach freed
// memory.
//
// Names: the state behind the SDK's handles keeps the namespace the SDK
// headers declare it in (pluginsdk::detail); the runtime's parts are in
// hostrt::detail.
#pragma once

#include <cstdint>
#include <filesystem>

namespace hostrt::detail {
class Console;
class Frames;
class Variables;
}  // namespace hostrt::detail

namespace pluginsdk::detail {

// The parts of the host a plugin's handles call into; all null once cut.
struct HostParts {
  hostrt::detail::Console* console = nullptr;
  hostrt::detail::Variables* variables = nullptr;
  hostrt::detail::Frames* frames = nullptr;
  const std::filesystem::path* dataDir = nullptr;

  explicit operator bool() const { return variables != nullptr; }
};

// What one plugin (or the host itself, id 0) registered through.
// Registrations through a dead scope are ignored; plain calls (log,
// lookups) still reach the host while it lives, because a module's static
// destructors run after its plugin was unloaded and may still log.
struct PluginScope {
  HostParts host;
  std::uint64_t id = 0;
  bool alive = true;

  bool CanRegister() const { return host && alive; }
};

}  // namespace pluginsdk::detail
