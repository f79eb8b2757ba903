// The console: typed lines and cfg files.
#include <exception>

#include "hostcommon/common.h"
#include "hostrt/console_parse.h"
#include "state.h"

using hostrt::detail::CallCatching;
using hostrt::detail::CommandSource;
using hostrt::detail::Fail;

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
    // The call is marked before the callback's own reference is taken: what
    // the callback queues may close its module once that reference is gone.
    detail::PluginCall call(*this, notifier->second.owner);
    const auto callback = notifier->second.callback;  // the callback may replace itself
    return CallCatching(
        "Command " + name, [&] { (*callback)(std::vector<std::string>(words.begin() + 1, words.end())); },
        failure);
  }
  return Fail(failure, "Unknown command or variable: " + name);
}

void Host::Impl::ExecuteInput(std::string_view line) {
  if (Tracing()) Trace(detail::ExecEvent(line));
  Execute(line, {});
}

void Host::Impl::Execute(std::string_view text, const CommandSource& source) {
  for (const ConsoleCommand& command : ParseConsoleLine(text)) {
    std::string failure;
    if (!RunCommand(command, source, &failure)) Log(detail::WithSource(source, std::move(failure)));
  }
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
