// tickwell-host's option rows in process: command lines as the program
// reads them, and the same actions typed at the -i console, each case one
// line of a table: what was typed, and what was read or the one line of the
// refusal.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "hostui/console_help.h"
#include "hostui/console_window.h"
#include "hostui/host_ui.h"
#include "hostui/ui_driver.h"
#include "interactive.h"
#include "module_host.h"
#include "option_table.h"
#include "options.h"
#include "temp_folder.h"

namespace hostapp_test {
namespace {

using hostapp::Action;
using hostapp::Options;

// What an action holds, in one line: its option and the values it read.
std::string Describe(const Action& action) {
  std::ostringstream text;
  text << action.option->name;
  if (!action.text.empty()) text << " [" << action.text << "]";
  if (!action.value.empty()) text << " =[" << action.value << "]";
  if (action.count != 0) text << " " << action.count;
  if (action.x != 0 || action.y != 0) text << " " << action.x << "," << action.y;
  return text.str();
}

// The settings that have a default, then each action.
std::string Describe(const Options& options) {
  std::ostringstream text;
  text << options.width << "x" << options.height << " at " << options.fps;
  if (options.window) text << ", window";
  if (options.watch) text << ", watch";
  for (const Action& action : options.actions) text << "; " << Describe(action);
  return text.str();
}

struct Line {
  std::vector<std::string> args;
  std::string read;  // Describe(options), or the error line
};

void PrintTo(const Line& line, std::ostream* out) {
  for (const std::string& word : line.args) *out << word << ' ';
}

bool Parse(const std::vector<std::string>& args, bool canRender, Options* options, std::string* error) {
  hostapp::Defaults defaults;
  defaults.plugin = TICKWELL_MODULE;
  defaults.dataDir = "data";
  defaults.canRender = canRender;
  return hostapp::ParseOptions(args, defaults, options, error);
}

class CommandLineReads : public ::testing::TestWithParam<Line> {};

TEST_P(CommandLineReads, WhatItSays) {
  Options options;
  std::string error;
  ASSERT_TRUE(Parse(GetParam().args, true, &options, &error)) << error;
  EXPECT_EQ(Describe(options), GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineReads,
    ::testing::Values(
        Line{{}, "1920x1080 at 60"}, Line{{"--display", "800x600", "--fps", "30"}, "800x600 at 30"},
        // Settings apply wherever they stand; actions keep their order.
        Line{{"--frames", "2", "--fps", "1000", "--exec", "tkw_show 0; tkw_scale 2", "--frames", "0"},
             "1920x1080 at 1000; --frames 2; --exec [tkw_show 0; tkw_scale 2]; --frames"},
        Line{{"--set", R"(tkw_format=a\tb\x41\\)", "--screenshot", "x.png", "-i"},
             "1920x1080 at 60; --set [tkw_format] =[a\tbA\\]; --screenshot [x.png]; -i"},
        Line{{"--settings", "--hover", "Show clock", "--click", "Clock location", "--drag",
              "Background opacity", "-40.5", "--click-at", "10,20.25", "--settings-close"},
             "1920x1080 at 60; --settings; --hover [Show clock]; --click [Clock location]; "
             "--drag [Background opacity] -40.5,0; --click-at 10,20.25; --settings-close"},
        Line{{"--window", "--watch", "--settings", "--frames", "5"},
             "1920x1080 at 60, window, watch; --settings; --frames 5"}));

class CommandLineRefuses : public ::testing::TestWithParam<Line> {};

TEST_P(CommandLineRefuses, WithOneLineNamingTheOption) {
  Options options;
  std::string error;
  EXPECT_FALSE(Parse(GetParam().args, true, &options, &error));
  EXPECT_EQ(error, GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineRefuses,
    ::testing::Values(
        Line{{"--bogus"}, "unknown option --bogus"},
        Line{{"--frames", "abc"}, R"(--frames needs a whole number of frames from 0 to 100000000, not "abc")"},
        Line{{"--frames", "99999999999"},
             R"(--frames needs a whole number of frames from 0 to 100000000, not "99999999999")"},
        Line{{"--frames"}, "--frames needs a value"},
        Line{{"--drag", "Show clock"}, "--drag needs two values"},
        Line{{"--drag", "Show clock", "far"}, R"(--drag needs a pixel distance, not "far")"},
        Line{{"--fps", "0"}, R"(--fps needs a whole number from 1 to 1000, not "0")"},
        Line{{"--display", "800"}, R"(--display needs WxH (each 1 to 16384), not "800")"},
        Line{{"--set", "tkw_show"}, R"(--set needs NAME=VALUE, not "tkw_show")"},
        Line{{"--set", R"(tkw_show=\q)"}, R"(--set: unknown escape \q in "\q")"},
        Line{{"--click-at", "12"}, R"(--click-at needs X,Y, not "12")"},
        Line{{"--data-dir", ""}, "--data-dir needs a folder"},
        Line{{"--window", "--click", "Show clock"},
             "--window takes its input from the window: UI actions and -i need the headless host"},
        Line{{"-i", "--window"},
             "--window takes its input from the window: UI actions and -i need the headless host"}));

TEST(CommandLineRefuses, WhatNeedsPixelsInABuildThatCannotRender) {
  for (const std::string option : {"--screenshot", "--window"}) {
    std::vector<std::string> args{option};
    if (option == "--screenshot") args.push_back("x.png");
    Options options;
    std::string error;
    EXPECT_FALSE(Parse(args, false, &options, &error));
    EXPECT_EQ(error, option + ": this build cannot render (built without TICKWELL_RENDER)");
  }
}

// The usage text shows each setting's default from its row, and a command
// line without the setting reads the same as one that gives the default.
TEST(Usage, ShowsTheDefaultsThatApply) {
  const std::string usage = hostapp::Usage();
  Options byDefault;
  std::string error;
  ASSERT_TRUE(Parse({}, true, &byDefault, &error)) << error;
  for (const hostapp::OptionRow& row : hostapp::AllOptions()) {
    if (row.kind == hostapp::OptionKind::Help) continue;  // the usage text is their answer
    EXPECT_NE(usage.find(std::string(row.name)), std::string::npos) << row.name;
    if (row.byDefault.empty()) continue;
    EXPECT_NE(usage.find("(default " + std::string(row.byDefault) + ")"), std::string::npos) << row.name;
    Options given;
    ASSERT_TRUE(Parse({std::string(row.name), std::string(row.byDefault)}, true, &given, &error)) << error;
    EXPECT_EQ(Describe(given), Describe(byDefault)) << row.name;
  }
}

// The -i console: each typed line, and what the console answered (a run
// action answers with Describe, from the test's runner), and whether the
// console counted the line as failed, which a piped run's exit status
// tells.
struct Typed {
  std::string line;
  std::string answer;
  bool failed;
};

void PrintTo(const Typed& typed, std::ostream* out) { *out << typed.line; }

std::string RunConsole(testsupport::ModuleHost& module, const std::string& input, bool* failed = nullptr) {
  std::istringstream in(input);
  std::ostringstream out;
  // An action on the label "fails" fails, as a click on a label not shown would.
  const hostapp::ActionRunner run = [&out](const Action& action, std::string* failure) {
    out << "ran " << Describe(action) << "\n";
    if (action.text != "fails") return true;
    *failure = "the action failed";
    return false;
  };
  bool lineFailed = false;
  hostapp::RunConsole(in, out, module.host(), run, false, false, &lineFailed);
  if (failed != nullptr) *failed = lineFailed;
  return out.str();
}

class ConsoleAnswers : public ::testing::TestWithParam<Typed> {};

TEST_P(ConsoleAnswers, InItsOwnWords) {
  testsupport::ModuleHost module;
  bool failed = false;
  EXPECT_EQ(RunConsole(module, GetParam().line + "\n", &failed), GetParam().answer);
  EXPECT_EQ(failed, GetParam().failed);
}

#define HINT " (.help lists the host commands)\n"

INSTANTIATE_TEST_SUITE_P(
    HostCommands, ConsoleAnswers,
    ::testing::Values(Typed{".frames abc", R"(.frames needs a whole number of frames from 0 to 100000000, not "abc")" HINT,
                            true},
                      Typed{".quit now", ".quit takes no value" HINT, true},
                      Typed{".help me", ".help takes no value" HINT, true},
                      Typed{".bogus", "unknown host command .bogus" HINT, true},
                      Typed{".bogus with words", "unknown host command .bogus" HINT, true},
                      // Settings and the console itself are not host commands.
                      Typed{".fps 30", "unknown host command .fps" HINT, true},
                      Typed{".i", "unknown host command .i" HINT, true},
                      Typed{".frames", ".frames needs a value" HINT, true},
                      Typed{".settings now", ".settings takes no value" HINT, true},
                      Typed{".drag Show clock", R"(.drag needs a pixel distance, not "clock")" HINT, true},
                      Typed{".set tkw_show", R"(.set needs NAME=VALUE, not "tkw_show")" HINT, true},
                      Typed{".set tkw_show=\\x4", R"(.set: \x needs two hex digits in "\x4")" HINT, true},
                      Typed{".click-at 1", R"(.click-at needs X,Y, not "1")" HINT, true},
                      Typed{".screenshot a.png",
                            ".screenshot: this build cannot render (built without TICKWELL_RENDER)" HINT,
                            true},
                      Typed{"  .frames 3 ", "ran --frames 3\n", false},
                      Typed{".drag Show  clock 40", "ran --drag [Show  clock] 40,0\n", false},
                      Typed{".click Clock location", "ran --click [Clock location]\n", false},
                      Typed{".set tkw_format=a\\tb", "ran --set [tkw_format] =[a\tb]\n", false},
                      Typed{".click fails", "ran --click [fails]\nthe action failed\n", true},
                      Typed{".quit\n.frames 1", "", false},
                      // Console input answers on the host's console.
                      Typed{"plugin list", "", false}, Typed{"nosuch", "", true},
                      Typed{"plugin list; nosuch", "", true}));

#undef HINT

// `help` where a person types answers with the host's console commands;
// where no one types (--exec, a cfg file) it is a console line like any
// other, and the host knows no such command.
TEST(ConsoleHelp, HelpListsTheHostsConsoleCommandsAndPointsToDotHelp) {
  testsupport::ModuleHost module;
  bool failed = true;
  const std::string answer = RunConsole(module, "help\n", &failed);
  EXPECT_FALSE(failed) << "help answered";
  for (const std::string form : {"plugin load PATH|NAME", "plugin unload NAME", "plugin reload NAME",
                                 "plugin list", "cvar_remove NAME"}) {
    EXPECT_NE(answer.find("\n  " + form + " "), std::string::npos) << form << " in\n" << answer;
  }
  EXPECT_NE(answer.find("\n.help lists"), std::string::npos) << answer;
  EXPECT_EQ(module.host().ConsoleLines().size(), 0u) << "help reached the host";

  module.host().Execute("help");
  ASSERT_EQ(module.host().ConsoleLines().size(), 1u);
  EXPECT_EQ(module.host().ConsoleLines()[0], "Unknown command or variable: help");
}

TEST(ConsoleHelp, DotHelpListsTheHostCommandsAndTheConsoleCommands) {
  testsupport::ModuleHost module;
  const std::string answer = RunConsole(module, ".help\n");
  for (const hostapp::OptionRow& row : hostapp::AllOptions()) {
    if (row.console.place == 0) continue;
    EXPECT_NE(answer.find("." + std::string(row.name.substr(2))), std::string::npos) << row.name;
  }
  for (const std::string& line : hostui::ConsoleHelpLines()) {
    EXPECT_NE(answer.find(line + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(answer.find(".help lists"), std::string::npos) << "no pointer to itself";
}

// The live window's console, typed into with real key events on a real
// Dear ImGui context (without a window: the window's own events only feed
// the same context).
TEST(ConsoleHelp, TheLiveWindowsConsoleAnswersHelpWithTheSameLines) {
  testsupport::ModuleHost module;
  hostui::UiOptions options;
  options.width = 800;
  options.height = 500;
  options.builtInFont = true;
  hostui::HostUi ui(module.host(), options);
  hostui::ConsoleWindow console(module.host());
  ui.SetExtraUi([&console] { console.Draw(); });
  hostui::UiDriver driver(ui);
  driver.Frames(2);
  const std::optional<hostui::ScreenRect> field = driver.Find("##console");
  ASSERT_TRUE(field.has_value()) << "no console field on screen";
  driver.ClickAt(field->CenterX(), field->CenterY());
  driver.Type(" help");
  driver.PressEnter();
  console.RunEntered();
  const hostrt::ConsoleHistory& lines = module.host().ConsoleLines();
  // The line as typed, then its answer.
  std::vector<std::string> expected{hostui::ConsoleWindow::kEchoPrefix + std::string(" help")};
  for (const std::string& line : hostui::ConsoleHelpLines()) expected.push_back(line);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), expected);
}

}  // namespace
}  // namespace hostapp_test
