// A plugin for fuzzing cfg files: one bounded variable (0 to 1), one
// unbounded, and a command, so that the lines of a fuzzed file can set
// variables, run a command or fail.
#include "pluginsdk/plugin.h"
#include "test_module.h"

namespace {

class CfgProbe final : public BakkesMod::Plugin::BakkesModPlugin {
 public:
  void onLoad() override {
    cvars->registerCvar("probe_bounded", "0", "bounded", true, true, 0.0f, true, 1.0f, true);
    cvars->registerCvar("probe_text", "", "unbounded", true, false, 0.0f, false, 0.0f, true);
    cvars->registerNotifier(
        "probe_command", [](std::vector<std::string>) {}, "", 0);
  }
};

}  // namespace

TICKWELL_TEST_MODULE_EXPORTS(CfgProbe, "CfgProbe", "Cfg probe");
