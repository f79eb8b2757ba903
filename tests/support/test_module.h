// The entry points of a plugin module built for the tests, benchmarks or
// fuzz targets: the description record the host reads and the factory and
// release functions it names. Only the SDK's headers, so that a test module
// compiles against what a real plugin sees. Tickwell's own entry points are
// its own (Tickwell.cpp); the host's loader tests build deliberately broken
// records of their own.
#pragma once

#include <memory>

#include "pluginsdk/plugin.h"

// Once, at file scope, in the module's one source:
//   TICKWELL_TEST_MODULE_EXPORTS(CfgProbe, "CfgProbe", "Cfg probe");
// `PluginClass` derives from BakkesModPlugin (or is it); the handle holds one
// instance from the first getPlugin until deleteMe. The closing static_assert
// only lets the use end in a semicolon, as a declaration does.
#define TICKWELL_TEST_MODULE_EXPORTS(PluginClass, typeName, displayName)                            \
  namespace {                                                                                       \
  BakkesMod::Plugin::PluginHandle gTestModulePlugin;                                                \
  }                                                                                                 \
  extern "C" {                                                                                      \
  PLUGIN_EXPORT_SYMBOL BakkesMod::Plugin::PluginHandle* getPlugin() {                               \
    if (!gTestModulePlugin) gTestModulePlugin = std::shared_ptr<PluginClass>(new PluginClass());    \
    return &gTestModulePlugin;                                                                      \
  }                                                                                                 \
  PLUGIN_EXPORT_SYMBOL void deleteMe() { gTestModulePlugin.reset(); }                               \
  PLUGIN_EXPORT_SYMBOL extern const BakkesMod::Plugin::PluginDescription exports;                   \
  const BakkesMod::Plugin::PluginDescription exports = {                                            \
      PLUGINSDK_INTERFACE_REVISION, __FILE__, typeName, displayName, "1", 1, &getPlugin, &deleteMe, \
  };                                                                                                \
  }                                                                                                 \
  static_assert(sizeof(PluginClass) > 0, "the plugin class is complete here")
