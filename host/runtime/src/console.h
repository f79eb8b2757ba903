// The console: the lines it writes, the commands it runs and the cfg files
// it reads.
//
// Owns: the last kConsoleHistoryLines lines and the sink that sees each; the
// host's own commands (`plugin`, `cvar_remove`), added once while the host
// is put together; the notifiers plugins register.
// Who calls it: every part writes its lines through Log; the host, a
// plugin's manager (executeCommand, loadCfg) and the host program send it
// input. It reaches the variables through ConsoleVariables alone.
// When: on the host's thread at any time, also from inside plugin code. A
// notifier runs as a call of its plugin (CallPlugin).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "failure.h"
#include "hostrt/host.h"
#include "plugin_calls.h"
#include "trace_events.h"

namespace hostrt::detail {

class PluginFailures;

// Where a console command came from, for the one line a failure writes.
struct CommandSource {
  std::string_view file;  // empty for typed input
  std::size_t line = 0;
};

// A failure's console line: in a cfg file it starts "FILE:LINE: ".
inline std::string WithSource(const CommandSource& source, std::string failure) {
  if (source.file.empty()) return failure;
  return std::string(source.file) + ":" + std::to_string(source.line) + ": " + failure;
}

// What the console asks of the variables: a variable's name alone logs its
// value, with a value sets it. False when no variable has that name.
class ConsoleVariables {
 public:
  virtual bool RunVariable(const std::vector<std::string>& words) = 0;

 protected:
  ~ConsoleVariables() = default;
};

// One of the host's own commands; false when it failed, with the line to
// write in *failure (see Console::RunCommand).
using HostCommand = std::function<bool(const std::vector<std::string>& words, const CommandSource& source,
                                       std::string* failure)>;

class Console {
 public:
  Console(const Trace& trace, PluginCalls& calls) : trace_(trace), calls_(calls) {}

  // Set once, while the host is put together.
  void SetVariables(ConsoleVariables* variables) { variables_ = variables; }
  void SetFailures(PluginFailures* failures) { failures_ = failures; }
  void AddCommand(std::string name, HostCommand command);

  void Log(std::string line);
  const ConsoleHistory& Lines() const { return lines_; }
  void SetSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }

  // One line of console input, typed or sent by a plugin: traced, then run.
  // False when one of its commands failed (see RunCommand).
  bool ExecuteInput(std::string_view line);
  // Runs each line of the cfg file at `path`, a failure's line starting
  // "FILE:LINE: ". Only a regular file of at most 4 MiB is read, a link
  // followed; anything else gets one line, "Cannot read cfg file PATH" and
  // its reason, and is not opened (a named pipe would block for good) or
  // not read (a link to /dev/zero would never end).
  void LoadCfg(const std::string& path);

  // A later registration of a name replaces the earlier one.
  void AddNotifier(std::uint64_t owner, std::string name,
                   std::function<void(std::vector<std::string>)> callback, std::string description);
  // Adds the names of the host's commands and of the notifiers.
  void AddNames(std::vector<std::string>* names) const;
  // Drops the notifiers of a plugin being unloaded.
  void DropOwner(std::uint64_t owner);

 private:
  struct Notifier {
    std::uint64_t owner;
    std::shared_ptr<const std::function<void(std::vector<std::string>)>> callback;
    std::string description;
  };

  bool Execute(std::string_view text, const CommandSource& source);
  // Runs one parsed command; false when it failed, with the line to write
  // in *failure, left empty when the command has written it already (an
  // onLoad that threw). A notifier that throws writes its own line and
  // counts as run: what goes wrong in a plugin's code is not the input's.
  bool RunCommand(const std::vector<std::string>& words, const CommandSource& source, std::string* failure);

  const Trace& trace_;
  PluginCalls& calls_;
  ConsoleVariables* variables_ = nullptr;
  PluginFailures* failures_ = nullptr;
  ConsoleHistory lines_;
  std::function<void(const std::string&)> sink_;
  // Looked up before anything else, so that no plugin can take these names.
  std::vector<std::pair<std::string, HostCommand>> commands_;
  std::unordered_map<std::string, Notifier> notifiers_;
};

}  // namespace hostrt::detail
