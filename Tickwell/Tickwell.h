// The plugin module's main header: the plugin object, the module-scope
// handles, and LogLine, through which every console line of the plugin goes.
//
// Conventions of the module's code:
// - Errors. A failed step writes one console line through LogLine and the
//   plugin goes on; nothing is thrown to the host. Inside the module a step
//   that can fail says so in what it returns, never by throwing: a result
//   struct holding ok and the reason for the console line (ReplaceResult)
//   where a reason is wanted, a plain bool where yes or no is all the caller
//   needs. Only the parts that hold the host's handles write the line (the
//   storage: a refused registration, an unknown name, a failed write); the
//   pure parts (clock text, layout, the storage file) never log. A missing
//   settings variable is no error: the clock drawing and the panel simply
//   stop at it.
// - Names. What the host's interface and the plugin's design name (Tickwell,
//   PersistentStorage, DrawClock, LogLine, the two tables, the handles) is
//   global; every other helper of the module is in namespace tickwell, and
//   what only a header's own inline code uses is in tickwell::detail.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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
extern std::shared_ptr<CVarManagerWrapper> gCvarManager;
extern std::shared_ptr<PersistentStorage> gStorage;

namespace tickwell::detail {
// Replaces each "{}" of format, in order, by the next argument; surplus
// placeholders stay as they are, surplus arguments are dropped.
std::string FormatBraces(std::string_view format, const std::string* args, std::size_t count);
}  // namespace tickwell::detail

// Writes one console line: format with each "{}" replaced by the next
// argument's text. Only valid once gCvarManager is filled (the load hook
// does that first).
template <typename... Args>
void LogLine(std::string_view format, const Args&... args) {
  const std::string texts[] = {std::string(), std::string(args)...};
  gCvarManager->log(tickwell::detail::FormatBraces(format, texts + 1, sizeof...(Args)));
}
