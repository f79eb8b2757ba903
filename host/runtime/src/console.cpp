// The console: typed lines, cfg files and the manager handed to plugins.
#include <exception>

#include "hostcommon/common.h"
#include "hostrt/console_parse.h"
#include "state.h"

using hostrt::detail::CallCatching;
using hostrt::detail::CommandSource;
using hostrt::detail::Fail;
using hostrt::detail::Notifier;
using pluginsdk::detail::PluginScope;

namespace hostrt {
namespace {

// The bytes of the cfg file a plugin names. Its path text is narrow: UTF-8 on
// Windows, where the native form is wide, and plain bytes elsewhere. False
// when the file cannot be read.
bool ReadCfgText(const std::string& path, std::string* content) {
  try {
    return hostcommon::ReadWholeFile(hostcommon::PathFromUtf8(path), content);
  } catch (const std::exception&) {
    return false;  // e.g. a path text that is not valid UTF-8 on Windows
  }
}

// Editors on Windows save UTF-8 with a byte order mark. Left in, it would
// glue itself to the first name and that line would be lost. Only at the
// very start: elsewhere those bytes are part of a value.
std::size_t FirstLineStart(std::string_view content) {
  constexpr std::string_view kByteOrderMark("\xEF\xBB\xBF");
  return content.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
}

}  // namespace

void Host::Impl::Log(std::string line) {
  if (Tracing()) Trace(detail::ConsoleEvent(line));
  consoleLines.Add(std::move(line));
  if (consoleSink) consoleSink(consoleLines.back());
}

bool Host::Impl::RunCommand(const std::vector<std::string>& words, const CommandSource& source,
                            std::string* failure) {
  const std::string& name = words.front();
  if (name == "plugin") return PluginCommand(words, source, failure);
  if (name == "cvar_remove") {
    if (words.size() < 2) return Fail(failure, "Usage: cvar_remove NAME");
    if (!Remove(words[1])) return Fail(failure, "cvar_remove: no variable named " + words[1]);
    return true;
  }
  if (const auto cvar = cvars.find(name); cvar != cvars.end()) {
    if (words.size() == 1) {
      Log(name + " = \"" + cvar->second->value + "\"");
    } else {
      // Arguments past the value are ignored, as a game console does.
      CVarWrapper(cvar->second, hostScope).setValue(words[1]);
    }
    return true;
  }
  if (const auto notifier = notifiers.find(name); notifier != notifiers.end()) {
    std::string thrown;
    {
      // The call is marked before the callback's own reference is taken:
      // what the callback queues may close its module once that reference
      // is gone.
      detail::PluginCall call(*this, notifier->second.owner);
      const auto callback = notifier->second.callback;  // the callback may replace itself
      CallCatching(
          "Command " + name, [&] { (*callback)(std::vector<std::string>(words.begin() + 1, words.end())); },
          &thrown);
    }
    // A notifier that throws is the plugin's failure, not the input's: its
    // line is written, and the command counts as run.
    if (!thrown.empty()) Log(detail::WithSource(source, std::move(thrown)));
    return true;
  }
  return Fail(failure, "Unknown command or variable: " + name);
}

bool Host::Impl::ExecuteInput(std::string_view line) {
  if (Tracing()) Trace(detail::ExecEvent(line));
  return Execute(line, {});
}

bool Host::Impl::Execute(std::string_view text, const CommandSource& source) {
  bool ran = true;
  for (const ConsoleCommand& command : ParseConsoleLine(text)) {
    std::string failure;
    if (RunCommand(command, source, &failure)) continue;
    ran = false;
    // Empty when the command's own steps wrote it (an onLoad that threw).
    if (!failure.empty()) Log(detail::WithSource(source, std::move(failure)));
  }
  return ran;
}

void Host::Impl::LoadCfg(const std::string& path) {
  if (Tracing()) Trace(detail::FileLoadEvent(path));
  std::string content;
  if (!ReadCfgText(path, &content)) {
    Log("Cannot read cfg file " + path);
    return;
  }
  // LF, CRLF and a lone CR each end a line; line numbers count from 1.
  std::size_t lineNumber = 1;
  std::size_t start = FirstLineStart(content);
  while (start < content.size()) {
    std::size_t end = content.find_first_of("\r\n", start);
    if (end == std::string::npos) end = content.size();
    Execute(std::string_view(content).substr(start, end - start), CommandSource{path, lineNumber});
    if (end + 1 < content.size() && content[end] == '\r' && content[end + 1] == '\n') ++end;
    start = end + 1;
    ++lineNumber;
  }
}

}  // namespace hostrt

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
