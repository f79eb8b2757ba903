// `plugin` commands that plugins give from their load and unload, through
// the real program and two copies of the host runtime's fixture module: the
// run ends, and so does its exit. Under the asan preset the program runs
// with AddressSanitizer too.
//
// A run that never ends would hang the suite; `timeout` ends it and the test
// fails on its exit code instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host_process.h"

namespace hostapp_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGuardSeconds = "120";
constexpr int kTimedOut = 124;  // timeout's own exit code

// fixture_good and fixture_two, the same module under two names, in `folder`.
void CopyFixtures(const fs::path& folder) {
  fs::copy_file(FIXTURE_GOOD, folder / "fixture_good.so");
  fs::copy_file(FIXTURE_GOOD, folder / "fixture_two.so");
}

HostRun RunGuarded(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> words{kGuardSeconds, TICKWELL_HOST};
  words.insert(words.end(), args.begin(), args.end());
  return RunProgram("timeout", words, cwd);
}

long Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

// Each plugin's load hands over the UI context, and the hand-over asks to
// reload both: reloading one reloaded the other, and that the first again,
// for ever.
TEST(PluginCommands, PluginsThatReloadEachOtherFromTheirLoadReloadOnceEach) {
  TempFolder cwd;
  CopyFixtures(cwd.path());
  const HostRun run =
      RunGuarded({"--data-dir", "data", "--plugin", "fixture_good.so", "--exec", "plugin load fixture_two",
                  "--exec", "fx_draw \"ui plugin reload fixture_good; plugin reload fixture_two\"", "--exec",
                  "plugin reload fixture_good"},
                 cwd.path());
  ASSERT_NE(run.exitCode, kTimedOut) << "the run did not end";
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  EXPECT_EQ(Count(lines, "Plugin fixture_good reloaded"), 1) << run.out;
  EXPECT_EQ(Count(lines, "Plugin fixture_two reloaded"), 1) << run.out;
  EXPECT_EQ(Count(lines, "plugin: fixture_good cannot reload again: this command has loaded it once already"),
            1)
      << run.out;
}

// At the exit each plugin's onUnload asks to load both: unloading one loaded
// the other again, for ever, and ran plugin code during the exit.
TEST(PluginCommands, TheExitEndsWhenAnUnloadLoadsAnotherPlugin) {
  TempFolder cwd;
  CopyFixtures(cwd.path());
  const HostRun run = RunGuarded(
      {"--data-dir", "data", "--plugin", "fixture_good.so", "--exec", "plugin load fixture_two", "--exec",
       "fx_draw \"unload plugin load fixture_good; plugin load fixture_two\"", "--frames", "1"},
      cwd.path());
  ASSERT_NE(run.exitCode, kTimedOut) << "the exit did not end";
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  EXPECT_EQ(Count(lines, "fixture: onUnload"), 2) << run.out;
  EXPECT_EQ(Count(lines, "fixture: onLoad"), 2) << run.out;
  // Each unload's two commands are dropped.
  EXPECT_EQ(Count(lines, "plugin: the host is closing; dropped: plugin load fixture_good"), 2) << run.out;
  EXPECT_EQ(Count(lines, "plugin: the host is closing; dropped: plugin load fixture_two"), 2) << run.out;
}

}  // namespace
}  // namespace hostapp_test
