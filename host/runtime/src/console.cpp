#include "console.h"

#include <exception>

#include "hostcommon/common.h"
#include "hostcommon/files.h"
#include "hostrt/console_parse.h"
#include "plugin_call.h"

namespace hostrt::detail {
namespace {

// A settings file is a few lines, and a value set from code may be long (a
// mebibyte round-trips through the storage); a file past this is no
// settings file, and reading it whole would grow the host without end (a
// link to /dev/zero, a log written to the wrong name).
constexpr std::size_t kMaxCfgBytes = 4 * 1024 * 1024;

// The bytes of the cfg file a plugin names, or the line that says why there
// are none. Its path text is narrow: UTF-8 on Windows, where the native form
// is wide, and plain bytes elsewhere. A file that is not there is the first
// run's, and its line names no reason.
bool ReadCfgText(const std::string& path, std::string* content, std::string* line) {
  const std::string cannot = "Cannot read cfg file " + path;
  std::string why;
  hostcommon::ReadResult result = hostcommon::ReadResult::kMissing;
  try {
    result = hostcommon::ReadRegularFile(hostcommon::PathFromUtf8(path), kMaxCfgBytes, content, &why);
  } catch (const std::exception&) {
    // A path text that is not valid UTF-8 on Windows: no such file.
  }
  switch (result) {
    case hostcommon::ReadResult::kRead:
      return true;
    case hostcommon::ReadResult::kMissing:
      *line = cannot;
      break;
    case hostcommon::ReadResult::kNotRegular:
      *line = cannot + ": not a regular file";
      break;
    case hostcommon::ReadResult::kTooLarge:
      *line = cannot + ": larger than " + std::to_string(kMaxCfgBytes / (1024 * 1024)) + " MiB";
      break;
    case hostcommon::ReadResult::kFailed:
      *line = cannot + ": " + why;
      break;
  }
  return false;
}

// Editors on Windows save UTF-8 with a byte order mark. Left in, it would
// glue itself to the first name and that line would be lost. Only at the
// very start: elsewhere those bytes are part of a value.
std::size_t FirstLineStart(std::string_view content) {
  constexpr std::string_view kByteOrderMark("\xEF\xBB\xBF");
  return content.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
}

}  // namespace

void Console::AddCommand(std::string name, HostCommand command) {
  commands_.emplace_back(std::move(name), std::move(command));
}

void Console::Log(std::string line) {
  if (trace_.On()) trace_.Write(ConsoleEvent(line));
  lines_.Add(std::move(line));
  if (sink_) sink_(lines_.back());
}

bool Console::RunCommand(const std::vector<std::string>& words, const CommandSource& source,
                         std::string* failure) {
  const std::string& name = words.front();
  for (const auto& [commandName, command] : commands_) {
    if (name == commandName) return command(words, source, failure);
  }
  if (variables_->RunVariable(words)) return true;
  if (const auto notifier = notifiers_.find(name); notifier != notifiers_.end()) {
    // A notifier that throws is the plugin's failure, not the input's: its
    // line is written, and the command counts as run.
    CallPlugin(calls_, *failures_, {notifier->second.owner, CallKind::ConsoleCommand, name.c_str(), nullptr, true, source},
               [&] {
                 const auto callback = notifier->second.callback;  // the callback may replace itself
                 (*callback)(std::vector<std::string>(words.begin() + 1, words.end()));
               });
    return true;
  }
  return Fail(failure, "Unknown command or variable: " + name);
}

bool Console::ExecuteInput(std::string_view line) {
  if (trace_.On()) trace_.Write(ExecEvent(line));
  return Execute(line, {});
}

bool Console::Execute(std::string_view text, const CommandSource& source) {
  bool ran = true;
  for (const ConsoleCommand& command : ParseConsoleLine(text)) {
    std::string failure;
    if (RunCommand(command, source, &failure)) continue;
    ran = false;
    // Empty when the command's own steps wrote it (an onLoad that threw).
    if (!failure.empty()) Log(WithSource(source, std::move(failure)));
  }
  return ran;
}

void Console::LoadCfg(const std::string& path) {
  if (trace_.On()) trace_.Write(FileLoadEvent(path));
  std::string content;
  std::string cannot;
  if (!ReadCfgText(path, &content, &cannot)) {
    Log(std::move(cannot));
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

void Console::AddNotifier(std::uint64_t owner, std::string name,
                          std::function<void(std::vector<std::string>)> callback, std::string description) {
  notifiers_[std::move(name)] = Notifier{
      owner, std::make_shared<const std::function<void(std::vector<std::string>)>>(std::move(callback)),
      std::move(description)};
}

void Console::AddNames(std::vector<std::string>* names) const {
  for (const auto& [name, command] : commands_) names->push_back(name);
  for (const auto& [name, notifier] : notifiers_) names->push_back(name);
}

void Console::DropOwner(std::uint64_t owner) {
  for (auto it = notifiers_.begin(); it != notifiers_.end();) {
    it = it->second.owner == owner ? notifiers_.erase(it) : std::next(it);
  }
}

}  // namespace hostrt::detail
