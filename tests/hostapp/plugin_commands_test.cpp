// `plugin` commands that plugins give from their load and unload, through
// the real program and two copies of the host runtime's fixture module: the
// run ends, and so does its exit. And the exit status that the run's
// console lines give it. Under the asan preset the program runs with
// AddressSanitizer too.
//
// A run that never ends would hang the suite; `timeout` ends it and the test
// fails on its exit code instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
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

HostRun RunGuarded(const std::vector<std::string>& args, const fs::path& cwd, const std::string& input = "") {
  std::vector<std::string> words{kGuardSeconds, TICKWELL_HOST};
  words.insert(words.end(), args.begin(), args.end());
  return RunProgram("timeout", words, cwd, input);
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
  // The last line's reload queued the refused second one.
  EXPECT_EQ(run.exitCode, 1) << run.err;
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

struct ExitCase {
  const char* name;
  std::vector<std::string> actions;  // after the plugin, fixture_good
  std::string input;                 // for -i
  int exitCode;
  // Pieces of the output, in this order: the failure's line, and a line
  // written after it, which shows that the run went on.
  std::vector<std::string> mentions;
  // At a terminal of this type (TERM), set here rather than inherited: the
  // edited and the plain console read lines differently. Empty: on pipes.
  std::string terminal = {};
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

std::string ExitCaseName(const ::testing::TestParamInfo<ExitCase>& param) { return param.param.name; }

class ExitStatus : public ::testing::TestWithParam<ExitCase> {};

// A failed --exec line or piped -i line ends the run with 1 once it has
// run to its end; what a plugin's own code does wrong does not count.
TEST_P(ExitStatus, IsOneWhenALineFailed) {
  const ExitCase& c = GetParam();
  TempFolder cwd;
  CopyFixtures(cwd.path());
  std::vector<std::string> args{"--data-dir", "data", "--plugin", "fixture_good.so"};
  args.insert(args.end(), c.actions.begin(), c.actions.end());
  const HostRun run = c.terminal.empty() ? RunGuarded(args, cwd.path(), c.input)
                                         : RunHostOnTerminal(args, cwd.path(), c.terminal, c.input);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  std::size_t at = 0;
  for (const std::string& mention : c.mentions) {
    at = run.out.find(mention, at);
    ASSERT_NE(at, std::string::npos) << "no " << mention << " after the lines before it:\n" << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatus,
    ::testing::Values(
        ExitCase{"GoodLines",
                 {"--exec", "fx_echo a", "--frames", "1", "--exec", "plugin list"},
                 "",
                 0,
                 {"echo:[a]", "fixture_good: "}},
        ExitCase{"UnknownCommand",
                 {"--exec", "nosuch", "--exec", "fx_echo after"},
                 "",
                 1,
                 {"Unknown command or variable: nosuch", "echo:[after]"}},
        ExitCase{"OneCommandOfALine",
                 {"--exec", "fx_echo a; nosuch; fx_echo b"},
                 "",
                 1,
                 {"Unknown command or variable: nosuch", "echo:[b]"}},
        ExitCase{"UsageLine",
                 {"--exec", "cvar_remove", "--frames", "1", "--exec", "fx_echo after"},
                 "",
                 1,
                 {"Usage: cvar_remove NAME", "echo:[after]"}},
        ExitCase{"RefusedPluginCommand",
                 {"--exec", "plugin load missing.so", "--exec", "fx_echo after"},
                 "",
                 1,
                 {"missing.so: no such file", "echo:[after]"}},
        ExitCase{"QueuedPluginCommandThatFails",
                 {"--exec", "fx_exec \"plugin unload nothing\"", "--exec", "fx_echo after"},
                 "",
                 1,
                 {"plugin: no plugin named nothing is loaded", "echo:[after]"}},
        // --set stops the run there, as a failed action does.
        ExitCase{"SetOfNoVariable", {"--exec", "fx_echo before", "--set", "nosuch=1"}, "", 1, {"echo:[before]"}},
        ExitCase{"NotifierThatThrows",
                 {"--exec", "fx_throw", "--exec", "fx_echo after"},
                 "",
                 0,
                 {"Plugin fixture_good threw in its console command fx_throw: boom", "echo:[after]"}},
        ExitCase{"LineAPluginRan",
                 {"--exec", "fx_exec nosuch", "--exec", "fx_echo after"},
                 "",
                 0,
                 {"Unknown command or variable: nosuch", "echo:[after]"}},
        ExitCase{"LinesAPluginsTimerRanLater",
                 {"--exec", "fx_timeout 0 t \"nosuch; plugin unload nothing\"", "--frames", "2"},
                 "",
                 0,
                 {"Unknown command or variable: nosuch", "plugin: no plugin named nothing is loaded"}},
        ExitCase{"PipedGoodLines",
                 {"-i"},
                 "fx_echo a\n.frames 1\nplugin list\n",
                 0,
                 {"echo:[a]", "fixture_good: "}},
        ExitCase{"PipedUnknownCommand",
                 {"-i"},
                 "nosuch\nfx_echo after\n",
                 1,
                 {"Unknown command or variable: nosuch", "echo:[after]"}},
        ExitCase{"PipedHostCommandThatFails",
                 {"-i"},
                 ".frames abc\nfx_echo after\n",
                 1,
                 {".frames", "echo:[after]"}},
        ExitCase{"PipedSetOfNoVariable", {"-i"}, ".set nosuch=1\nfx_echo after\n", 1, {"echo:[after]"}},
        ExitCase{"PipedExecThatFails",
                 {"-i"},
                 ".exec nosuch\nfx_echo after\n",
                 1,
                 {"Unknown command or variable: nosuch", "echo:[after]"}},
        // A person at a terminal has read each answer, edited or plain.
        ExitCase{"AtATerminal",
                 {"-i"},
                 "nosuch\n.frames abc\n.exec nosuch\nfx_echo after\n.quit\n",
                 0,
                 {"Unknown command or variable: nosuch", "echo:[after]"},
                 "xterm"},
        ExitCase{"AtADumbTerminal",
                 {"-i"},
                 "nosuch\n.frames abc\n.exec nosuch\nfx_echo after\n.quit\n",
                 0,
                 {"Unknown command or variable: nosuch", "echo:[after]"},
                 "dumb"},
        ExitCase{"ExecFailedBeforeATerminal",
                 {"--exec", "nosuch", "-i"},
                 "fx_echo after\n.quit\n",
                 1,
                 {"Unknown command or variable: nosuch", "echo:[after]"},
                 "xterm"}),
    ExitCaseName);

}  // namespace
}  // namespace hostapp_test
