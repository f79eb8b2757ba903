// Bad command lines: one line on stderr, a non-zero exit, and nothing left
// behind: no data folder, no trace, no picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>

#include "host_process.h"

namespace hostapp_test {
namespace {

struct BadCase {
  std::vector<std::string> args;
  std::string mention;  // a piece of the error line
  int exitCode = 2;     // a bad command line; 1 for a module the host refused at its load
};

// Names the case in test listings by its command line.
void PrintTo(const BadCase& bad, std::ostream* out) {
  for (const std::string& word : bad.args) *out << word << ' ';
}

class BadOptions : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, OneLineNonZeroExitNothingWritten) {
  TempFolder cwd;
  std::vector<std::string> args = {"--data-dir", "data", "--trace", "trace.jsonl"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const HostRun run = RunHost(args, cwd.path());
  EXPECT_EQ(run.exitCode, GetParam().exitCode);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_EQ(lines[0].rfind("tickwell-host: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(GetParam().mention), std::string::npos) << lines[0];
  EXPECT_TRUE(FilesBelow(cwd.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadOptions,
    ::testing::Values(BadCase{{"--bogus"}, "--bogus"}, BadCase{{"--display", "800"}, "WxH"},
                      BadCase{{"--display", "0x600"}, "WxH"}, BadCase{{"--display", "800x"}, "WxH"},
                      BadCase{{"--display", "800x600x2"}, "WxH"}, BadCase{{"--display", "99999x10"}, "WxH"},
                      BadCase{{"--fps", "0"}, "--fps"}, BadCase{{"--frames", "-1"}, "--frames"},
                      BadCase{{"--frames"}, "--frames"}, BadCase{{"--set", "tkw_show"}, "NAME=VALUE"},
                      BadCase{{"--set", "tkw_show=\\q"}, "\\q"}, BadCase{{"--set", "tkw_show=\\x4"}, "hex"},
                      BadCase{{"--click-at", "12"}, "X,Y"}, BadCase{{"--drag", "Show clock"}, "--drag"},
                      BadCase{{"--drag", "Show clock", "far"}, "far"},
                      BadCase{{"--screenshot", "nowhere/x.png"}, "--screenshot"},
                      BadCase{{"--trace", "nowhere/t.jsonl"}, "nowhere"},
                      // Settings are checked wherever they stand, even after actions.
                      BadCase{{"--frames", "1", "--display", "wide"}, "WxH"},
                      // In the words `plugin load` gives, the path once.
                      BadCase{{"--plugin", "missing.so"},
                              "tickwell-host: Cannot load module missing.so: no such file"},
                      BadCase{{"--plugin", "."}, "tickwell-host: Cannot load module .: not a regular file"},
                      BadCase{{"--plugin", BAD_REVISION_MODULE}, "94", 1},
                      BadCase{{"--plugin", NO_RECORD_MODULE}, "exports", 1}));

// A path far longer than the system takes: the line names it once, as
// `plugin load` does, not once more inside the system's reason.
TEST(PluginOption, ATooLongPathIsNamedOnce) {
  TempFolder cwd;
  const std::string path = "/" + std::string(5000, 'p') + ".so";
  const HostRun console = RunHost({"--data-dir", "data", "--exec", "plugin load " + path}, cwd.path());
  const HostRun start = RunHost({"--data-dir", "data", "--plugin", path}, cwd.path());
  EXPECT_EQ(start.exitCode, 2);
  const std::vector<std::string> lines = Lines(start.err);
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "tickwell-host: Cannot load module " + path + ": ";
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0].substr(0, 100);
  EXPECT_LT(lines[0].size(), prefix.size() + 100) << lines[0].substr(prefix.size());
  const std::vector<std::string> said = Lines(console.out);
  EXPECT_EQ(std::count(said.begin(), said.end(), lines[0].substr(std::string("tickwell-host: ").size())), 1)
      << "the console's refusal differs";
}

// A module cut short, named at start: the refusal line the console gives,
// on stderr, and the run ends with exit 1.
TEST(CutModuleAtStart, OneLineExitOneNothingWritten) {
  TempFolder modules;
  const std::filesystem::path cut = modules.path() / "Tickwell.so";
  const std::string whole = ReadBytes(TICKWELL_MODULE);
  testsupport::WriteBytes(cut, whole.substr(0, 200000));
  TempFolder cwd;
  const HostRun run =
      RunHost({"--data-dir", "data", "--trace", "trace.jsonl", "--plugin", cut.string(), "--frames", "2"},
              cwd.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  const std::string refusal = "tickwell-host: Cannot load module " + cut.string() +
                              ": the file is cut short or malformed (200000 bytes): ";
  EXPECT_EQ(lines[0].rfind(refusal, 0), 0u) << lines[0];
  EXPECT_TRUE(FilesBelow(cwd.path()).empty());
}

// The host itself cannot start when its data folder cannot be made: one
// line, a non-zero exit, and the folder's surroundings left as they were.
struct UnmakeableDataDir {
  std::string name;
  std::string dataDir;
};

void PrintTo(const UnmakeableDataDir& bad, std::ostream* out) { *out << bad.name; }

class HostCannotStart : public ::testing::TestWithParam<UnmakeableDataDir> {};

TEST_P(HostCannotStart, OneLineNonZeroExitNothingWritten) {
  TempFolder cwd;
  std::ofstream(cwd.path() / "blocker", std::ios::binary) << "a file, not a folder\n";
  const HostRun run =
      RunHost({"--data-dir", GetParam().dataDir, "--trace", "trace.jsonl", "--frames", "2"}, cwd.path());
  EXPECT_EQ(run.exitCode, 1) << "not ended by the program itself";
  EXPECT_EQ(run.out, "");
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_EQ(lines[0].rfind("tickwell-host: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(GetParam().dataDir), std::string::npos) << lines[0];
  EXPECT_EQ(FilesBelow(cwd.path()), std::vector<std::string>{"blocker"});
  EXPECT_EQ(ReadBytes(cwd.path() / "blocker"), "a file, not a folder\n");
}

INSTANTIATE_TEST_SUITE_P(DataDir, HostCannotStart,
                         ::testing::Values(UnmakeableDataDir{"BelowARegularFile", "blocker/data"},
                                           UnmakeableDataDir{"NameTooLong", std::string(300, 'n')}));

// A module named by its file name alone is the one in the working folder,
// not one the system's library search might find: the library path offers a
// Tickwell.so that the host refuses (another interface revision), so only
// the working folder's copy loads.
TEST(PluginOption, BareFileNameIsInTheWorkingFolder) {
  TempFolder cwd;
  TempFolder library;
  std::filesystem::copy_file(TICKWELL_MODULE, cwd.path() / "Tickwell.so");
  std::filesystem::copy_file(BAD_REVISION_MODULE, library.path() / "Tickwell.so");
  const HostRun run =
      testsupport::RunProgram({"env", "LD_LIBRARY_PATH=" + library.path().string(), TICKWELL_HOST,
                               "--data-dir", "data", "--plugin", "Tickwell.so", "--frames", "1"},
                              cwd.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Tikka Plugin loaded!"), std::string::npos) << run.out;
}

TEST(Help, PrintsUsageAndRunsNothing) {
  TempFolder cwd;
  const HostRun run = RunHost({"--help"}, cwd.path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("--screenshot"), std::string::npos);
  EXPECT_NE(run.out.find("--watch"), std::string::npos);
  EXPECT_TRUE(FilesBelow(cwd.path()).empty());
}

}  // namespace
}  // namespace hostapp_test
