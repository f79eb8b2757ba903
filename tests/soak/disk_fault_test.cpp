// Writes that fail on the disk, with the real module in a host process of its
// own (a child, so that a file size limit stays in it): the cfg folder
// missing, tikka.cfg read-only, and the file size limited with RLIMIT_FSIZE.
// In each: the process lives on, the changed settings stay in memory, one
// console line tells of the failure however many changes fail, and the next
// write after the fault is mended writes every change.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "files.h"
#include "hostrt/host.h"
#include "module_host.h"
#include "soak_support.h"
#include "storage/StorageFile.h"
#include "temp_folder.h"

namespace {

struct Fault {
  const char* name;
  void (*breakIt)(const std::filesystem::path& cfg);
  void (*mendIt)(const std::filesystem::path& cfg);
};

void SetFileSizeLimit(rlim_t bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = std::min(bytes, limit.rlim_max);
  setrlimit(RLIMIT_FSIZE, &limit);
}

const Fault kFaults[] = {
    {"cfg folder missing", [](const auto& cfg) { std::filesystem::remove_all(cfg); },
     [](const auto& cfg) { std::filesystem::create_directory(cfg); }},
    {"tikka.cfg read-only",
     [](const auto& cfg) {
       std::filesystem::permissions(cfg / "tikka.cfg", std::filesystem::perms::owner_write,
                                    std::filesystem::perm_options::remove);
     },
     [](const auto& cfg) {
       std::filesystem::permissions(cfg / "tikka.cfg", std::filesystem::perms::owner_write,
                                    std::filesystem::perm_options::add);
     }},
    // Smaller than the six lines; the write fails with EFBIG.
    {"file size limited", [](const auto&) { SetFileSizeLimit(64); },
     [](const auto&) { SetFileSizeLimit(RLIM_INFINITY); }},
};

// The changes made while the disk fails, and where they must end up.
const std::pair<const char*, const char*> kChanges[] = {
    {"tkw_scale", "3.5"}, {"tkw_format", "time_24h"}, {"tkw_color", "#00FF00"}, {"tkw_fb_alpha", "42.0"}};

// Runs in the child; returns what went wrong, "" if nothing did.
std::string Scenario(const Fault& fault, const std::filesystem::path& dataDir) {
  testsupport::ModuleHost loaded(dataDir);
  if (loaded.LoadPastDelayedLoad() == nullptr) return "module did not load: " + loaded.error();
  hostrt::Host* host = &loaded.host();
  const std::filesystem::path cfg = dataDir / "cfg";
  const std::filesystem::path file = cfg / "tikka.cfg";
  host->GetCvar("tkw_show").setValue(std::string("1"));
  const std::string good = testsupport::ReadBytes(file);
  if (good.empty()) return "the good write wrote nothing";

  const std::uint64_t linesBefore = host->ConsoleLines().Written();
  fault.breakIt(cfg);
  for (const auto& [name, value] : kChanges) host->GetCvar(name).setValue(std::string(value));

  const std::vector<std::string> lines = host->ConsoleLines().Since(linesBefore);
  const auto failures = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("PersistentStorage: ", 0) == 0;
  });
  if (lines.size() != 1 || failures != 1) {
    return "expected one storage line for the run of failures, got " + std::to_string(lines.size());
  }
  if (std::filesystem::exists(file) && testsupport::ReadBytes(file) != good)
    return "the failed writes changed the file";
  if (!tickwell::TemporariesOf(file).empty()) return "a temporary file was left";
  for (const auto& [name, value] : kChanges) {
    if (host->GetCvar(name).getStringValue() != value) return std::string(name) + " lost its value in memory";
  }

  fault.mendIt(cfg);
  host->GetCvar("tkw_location").setValue(std::string("top_left"));
  const std::string text = testsupport::ReadBytes(file);
  for (const auto& [name, value] : kChanges) {
    if (text.find(std::string(name) + " \"" + value + "\"") == std::string::npos)
      return std::string(name) + " was not written after the fault was mended";
  }
  if (text.find("tkw_location \"top_left\"") == std::string::npos)
    return "the mending change was not written";
  if (host->ConsoleLines().Written() - linesBefore != 1) return "the good write logged";
  return "";
}

TEST(DiskFaultTest, FailedWritesKeepSettingsLogOnceAndCatchUpAtTheNextGoodWrite) {
  for (const Fault& fault : kFaults) {
    testsupport::TempFolder folder;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(report[0]);
      // As the host does: a write past the size limit then fails with an
      // error instead of the signal ending the process.
      signal(SIGXFSZ, SIG_IGN);
      const std::string problem = Scenario(fault, folder.path());
      (void)!write(report[1], problem.data(), problem.size());
      _exit(0);
    }
    close(report[1]);
    std::string problem;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
      problem.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << fault.name << ": the host process died";
    EXPECT_EQ(problem, "") << fault.name;
  }
}

}  // namespace
