// The game side as one plugin sees it: timers, drawables, the data folder.
#include "frames.h"

using pluginsdk::detail::PluginScope;

GameWrapper::GameWrapper(std::shared_ptr<PluginScope> scope) : scope_(std::move(scope)) {}

// Without a scope, with one that may no longer register, or with an empty callback, the call does
// nothing and reports nothing.
void GameWrapper::SetTimeout(std::function<void(GameWrapper*)> callback, float seconds) {
  if (!scope_ || !scope_->CanRegister() || !callback) return;
  scope_->host.frames->AddTimer(scope_, std::move(callback), seconds);
}

void GameWrapper::RegisterDrawable(std::function<void(CanvasWrapper canvas)> callback) {
  if (!scope_ || !scope_->CanRegister() || !callback) return;
  // Only the owner's id goes along, for DropOwner to match at unload; a timer takes the scope
  // itself.
  scope_->host.frames->AddDrawable(hostrt::detail::Drawable{scope_->id, std::move(callback)});
}

std::filesystem::path GameWrapper::GetBakkesModPath() {
  if (!scope_ || !scope_->host) return {};
  return *scope_->host.dataDir;
}
