// The console and the settings variables, as the manager handed to each
// plugin reaches them.
#include "console.h"
#include "variables.h"

using pluginsdk::detail::PluginScope;

CVarManagerWrapper::CVarManagerWrapper(std::shared_ptr<PluginScope> scope) : scope_(std::move(scope)) {}

// For a name already in the table, Host::Impl::Register returns the existing variable with its
// current value; the default, description and bounds given here replace the old ones only if the
// plugin that owned it is gone. The caller should test the handle, which is empty when
// registration is refused.
CVarWrapper CVarManagerWrapper::registerCvar(std::string name, std::string defaultValue,
                                             std::string description, bool searchable, bool hasMin, float min,
                                             bool hasMax, float max, bool saveToCfg) {
  if (!scope_ || !scope_->host) return {};
  return scope_->host.variables->Register(
      scope_,
      hostrt::detail::CvarRegistration{std::move(name), std::move(defaultValue), std::move(description),
                                       searchable, hasMin, min, hasMax, max, saveToCfg});
}

CVarWrapper CVarManagerWrapper::getCvar(std::string name) {
  if (!scope_ || !scope_->host) return {};
  // Creates nothing: an unknown name gives an empty handle. The handle carries the calling
  // plugin's scope, so hooks added through it go with that plugin, not with the one that
  // registered the variable.
  return scope_->host.variables->Lookup(name, scope_);
}

void CVarManagerWrapper::log(std::string text) {
  if (scope_ && scope_->host) scope_->host.console->Log(std::move(text));
}

void CVarManagerWrapper::loadCfg(std::string path) {
  if (scope_ && scope_->host) scope_->host.console->LoadCfg(path);
}

void CVarManagerWrapper::executeCommand(std::string line) {
  if (scope_ && scope_->host) scope_->host.console->ExecuteInput(line);
}

void CVarManagerWrapper::registerNotifier(std::string name,
                                          std::function<void(std::vector<std::string> args)> callback,
                                          std::string description, std::uint8_t /*permissions*/) {
  // A refusal is silent, as nothing is returned. The scope must still accept registrations here,
  // since the callback outlasts this call.
  if (!scope_ || !scope_->CanRegister() || !callback) return;
  scope_->host.console->AddNotifier(scope_->id, std::move(name), std::move(callback), std::move(description));
}
