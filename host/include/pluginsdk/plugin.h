// The interfaces a plugin module implements, and its description record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pluginsdk/api.h"
#include "pluginsdk/cvarmanager.h"
#include "pluginsdk/game.h"

namespace BakkesMod::Plugin {

// The host holds the plugin through this view. It has no virtual destructor
// on purpose: a plugin object is only ever destroyed by the deleter of the
// shared handle its module created, as its own most-derived type.
class BakkesModPlugin {
 public:
  std::shared_ptr<CVarManagerWrapper> cvars;
  std::shared_ptr<GameWrapper> game;

  BakkesModPlugin() = default;
  BakkesModPlugin(const BakkesModPlugin&) = default;
  BakkesModPlugin(BakkesModPlugin&&) = default;
  BakkesModPlugin& operator=(const BakkesModPlugin&) = default;
  BakkesModPlugin& operator=(BakkesModPlugin&&) = default;
  ~BakkesModPlugin() = default;

  virtual void onLoad() {}
  virtual void onUnload() {}
};

// The plugin's page in the host's plugin settings window.
class PluginSettingsWindow {
 public:
  virtual ~PluginSettingsWindow() = default;
  // Draws the page's widgets into the window the host has already begun.
  virtual void DrawSettingsPanel() = 0;
  virtual std::string GetSettingsTitle() = 0;
  // Hands over the host's Dear ImGui context (an ImGuiContext*).
  virtual void SetUiContext(std::uintptr_t context) = 0;
};

using PluginHandle = std::shared_ptr<BakkesModPlugin>;

// The record a module exports under the name "exports". Eight 8-byte slots;
// numbers sit in the low bytes of a zeroed slot.
struct PluginDescription {
  std::uint64_t interfaceRevision;
  const char* sourcePath;
  const char* typeName;
  const char* displayName;
  const char* versionText;
  std::uint64_t pluginKind;
  PluginHandle* (*createFn)();
  void (*destroyFn)();
};
static_assert(sizeof(PluginDescription) == 64, "the record is eight 8-byte slots");

}  // namespace BakkesMod::Plugin
