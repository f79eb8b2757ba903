// The files tickwell-host reads and writes besides the module, as a hostile
// user (or a full disk) leaves them: each case one line, and the run ends
// as it should. A run that would hang is ended by `timeout`, and the test
// fails on its exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"

namespace hostapp_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGuardSeconds = "60";
constexpr int kTimedOut = 124;  // timeout's own exit code

// tickwell-host, ended by `timeout` if it hangs; with a file size limit in
// bytes (`prlimit`), as a full disk would stop its writes, when one is given.
HostRun RunGuarded(const std::vector<std::string>& args, const fs::path& cwd, const std::string& input = "",
                   long sizeLimit = 0) {
  std::vector<std::string> words{"timeout", kGuardSeconds};
  if (sizeLimit > 0) words.insert(words.end(), {"prlimit", "--fsize=" + std::to_string(sizeLimit)});
  words.push_back(TICKWELL_HOST);
  words.insert(words.end(), args.begin(), args.end());
  return testsupport::RunProgram(words, cwd, input);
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

// --- the screenshot and the trace: every write checked ---

// A write that fails: one line naming the file with the system's reason,
// exit 1, and the file, device or pipe left as it was. A failed trace stops
// with its line while the run goes on to its end.
struct WriteCase {
  const char* what;
  std::vector<std::string> args;  // after --data-dir data --frames 2
  long sizeLimit;                 // bytes, or 0
  std::string error;              // its stderr line
  bool runGoesOn;                 // the --exec after it still ran
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.what; }

class FailedWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(FailedWrite, IsOneLineAndExitOne) {
  const WriteCase& c = GetParam();
  const bool screenshot = std::find(c.args.begin(), c.args.end(), "--screenshot") != c.args.end();
  if (screenshot && !TICKWELL_RENDER_ON) GTEST_SKIP() << "rendering is off in this build (TICKWELL_RENDER=OFF)";
  TempFolder cwd;
  ASSERT_EQ(mkfifo((cwd.path() / "pipe.png").c_str(), 0600), 0);
  std::vector<std::string> args{"--data-dir", "data", "--frames", "2"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.insert(args.end(), {"--exec", "tkw_show"});
  const HostRun run = RunGuarded(args, cwd.path(), "", c.sizeLimit);
  ASSERT_NE(run.exitCode, kTimedOut) << c.what << ": the run did not end";
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(Lines(run.err), std::vector<std::string>{"tickwell-host: " + c.error}) << run.err;
  EXPECT_EQ(Count(Lines(run.out), "tkw_show = \"1\""), c.runGoesOn ? 1 : 0) << run.out;
  // No picture and no piece of one; the pipe and the device stay.
  for (const std::string& name : FilesBelow(cwd.path())) {
    EXPECT_TRUE(name == "pipe.png" || name == "trace.jsonl" || name == "data" || name.rfind("data/", 0) == 0)
        << name << " left";
  }
  EXPECT_EQ(fs::status(cwd.path() / "pipe.png").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status("/dev/full").type(), fs::file_type::character);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FailedWrite,
    ::testing::Values(
        WriteCase{"screenshot on /dev/full", {"--screenshot", "/dev/full"}, 0,
                  "cannot write /dev/full: No space left on device", false},
        WriteCase{"screenshot past the size limit", {"--screenshot", "shot.png"}, 4096,
                  "cannot write shot.png: File too large", false},
        // Opened without waiting: with no reader the run would hang.
        WriteCase{"screenshot to a named pipe with no reader", {"--screenshot", "pipe.png"}, 0,
                  "cannot write pipe.png: a named pipe with no reader", false},
        WriteCase{"trace on /dev/full", {"--trace", "/dev/full"}, 0,
                  "cannot write the trace /dev/full: No space left on device; the trace stops here", true},
        WriteCase{"trace past the size limit", {"--trace", "trace.jsonl"}, 1024,
                  "cannot write the trace trace.jsonl: File too large; the trace stops here", true}),
    [](const auto& param) {
      std::string name = param.param.what;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// What is not a regular file is written through, never replaced: a link's
// target gets the picture, and a named pipe's reader does.
TEST(Screenshot, GoesThroughALinkAndIntoANamedPipe) {
  if (!TICKWELL_RENDER_ON) GTEST_SKIP() << "rendering is off in this build (TICKWELL_RENDER=OFF)";
  TempFolder cwd;
  fs::create_symlink("shots/target.png", cwd.path() / "link.png");
  fs::create_directory(cwd.path() / "shots");
  ASSERT_EQ(mkfifo((cwd.path() / "pipe.png").c_str(), 0600), 0);
  std::string piped;
  std::thread reader([&] {
    std::ifstream in(cwd.path() / "pipe.png", std::ios::binary);
    piped.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  const HostRun run = RunGuarded(
      {"--data-dir", "data", "--frames", "2", "--screenshot", "link.png", "--screenshot", "pipe.png"}, cwd.path());
  reader.join();
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(fs::is_symlink(cwd.path() / "link.png"));
  const std::string png = ReadBytes(cwd.path() / "shots" / "target.png");
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(piped, png);
  EXPECT_EQ(fs::status(cwd.path() / "pipe.png").type(), fs::file_type::fifo);
}

}  // namespace
}  // namespace hostapp_test
