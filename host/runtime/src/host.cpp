// The host's own face: what tests and the host program call.
#include <stdexcept>

#include "dynlib.h"
#include "state.h"

using pluginsdk::detail::PluginScope;

namespace hostrt {

Host::Impl::Impl(HostOptions opts) : options(std::move(opts)) {
  if (options.fps < 1) throw std::invalid_argument("fps must be at least 1");
  if (options.dataDir.empty()) throw std::invalid_argument("the data folder must be given");
  std::filesystem::create_directories(options.dataDir / "cfg");
  hostScope = std::make_shared<PluginScope>();
  hostScope->host = this;
  hostScope->id = 0;
}

Host::Host(HostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Host::~Host() {
  StartClosing();
  while (!impl_->plugins.empty()) UnloadPlugin(impl_->plugins.back().plugin.get());
  detail::RemovePrivateCopies(impl_->privateCopies);
  // Handles may outlive the host (a test's, a module's kept copy): cut them loose.
  for (auto& [name, state] : impl_->cvars) {
    state->host = nullptr;
    state->hooks.clear();
  }
  impl_->hostScope->host = nullptr;
  if (impl_->canvas) {
    impl_->canvas->live = false;
    impl_->canvas->host = nullptr;
  }
}

bool Host::Execute(const std::string& line) {
  const std::uint64_t failedBefore = impl_->queuedFailures;
  const bool ran = impl_->ExecuteInput(line);
  return ran && impl_->queuedFailures == failedBefore;
}

void Host::Log(const std::string& line) { impl_->Log(line); }
const ConsoleHistory& Host::ConsoleLines() const { return impl_->consoleLines; }
void Host::SetConsoleSink(std::function<void(const std::string&)> sink) {
  impl_->consoleSink = std::move(sink);
}
void Host::SetTraceSink(std::function<void(const std::string& jsonLine)> sink) {
  impl_->traceSink = std::move(sink);
}

std::vector<std::string> Host::ConsoleNames(const std::vector<std::string>& before) const {
  std::vector<std::string> names;
  const auto variables = [&] {
    for (const auto& entry : impl_->cvars) names.push_back(entry.first);
  };
  if (before.empty()) {
    names = {"cvar_remove", "plugin"};
    variables();
    for (const auto& entry : impl_->notifiers) names.push_back(entry.first);
  } else if (before.size() == 1 && before[0] == "plugin") {
    names = {"list", "load", "reload", "unload"};
  } else if (before.size() == 2 && before[0] == "plugin" && (before[1] == "unload" || before[1] == "reload")) {
    for (const LoadedPlugin* plugin : Plugins()) names.push_back(plugin->Name());
  } else if (before.size() == 1 && before[0] == "cvar_remove") {
    variables();
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

CVarWrapper Host::GetCvar(const std::string& name) { return impl_->Lookup(name, impl_->hostScope); }
bool Host::RemoveCvar(const std::string& name) { return impl_->Remove(name); }

void Host::SetCanvasBackend(CanvasBackend* backend) {
  impl_->backend = backend != nullptr ? backend : &impl_->defaultBackend;
}

void Host::RunFrame() { impl_->RunFrame(); }
std::uint64_t Host::FrameNumber() const { return impl_->frame; }
double Host::Now() const { return static_cast<double>(impl_->frame) / impl_->options.fps; }
const std::vector<CanvasCall>& Host::LastFrameCanvasCalls() const { return impl_->canvasCalls; }

}  // namespace hostrt
