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

// A history file that is no regular file, or not libedit's, is left alone
// with one line: the prompt comes, lines run, and the run ends as usual. A
// named pipe would otherwise wait for a writer before the first prompt, and
// lines a person wrote would be replaced by the first line typed.
TEST(EditedLine, LeavesAHistoryFileThatIsNotOneAloneAndSaysHistoryIsOff) {
  const std::string notRegular = "History is off for this run: data/console_history is not a regular file";
  const struct {
    const char* label;
    void (*make)(const fs::path& file);
    std::string line;
  } kinds[] = {
      {"folder", [](const fs::path& file) { fs::create_directory(file); }, notRegular},
      {"named pipe", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, notRegular},
      {"link to /dev/full", [](const fs::path& file) { fs::create_symlink("/dev/full", file); }, notRegular},
      {"plain lines", [](const fs::path& file) { testsupport::WriteBytes(file, "my notes\nkeep these\n"); },
       "History is off for this run: data/console_history is not a libedit history file"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.label);
    TempFolder cwd;
    fs::create_directory(cwd.path() / "data");
    const fs::path file = cwd.path() / "data" / "console_history";
    kind.make(file);
    const fs::file_type type = fs::symlink_status(file).type();
    const bool regular = type == fs::file_type::regular;
    const std::string before = regular ? ReadBytes(file) : "";
    HostSession host({"--data-dir", "data", "-i"}, cwd.path(), "xterm");
    ASSERT_TRUE(host.WaitFor(kPrompt)) << host.Output(0);
    EXPECT_NE(host.Output(0).find(kind.line), std::string::npos) << host.Output(0);
    host.Send("tkw_show\r");
    EXPECT_TRUE(host.WaitFor("tkw_show = \"1\"")) << host.Output(0);
    EXPECT_EQ(host.Finish(), 0) << host.Output(0);
    EXPECT_EQ(fs::symlink_status(file).type(), type);
    if (regular) {
      EXPECT_EQ(ReadBytes(file), before);
    }
  }
}

// The entries of a history file, in order, as libedit wrote them.
std::vector<std::string> Entries(const fs::path& file) {
  std::vector<std::string> lines = testsupport::Lines(ReadBytes(file));
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return {};
  EXPECT_EQ(lines.front(), "_HiStOrY_V2_") << "not libedit's";
  lines.erase(lines.begin());
  return lines;
}

// Two sessions typing in one data folder at once, line about line: each
// appends its own, and neither's lines are lost. A third finds the last
// line typed one key up.
TEST(EditedLine, TwoSessionsInOneFolderKeepEachOthersLines) {
  TempFolder cwd;
  HostSession first({"--data-dir", "data", "-i"}, cwd.path(), "xterm");
  HostSession second({"--data-dir", "data", "-i"}, cwd.path(), "xterm");
  ASSERT_TRUE(first.WaitFor(kPrompt)) << first.Output(0);
  ASSERT_TRUE(second.WaitFor(kPrompt)) << second.Output(0);
  std::vector<std::string> typed;
  for (int i = 0; i < 20; ++i) {
    for (HostSession* session : {&first, &second}) {
      const std::string line = std::string(session == &first ? "first_" : "second_") + std::to_string(i);
      const std::size_t from = session->Output(0).size();
      session->Send(line + "\r");
      ASSERT_TRUE(session->WaitFor("Unknown command or variable: " + line, from)) << session->Output(0);
      typed.push_back(line);
    }
  }
  EXPECT_EQ(first.Finish(), 0) << first.Output(0);
  EXPECT_EQ(second.Finish(), 0) << second.Output(0);
  EXPECT_EQ(Entries(cwd.path() / "data" / "console_history"), typed);

  HostSession third({"--data-dir", "data", "-i"}, cwd.path(), "xterm");
  ASSERT_TRUE(third.WaitFor(kPrompt)) << third.Output(0);
  third.Send(std::string(kUpArrow) + "\r");
  EXPECT_TRUE(third.WaitFor("Unknown command or variable: second_19")) << third.Output(0);
  EXPECT_EQ(third.Finish(), 0) << third.Output(0);
}

// A write of the history that fails (here past the file size limit, as a
// full disk fails it) says so once, turns history off for the run and takes
// back what it wrote of the entry: the file keeps whole entries only.
TEST(EditedLine, AFailedHistoryWriteIsTakenBackAndTurnsHistoryOff) {
  TempFolder cwd;
  fs::create_directory(cwd.path() / "data");
  const fs::path file = cwd.path() / "data" / "console_history";
  std::string kept = "_HiStOrY_V2_\n";
  for (int i = 0; kept.size() < 4000; ++i) kept += "old_" + std::to_string(i) + "\n";
  testsupport::WriteBytes(file, kept);
  testsupport::ProgramSession host({"prlimit", "--fsize=4096", TICKWELL_HOST, "--data-dir", "data", "-i"},
                                   cwd.path(), "xterm");
  ASSERT_TRUE(host.WaitFor(kPrompt)) << host.Output(0);
  const std::string off = "History is off for this run: cannot write data/console_history: File too large";
  for (const std::string& line : {"nosuch_" + std::string(300, 'x'), std::string("nosuch_after")}) {
    const std::size_t from = host.Output(0).size();
    host.Send(line + "\r");
    ASSERT_TRUE(host.WaitFor("Unknown command or variable: " + line, from)) << host.Output(0);
  }
  EXPECT_EQ(host.Finish(), 0) << host.Output(0);
  const std::string output = host.Output(0);
  ASSERT_NE(output.find(off), std::string::npos) << output;
  EXPECT_EQ(output.find(off, output.find(off) + 1), std::string::npos) << "said twice";
  EXPECT_EQ(ReadBytes(file), kept);
}

// Past 1,000 entries the file keeps its last 1,000, rewritten whole.
TEST(EditedLine, HistoryKeepsItsLastThousandEntries) {
  TempFolder cwd;
  fs::create_directory(cwd.path() / "data");
  const fs::path file = cwd.path() / "data" / "console_history";
  std::string kept = "_HiStOrY_V2_\n";
  for (int i = 0; i < 1000; ++i) kept += "old_" + std::to_string(i) + "\n";
  testsupport::WriteBytes(file, kept);
  HostSession host({"--data-dir", "data", "-i"}, cwd.path(), "xterm");
  ASSERT_TRUE(host.WaitFor(kPrompt)) << host.Output(0);
  for (const std::string line : {"new_0", "new_1", "new_2"}) {
    const std::size_t from = host.Output(0).size();
    host.Send(line + "\r");
    ASSERT_TRUE(host.WaitFor("Unknown command or variable: " + line, from)) << host.Output(0);
  }
  EXPECT_EQ(host.Finish(), 0) << host.Output(0);
  const std::vector<std::string> entries = Entries(file);
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries.front(), "old_3");
  EXPECT_EQ(entries[996], "old_999");
  EXPECT_EQ(std::vector<std::string>(entries.end() - 3, entries.end()),
            (std::vector<std::string>{"new_0", "new_1", "new_2"}));
  for (const std::string& name : FilesBelow(cwd.path() / "data")) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " left";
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
