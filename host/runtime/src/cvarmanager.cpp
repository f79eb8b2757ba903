// The console and the settings variables, as the manager handed to each
// plugin reaches them.
#include "state.h"

using hostrt::detail::Notifier;
using pluginsdk::detail::PluginScope;

CVarManagerWrapper::CVarManagerWrapper(std::shared_ptr<PluginScope> scope) : scope_(std::move(scope)) {}

CVarWrapper CVarManagerWrapper::registerCvar(std::string name, std::string defaultValue,
                                             std::string description, bool searchable, bool hasMin, float min,
                                             bool hasMax, float max, bool saveToCfg) {
  if (!scope_ || scope_->host == nullptr) return {};
  hostrt::Host::Impl& host = *scope_->host;
  hostrt::detail::CvarRegistration registration{
      std::move(name), std::move(defaultValue), std::move(description), searchable, hasMin, min, hasMax, max,
      saveToCfg};
  // Every call is traced with all it was given, also the ones the host
  // ignores (a name already there, a plugin being unloaded), and before the
  // variable is made: the arguments the host drops are only seen here.
  if (host.Tracing()) host.Trace(hostrt::detail::RegisterEvent(registration));
  return host.Register(scope_, std::move(registration));
}

CVarWrapper CVarManagerWrapper::getCvar(std::string name) {
  if (!scope_ || scope_->host == nullptr) return {};
  return scope_->host->Lookup(name, scope_);
}

void CVarManagerWrapper::log(std::string text) {
  if (scope_ && scope_->host != nullptr) scope_->host->Log(std::move(text));
}

void CVarManagerWrapper::loadCfg(std::string path) {
  if (scope_ && scope_->host != nullptr) scope_->host->LoadCfg(path);
}

void CVarManagerWrapper::executeCommand(std::string line) {
  if (scope_ && scope_->host != nullptr) scope_->host->ExecuteInput(line);
}

void CVarManagerWrapper::registerNotifier(std::string name,
                                          std::function<void(std::vector<std::string> args)> callback,
                                          std::string description, std::uint8_t /*permissions*/) {
  if (!scope_ || !scope_->CanRegister() || !callback) return;
  // A later registration of a name replaces the earlier one.
  scope_->host->notifiers[std::move(name)] = Notifier{
      scope_->id, std::make_shared<const std::function<void(std::vector<std::string>)>>(std::move(callback)),
      std::move(description)};
}
