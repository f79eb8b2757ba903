// The smallest plugin module: the host only hands its managers to a loaded
// plugin, so storage tests load this one to get a real console, variables and
// timers, and build the storage themselves around its handles.
#include "test_module.h"

TICKWELL_TEST_MODULE_EXPORTS(BakkesMod::Plugin::BakkesModPlugin, "StorageProbe", "Storage probe");
