// The `plugin` console command: modules loaded, unloaded, reloaded and
// listed while the host runs.
//
// Owns: nothing but the folder a bare NAME is looked for in; the plugins
// are the plugins part's, the queue and the count of loads per command the
// plugin calls' part's.
// Who calls it: the console, for each `plugin` command; the plugin calls'
// part, to run a command that waited (QueueRunner); the host, once, as it
// starts closing.
// When: on the host's thread. A command reached inside a plugin's code is
// queued until that code has returned; one given once the host is closing
// is dropped with one line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "plugin_calls.h"
#include "plugins.h"

namespace hostrt::detail {

class PluginCommand final : public QueueRunner {
 public:
  enum class Verb { Load, Unload, Reload, List, Stats };

  // `fps`: the frame rate that the stats' share of a frame counts against.
  PluginCommand(Plugins& plugins, PluginCalls& calls, Console& console,
                const std::filesystem::path& moduleDir, int fps)
      : plugins_(plugins), calls_(calls), console_(console), moduleDir_(moduleDir), fps_(fps) {}

  // One `plugin` command of that verb, all its words given (the row of
  // hostrt/console_commands.h runs it); false when it failed, with the line
  // to write in *failure, left empty when the command has written it
  // already (an onLoad that threw).
  bool Run(Verb verb, const std::vector<std::string>& words, const CommandSource& source, std::string* failure);
  bool RunQueued(const QueuedCommand& command) override;
  // Drops what waits in the queue, one line each, and every later command.
  void StartClosing();

 private:
  // Runs a load, unload or reload now; false with the line in *failure.
  bool RunVerb(Verb verb, const std::string& argument, std::string* failure);
  bool LoadCommand(const std::filesystem::path& path, std::string* failure, std::string_view done);
  void List();
  void Stats(bool reset);
  // False with the refusal line when this command loaded `name` already.
  bool FirstLoadInCommand(const std::string& name, Verb verb, std::string* failure) const;

  Plugins& plugins_;
  PluginCalls& calls_;
  Console& console_;
  const std::filesystem::path& moduleDir_;
  int fps_;
};

}  // namespace hostrt::detail
