// The console and the settings variables, as one plugin sees them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pluginsdk/api.h"
#include "pluginsdk/cvar.h"

namespace pluginsdk::detail {
struct PluginScope;
}

// One instance per loaded plugin: everything registered through it (hooks,
// notifiers) is tagged with that plugin and dropped when it is unloaded.
class PLUGINSDK_API CVarManagerWrapper {
 public:
  explicit CVarManagerWrapper(std::shared_ptr<pluginsdk::detail::PluginScope> scope);

  // A second registration of a name returns a handle to the existing
  // variable and leaves its value alone.
  CVarWrapper registerCvar(std::string name, std::string defaultValue, std::string description = "",
                           bool searchable = true, bool hasMin = false, float min = 0, bool hasMax = false,
                           float max = 0, bool saveToCfg = true);
  CVarWrapper getCvar(std::string name);

  // One console line.
  void log(std::string text);

  // Runs every line of the file as console input.
  void loadCfg(std::string path);

  // Runs one line of console input, as if typed.
  void executeCommand(std::string line);

  void registerNotifier(std::string name, std::function<void(std::vector<std::string> args)> callback,
                        std::string description, std::uint8_t permissions);

 private:
  std::shared_ptr<pluginsdk::detail::PluginScope> scope_;
};
