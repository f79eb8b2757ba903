// The files tickwell-host reads and writes besides the module, as a hostile
// user (or a full disk) leaves them: each case one line, and the run ends
// as it should. A run that would hang is ended by `timeout`, and the test
// fails on its exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host_process.h"

namespace hostapp_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGuardSeconds = "60";
constexpr int kTimedOut = 124;  // timeout's own exit code

HostRun RunGuarded(const std::vector<std::string>& args, const fs::path& cwd, const std::string& input = "") {
  std::vector<std::string> words{kGuardSeconds, TICKWELL_HOST};
  words.insert(words.end(), args.begin(), args.end());
  return RunProgram("timeout", words, cwd, input);
}

long Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

// --- tikka.cfg as the plugin's storage loads it ---

struct CfgCase {
  const char* what;
  void (*make)(const fs::path& file);
  std::string reason;  // after "Cannot read cfg file PATH"
  fs::file_type typeAfter;
};

void PrintTo(const CfgCase& c, std::ostream* out) { *out << c.what; }

class CfgFile : public ::testing::TestWithParam<CfgCase> {};

TEST_P(CfgFile, IsOneLineAndTheRunEnds) {
  const CfgCase& c = GetParam();
  TempFolder cwd;
  const fs::path cfg = cwd.path() / "data" / "cfg";
  fs::create_directories(cfg);
  c.make(cfg / "tikka.cfg");
  const HostRun run = RunGuarded({"--data-dir", "data", "--frames", "8", "--exec", "tkw_show"}, cwd.path());
  ASSERT_NE(run.exitCode, kTimedOut) << c.what << ": the run did not end";
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  EXPECT_EQ(Count(lines, "Cannot read cfg file data/cfg/tikka.cfg" + c.reason), 1) << run.out;
  // The run went on with the defaults.
  EXPECT_EQ(Count(lines, "tkw_show = \"1\""), 1) << run.out;
  // The unload's write leaves what is not a regular file in its place.
  const bool regular = c.typeAfter == fs::file_type::regular;
  EXPECT_EQ(Count(lines, "PersistentStorage: could not write data/cfg/tikka.cfg: it is not a regular file"),
            regular ? 0 : 1)
      << run.out;
  EXPECT_EQ(fs::symlink_status(cfg / "tikka.cfg").type(), c.typeAfter) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CfgFile,
    ::testing::Values(
        CfgCase{"named pipe", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); },
                ": not a regular file", fs::file_type::fifo},
        CfgCase{"link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
                ": not a regular file", fs::file_type::symlink},
        CfgCase{"folder", [](const fs::path& file) { fs::create_directory(file); }, ": not a regular file",
                fs::file_type::directory},
        // The storage writes its settings over it at the unload.
        CfgCase{"past the size limit",
                [](const fs::path& file) {
                  testsupport::WriteBytes(file, std::string(4 * 1024 * 1024 + 1, '\n'));
                },
                ": larger than 4 MiB", fs::file_type::regular},
        CfgCase{"missing", [](const fs::path&) {}, "", fs::file_type::regular}),
    [](const auto& param) {
      std::string name = param.param.what;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace hostapp_test
