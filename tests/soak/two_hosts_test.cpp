// Two hosts on one data folder, as two game instances started in the
// default folder are: each makes thousands of stored changes while a reader
// polls tikka.cfg. The reader sees only whole files, the one host's or the
// other's: never an empty one, never the lines of two writes mixed.
// TICKWELL_TWO_HOSTS_CHANGES sets how many changes each host makes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "files.h"
#include "hostrt/host.h"
#include "module_host.h"
#include "soak_support.h"
#include "storage/StorageFile.h"
#include "temp_folder.h"

namespace {

constexpr std::size_t kValueSize = 4096;

// What a host writes for its change `i`: its own letters, so that lines of
// two hosts' writes in one file show.
char Letter(int host, long i) { return static_cast<char>((host == 0 ? 'a' : 'n') + i % 13); }

[[noreturn]] void Changes(const std::filesystem::path& dataDir, int host, long changes, int ready) {
  testsupport::ModuleHost loaded(dataDir);
  if (loaded.LoadPastDelayedLoad() == nullptr) _exit(2);
  (void)!write(ready, "r", 1);
  for (long i = 0; i < changes; ++i) {
    const char letter = Letter(host, i);
    // A long value makes each write long enough to be read half done.
    loaded.host().GetCvar("tkw_format").setValue(std::string(kValueSize, letter));
  }
  _exit(0);
}

// Why a file read is not one host's whole write, or "" when it is.
std::string Fault(const std::string& text) {
  if (text.empty()) return "empty";
  std::istringstream lines(text);
  std::string row;
  std::map<std::string, std::string> values;
  std::size_t index = 0;
  while (std::getline(lines, row)) {
    if (index == 6) return "more than six lines";
    const std::string head = std::string(testsupport::kSettingNames[index]) + " \"";
    const std::size_t close = row.find("\" //", head.size());
    if (row.compare(0, head.size(), head) != 0 || close == std::string::npos) return "torn line";
    values[testsupport::kSettingNames[index++]] = row.substr(head.size(), close - head.size());
  }
  if (index != 6) return "only " + std::to_string(index) + " lines";
  // Two writes into one file leave one's bytes and then the other's.
  const std::string& format = values["tkw_format"];
  if (format.size() != kValueSize || format.find_first_not_of(format[0]) != std::string::npos) {
    return "torn: tkw_format is not one write's value";
  }
  return "";
}

TEST(TwoHostsTest, AReaderSeesOnlyWholeFilesWhileTwoHostsWriteTikkaCfg) {
  const long changes = soak::EnvCount("TICKWELL_TWO_HOSTS_CHANGES", 3000);
  testsupport::TempFolder folder;
  const std::filesystem::path cfg = folder.path() / "cfg";
  std::filesystem::create_directories(cfg);
  // Whole from the start: the reader never meets a file not yet written.
  testsupport::WriteBytes(cfg / "tikka.cfg",
                          "tkw_color \"#FFFF00\" //c\ntkw_fb_alpha \"150.0\" //a\ntkw_format \"" +
                              std::string(kValueSize, 'a') +
                              "\" //f\ntkw_location \"bottom_right\" //l\ntkw_scale \"1.0\" //s\ntkw_show \"1\" //w\n");
  ASSERT_EQ(Fault(testsupport::ReadBytes(cfg / "tikka.cfg")), "");

  pid_t hosts[2];
  for (int host = 0; host < 2; ++host) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    hosts[host] = fork();
    ASSERT_GE(hosts[host], 0);
    if (hosts[host] == 0) {
      close(ready[0]);
      Changes(folder.path(), host, changes, ready[1]);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "host " << host << " did not load";
    close(ready[0]);
  }

  long reads = 0;
  std::map<std::string, long> faults;
  int running = 2;
  while (running > 0) {
    const std::string fault = Fault(testsupport::ReadBytes(cfg / "tikka.cfg"));
    ++reads;
    if (!fault.empty()) ++faults[fault];
    int status = 0;
    while (running > 0 && waitpid(-1, &status, WNOHANG) > 0) {
      --running;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a host process failed";
    }
  }
  std::printf("reads of tikka.cfg while two hosts wrote it: %ld\n", reads);
  for (const auto& [fault, count] : faults) ADD_FAILURE() << count << " reads found the file " << fault;
  EXPECT_EQ(Fault(testsupport::ReadBytes(cfg / "tikka.cfg")), "");
  EXPECT_TRUE(tickwell::TemporariesOf(cfg / "tikka.cfg").empty());
}

}  // namespace
