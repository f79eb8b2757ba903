// tickwell-host -i at a pseudo-terminal, typed at as a person types: a key
// at a time between the lines it prints, while its frames go on in wall
// time. The waits are limits that end a broken run, never asserted times.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "files.h"
#include "host_process.h"

namespace hostapp_test {
namespace {

namespace fs = std::filesystem;
using testsupport::RenameOver;

constexpr const char* kPrompt = "tickwell> ";
constexpr const char* kStorageLoaded = "PersistentStorage: Loading the persistent storage cfg";
constexpr const char* kReloaded = "Plugin Tickwell reloaded";
constexpr const char* kUpArrow = "\x1b[A";
constexpr const char* kCtrlC = "\x03";

// Both ways a terminal is read: edited with libedit, and plain lines where
// the terminal cannot move its cursor, as in an editor's shell buffer.
class AtTerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(AtTerminal, ASettingTypedOnceTheStorageHasLoadedIsSavedWithNoFramesAsked) {
  TempFolder cwd;
  HostSession host({"--data-dir", "data", "-i"}, cwd.path(), GetParam());
  ASSERT_TRUE(host.started());
  // The delayed load comes with frames that pass while the prompt waits.
  ASSERT_TRUE(host.WaitFor(kStorageLoaded)) << host.Output(0);
  ASSERT_TRUE(host.WaitFor(kPrompt, host.Output(0).find(kStorageLoaded))) << host.Output(0);
  host.Send("tkw_scale 2\r");
  const fs::path cfg = cwd.path() / "data" / "cfg" / "tikka.cfg";
  const std::string saved = "tkw_scale \"2\"";
  for (int i = 0; i < 100 && ReadBytes(cfg).find(saved) == std::string::npos; ++i) host.Output(100);
  EXPECT_NE(ReadBytes(cfg).find(saved), std::string::npos) << ReadBytes(cfg);
  EXPECT_EQ(host.Finish(), 0) << host.Output(0);
}

TEST_P(AtTerminal, AModuleReplacedWhileALineIsTypedIsReloadedAndTheLineGoesOn) {
  TempFolder cwd;
  fs::copy_file(TICKWELL_MODULE, cwd.path() / "Tickwell.so");
  HostSession host({"--data-dir", "data", "--plugin", "Tickwell.so", "--watch", "-i"}, cwd.path(), GetParam());
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.WaitFor(kStorageLoaded)) << host.Output(0);
  ASSERT_TRUE(host.WaitFor(kPrompt, host.Output(0).find(kStorageLoaded))) << host.Output(0);
  host.Send("tkw_sh");
  ASSERT_TRUE(host.WaitFor("tkw_sh")) << host.Output(0);
  RenameOver(TICKWELL_MODULE, cwd.path() / "Tickwell.so");
  ASSERT_TRUE(host.WaitFor(kReloaded)) << host.Output(0);
  // The rest of the line finishes what was typed before the reload's lines;
  // an edited line is drawn again below them, as typed so far.
  const std::size_t reloaded = host.Output(0).find(kReloaded);
  if (std::string(GetParam()) != "dumb") {
    EXPECT_TRUE(host.WaitFor(std::string(kPrompt) + "tkw_sh", reloaded)) << host.Output(0);
  }
  host.Send("ow\r");
  EXPECT_TRUE(host.WaitFor("tkw_show = \"1\"", reloaded)) << host.Output(0);
  EXPECT_EQ(host.Finish(), 0) << host.Output(0);
}

INSTANTIATE_TEST_SUITE_P(Terminal, AtTerminal, ::testing::Values("xterm", "dumb"),
                         [](const auto& param) { return std::string(param.param); });

// Run one completes a name and drops a line with Ctrl-C; run two, in the
// same data folder, finds the line run one ran one key up.
TEST(EditedLine, CompletesNamesDropsALineOnCtrlCAndRemembersLinesAcrossRuns) {
  TempFolder cwd;
  {
    HostSession host({"--data-dir", "data", "-i"}, cwd.path(), "xterm");
    ASSERT_TRUE(host.WaitFor(kPrompt)) << host.Output(0);
    host.Send("tkw_fo\t\r");
    ASSERT_TRUE(host.WaitFor("tkw_format = \"time_date\"")) << host.Output(0);
    host.Send("tkw_show 0");
    ASSERT_TRUE(host.WaitFor("tkw_show 0")) << host.Output(0);
    const std::size_t typed = host.Output(0).rfind("tkw_show 0");
    host.Send(kCtrlC);
    ASSERT_TRUE(host.WaitFor(kPrompt, typed)) << host.Output(0);
    host.Send("tkw_show\r");
    EXPECT_TRUE(host.WaitFor("tkw_show = \"1\"")) << host.Output(0);
    EXPECT_EQ(host.Finish(), 0) << host.Output(0);
  }
  HostSession host({"--data-dir", "data", "-i"}, cwd.path(), "xterm");
  ASSERT_TRUE(host.WaitFor(kPrompt)) << host.Output(0);
  host.Send(std::string(kUpArrow) + kUpArrow + "\r");
  EXPECT_TRUE(host.WaitFor("tkw_format = \"time_date\"")) << host.Output(0);
  EXPECT_EQ(host.Finish(), 0) << host.Output(0);
}

// A person's editrc (EDITRC, here the test's own .editrc) as libedit reads
// it: choosing vi mode, or emacs again, starts that key map afresh, and Tab
// still completes and Ctrl-C still drops the line; a file that binds those
// keys itself has the last word.
struct Editrc {
  const char* label;
  const char* content;
  bool tabCompletes;
  bool ctrlCDrops;
};

void PrintTo(const Editrc& editrc, std::ostream* out) { *out << editrc.label; }

class WithEditrc : public ::testing::TestWithParam<Editrc> {};

TEST_P(WithEditrc, TabAndCtrlCDoWhatItLeavesThem) {
  const Editrc& editrc = GetParam();
  TempFolder cwd;
  testsupport::WriteBytes(cwd.path() / ".editrc", editrc.content);
  HostSession host({"--data-dir", "data", "-i"}, cwd.path(), "xterm");
  ASSERT_TRUE(host.WaitFor(kPrompt)) << host.Output(0);
  host.Send("tkw_fo\t\r");
  const std::string completed = "tkw_format = \"time_date\"";
  const std::string asTyped = "Unknown command or variable: tkw_fo";
  ASSERT_TRUE(host.WaitFor(editrc.tabCompletes ? completed : asTyped)) << host.Output(0);
  EXPECT_EQ(host.Output(0).find(editrc.tabCompletes ? asTyped : completed), std::string::npos)
      << host.Output(0);

  host.Send("tkw_show 0");
  ASSERT_TRUE(host.WaitFor("tkw_show 0")) << host.Output(0);
  host.Send(std::string(kCtrlC) + "\r");
  host.Send("tkw_show\r");
  EXPECT_TRUE(host.WaitFor(editrc.ctrlCDrops ? "tkw_show = \"1\"" : "tkw_show = \"0\"")) << host.Output(0);
  EXPECT_EQ(host.Finish(), 0) << host.Output(0);
}

INSTANTIATE_TEST_SUITE_P(
    Editrc, WithEditrc,
    ::testing::Values(Editrc{"None", "", true, true}, Editrc{"ViMode", "bind -v\n", true, true},
                      Editrc{"ViModeForThisProgram", "# mine\ntickwell-host:bind -v\n", true, true},
                      Editrc{"EmacsModeAgain", "bind -e\n", true, true},
                      Editrc{"ViModeWithItsOwnTab", "bind -v\nbind ^I ed-insert\n", false, true},
                      Editrc{"ViModeWithItsOwnCtrlC", "bind -v\nbind ^C ed-move-to-beg\n", true, false}),
    [](const auto& param) { return std::string(param.param.label); });

// A history file that is no regular file is left alone: the prompt comes,
// lines run, and the run ends as usual. A named pipe would otherwise wait
// for a writer before the first prompt.
TEST(EditedLine, LeavesAHistoryFileThatIsNoRegularFileAlone) {
  const struct {
    const char* label;
    void (*make)(const fs::path& file);
  } kinds[] = {
      {"folder", [](const fs::path& file) { fs::create_directory(file); }},
      {"named pipe", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.label);
    TempFolder cwd;
    fs::create_directory(cwd.path() / "data");
    kind.make(cwd.path() / "data" / "console_history");
    HostSession host({"--data-dir", "data", "-i"}, cwd.path(), "xterm");
    ASSERT_TRUE(host.WaitFor(kPrompt)) << host.Output(0);
    host.Send("tkw_show\r");
    EXPECT_TRUE(host.WaitFor("tkw_show = \"1\"")) << host.Output(0);
    EXPECT_EQ(host.Finish(), 0) << host.Output(0);
  }
}

// Piped input stays repeatable: frames run only where a line asks.
TEST(PipedConsole, RunsNoFrameWhileItWaitsForALine) {
  TempFolder cwd;
  HostSession host({"--data-dir", "data", "-i"}, cwd.path());
  host.Send("tkw_show\n");
  ASSERT_TRUE(host.WaitFor("tkw_show = \"1\"")) << host.Output(0);
  // Well past the load's 0.1 s had frames run in wall time.
  EXPECT_EQ(host.Output(500).find(kStorageLoaded), std::string::npos) << host.Output(0);
  host.Send(".frames 6\n");
  EXPECT_TRUE(host.WaitFor(kStorageLoaded)) << host.Output(0);
  EXPECT_EQ(host.Finish(), 0) << host.Output(0);
}

}  // namespace
}  // namespace hostapp_test
