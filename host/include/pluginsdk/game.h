// The game side of the host, as one plugin sees it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "pluginsdk/api.h"
#include "pluginsdk/canvas.h"

namespace pluginsdk::detail {
struct PluginScope;
}

// One instance per loaded plugin, like CVarManagerWrapper.
class PLUGINSDK_API GameWrapper {
 public:
  explicit GameWrapper(std::shared_ptr<pluginsdk::detail::PluginScope> scope);

  // Runs the callback once, in the first frame at or after now + seconds,
  // before that frame's drawables.
  void SetTimeout(std::function<void(GameWrapper*)> callback, float seconds);

  // Runs the callback once per rendered frame.
  void RegisterDrawable(std::function<void(CanvasWrapper canvas)> callback);

  // The host's data folder; it holds a "cfg" subfolder.
  std::filesystem::path GetBakkesModPath();

 private:
  std::shared_ptr<pluginsdk::detail::PluginScope> scope_;
};
