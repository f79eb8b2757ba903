// The plugin object: the host holds it through its BakkesModPlugin view and
// reaches its settings page through the PluginSettingsWindow view.
#pragma once

#include <memory>

#include "pluginsdk/pluginsdk.h"
#include "settings/SettingsWindowBase.h"

class PersistentStorage;

class Tickwell final : public BakkesMod::Plugin::BakkesModPlugin, public SettingsWindowBase {
 public:
  Tickwell() = default;
  Tickwell(const Tickwell&) = delete;
  Tickwell& operator=(const Tickwell&) = delete;
  ~Tickwell() override = default;

  void onLoad() override;
  void DrawSettingsPanel() override;
  // Draws the clock and its box on this frame's canvas.
  void DrawClock(CanvasWrapper canvas);

 private:
  // Hands the host the per-frame callback that calls DrawClock.
  void RegisterClockDrawable();

  // The drawable handed to the host holds a plain pointer to this object, and
  // the object can die at deleteMe while the module (and so the host's
  // drawable) stays. The drawable keeps a weak reference to this token, which
  // dies with the object, and does nothing once it has expired.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// Module-scope handles. Their release order at module unload is fixed by
// the one place that defines them (Tickwell.cpp).
extern std::shared_ptr<BakkesMod::Plugin::BakkesModPlugin> gPlugin;
extern std::shared_ptr<PersistentStorage> gStorage;
