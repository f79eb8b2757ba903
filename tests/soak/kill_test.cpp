// kill -9 of a host process at random moments in a storm of stored changes,
// counted over many runs: after each kill, tikka.cfg must hold six whole
// lines and load cleanly into a fresh host. TICKWELL_KILL_RUNS sets the
// number of runs (40 by default, for CI).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "files.h"
#include "hostrt/host.h"
#include "module_host.h"
#include "soak_support.h"
#include "storage/StorageFile.h"
#include "temp_folder.h"

namespace {

// Why the file left by a killed run is not good, or "" if it is.
std::string Fault(const std::filesystem::path& dataDir, std::map<std::string, std::string>* values) {
  std::istringstream text(testsupport::ReadBytes(dataDir / "cfg" / "tikka.cfg"));
  std::string row;
  std::size_t index = 0;
  while (std::getline(text, row)) {
    if (index == 6) return "more than six lines";
    const std::string head = std::string(testsupport::kSettingNames[index]) + " \"";
    const std::size_t close = row.find("\" //", head.size());
    if (row.compare(0, head.size(), head) != 0 || close == std::string::npos)
      return "torn line " + row.substr(0, 60);
    (*values)[testsupport::kSettingNames[index++]] = row.substr(head.size(), close - head.size());
  }
  if (index != 6) return "only " + std::to_string(index) + " lines";
  // Every value the storm sets is 16 KiB of one letter: anything else is a
  // value cut short or two writes mixed.
  const std::string& format = (*values)["tkw_format"];
  if (format.size() != 16 * 1024 || format.find_first_not_of(format[0]) != std::string::npos)
    return "tkw_format is not one whole value";

  testsupport::ModuleHost loaded(dataDir);
  if (loaded.LoadPastDelayedLoad() == nullptr) return "module did not load: " + loaded.error();
  hostrt::Host* host = &loaded.host();
  if (host->ConsoleLines().size() != 3) return "loading logged: " + host->ConsoleLines().back();
  for (const auto& [name, value] : *values) {
    if (host->GetCvar(name).getStringValue() != value) return name + " did not load";
  }
  return "";
}

[[noreturn]] void Storm(const std::filesystem::path& dataDir, int ready) {
  testsupport::ModuleHost loaded(dataDir);
  if (loaded.LoadPastDelayedLoad() == nullptr) _exit(2);
  hostrt::Host* host = &loaded.host();
  for (int i = 0; i < 100000; ++i) {
    // A long value makes each write long enough to be cut in the middle.
    host->GetCvar("tkw_format").setValue(std::string(16 * 1024, static_cast<char>('a' + i % 26)));
    host->GetCvar("tkw_scale").setValue(std::to_string(i));
    if (i == 0) (void)!write(ready, "r", 1);
  }
  _exit(0);
}

TEST(KillTest, EveryKilledRunLeavesACompleteFileThatLoads) {
  const long runs = soak::EnvCount("TICKWELL_KILL_RUNS", 40);
  testsupport::TempFolder folder;
  std::mt19937 random(std::random_device{}());
  long faulty = 0;
  long finishedBeforeKill = 0;

  for (long run = 0; run < runs; ++run) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      Storm(folder.path(), ready[1]);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "run " << run << ": the storm never started";
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFSIGNALED(status)) ++finishedBeforeKill;

    // At most the killed run's own temporary file: its first write removed
    // those the runs killed before it left.
    const std::filesystem::path cfg = folder.path() / "cfg";
    const std::string killed = "tikka.cfg." + std::to_string(child) + "-";
    for (const auto& item : std::filesystem::directory_iterator(cfg)) {
      const std::string name = item.path().filename().string();
      EXPECT_TRUE(name == "tikka.cfg" || name.rfind(killed, 0) == 0) << "run " << run << " left " << name;
    }
    EXPECT_LE(tickwell::TemporariesOf(cfg / "tikka.cfg").size(), 1u) << "run " << run;

    std::map<std::string, std::string> values;
    const std::string fault = Fault(folder.path(), &values);
    if (!fault.empty()) {
      ++faulty;
      ADD_FAILURE() << "run " << run << ": " << fault;
    }
    // The loading host's write at its unload removed it.
    EXPECT_TRUE(tickwell::TemporariesOf(cfg / "tikka.cfg").empty()) << "run " << run;
  }
  std::printf("kill -9 runs: %ld, killed mid-storm: %ld, incomplete or unloadable files: %ld\n", runs,
              runs - finishedBeforeKill, faulty);
  EXPECT_EQ(faulty, 0);
  EXPECT_EQ(finishedBeforeKill, 0) << "runs that ended before the kill prove nothing";
}

}  // namespace
