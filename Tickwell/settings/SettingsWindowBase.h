// The plugin's side of the host's settings window: its title and the
// adoption of the host's Dear ImGui context. The panel itself is drawn by the
// plugin class, which owns the handles it needs.
#pragma once

#include <cstdint>
#include <string>

#include "pluginsdk/plugin.h"

namespace tickwell {
// The plugin class name: the settings page's title and the record's typeName.
inline constexpr char kPluginTypeName[] = "Tickwell";
}  // namespace tickwell

class SettingsWindowBase : public BakkesMod::Plugin::PluginSettingsWindow {
 public:
  std::string GetSettingsTitle() override;
  // Each module links its own copy of Dear ImGui with its own current-context
  // pointer; the host's context only reaches ours through this call.
  void SetUiContext(std::uintptr_t context) override;
};
