// The smallest plugin module: the host only hands its managers to a loaded
// plugin, so storage tests load this one to get a real console, variables and
// timers, and build the storage themselves around its handles.
#include "pluginsdk/plugin.h"

namespace {
BakkesMod::Plugin::PluginHandle gProbe;
}

extern "C" {

PLUGIN_EXPORT_SYMBOL BakkesMod::Plugin::PluginHandle* getPlugin() {
  if (!gProbe) gProbe = std::make_shared<BakkesMod::Plugin::BakkesModPlugin>();
  return &gProbe;
}

PLUGIN_EXPORT_SYMBOL void deleteMe() { gProbe.reset(); }

PLUGIN_EXPORT_SYMBOL extern const BakkesMod::Plugin::PluginDescription exports;
const BakkesMod::Plugin::PluginDescription exports = {
    PLUGINSDK_INTERFACE_REVISION, __FILE__, "StorageProbe", "Storage probe", "1", 1, &getPlugin, &deleteMe,
};

}  // extern "C"
