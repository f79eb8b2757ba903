// Many reloads of the real module through the host's console, with random
// valid setting changes between them. Each reload closes the module (its
// storage writes tikka.cfg on the way out) and opens it again (its storage
// reads the file back at its delayed load), so a setting lost on the way, a
// file left short, a descriptor or a buffer kept by the old instance, or a
// module that cannot leave the process shows up as the cycles add up.
// TICKWELL_RELOAD_CYCLES sets the number of cycles (200 by default, for CI).
//
// Heap: the console keeps its last lines (ConsoleLines), a few per reload.
// The history is filled first, with the lines a reload writes, so that from
// then on each cycle's lines take the place of as many alike; the whole heap,
// the history included, must stay flat from there on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "heap_counter.h"
#include "hostrt/host.h"
#include "hostui/host_ui.h"
#include "module_host.h"
#include "soak_support.h"
#include "trace_line.h"

namespace {

struct Choice {
  const char* name;
  std::vector<std::string> values;
};

// Values the clock takes as they are: what a player would set.
const std::vector<Choice> kValidChoices = {
    {"tkw_show", {"0", "1"}},
    {"tkw_format", {"date", "time_12h", "time_24h", "time_date"}},
    {"tkw_location", {"bottom_left", "bottom_right", "top_left", "top_right"}},
    {"tkw_color", {"#FFFF00", "#00FF0080", "(255, 127.5, 0, 255)", "#123456"}},
    {"tkw_fb_alpha", {"0", "150.0", "255", "42.5"}},
    {"tkw_scale", {"1.0", "2.5", "0.5", "20"}},
};

using Values = std::map<std::string, std::string>;

// Each setting's description, as the default file gives it after "//".
Values Descriptions() {
  Values descriptions;
  for (const std::string& line : testsupport::Lines(testsupport::kDefaultSettingsFile)) {
    descriptions[line.substr(0, line.find(' '))] = line.substr(line.find("//") + 2);
  }
  return descriptions;
}

// tikka.cfg as the storage writes `values`: all six lines, in the file's order.
std::string SettingsFile(const Values& values) {
  static const Values descriptions = Descriptions();
  std::string file;
  for (const char* name : testsupport::kSettingNames) {
    file += std::string(name) + " \"" + values.at(name) + "\" //" + descriptions.at(name) + "\n";
  }
  return file;
}

Values DefaultValues() {
  Values values;
  for (const std::string& line : testsupport::Lines(testsupport::kDefaultSettingsFile)) {
    const std::size_t open = line.find('"');
    values[line.substr(0, line.find(' '))] = line.substr(open + 1, line.find('"', open + 1) - open - 1);
  }
  return values;
}

// One to four changes, each a valid value of a setting picked at random.
void ChangeSettings(hostrt::Host& host, std::mt19937& random, Values& values) {
  const int changes = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < changes; ++i) {
    const Choice& choice = kValidChoices[random() % kValidChoices.size()];
    const std::string& value = choice.values[random() % choice.values.size()];
    host.GetCvar(choice.name).setValue(value);
    values[choice.name] = value;
  }
}

// The settings the host holds now that differ from `values`, as one line.
std::string DifferingSettings(hostrt::Host& host, const Values& values) {
  std::string differing;
  for (const auto& [name, value] : values) {
    const std::string held = host.GetCvar(name).getStringValue();
    if (held != value) differing += name + " is \"" + held + "\", not \"" + value + "\"; ";
  }
  return differing;
}

long OpenDescriptors() {
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Whether any mapping of the process is of `file`.
bool Mapped(const std::string& file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0)
      return true;
  }
  return false;
}

// Writes `cycleLines` (one cycle's console lines) over and over until the
// console's history is full and a whole number of cycles stands after the
// last real one, as hours of reloads would leave it.
void FillConsoleHistory(hostrt::Host& host, const std::vector<std::string>& cycleLines) {
  const std::uint64_t full = host.ConsoleLines().Written() + hostrt::kConsoleHistoryLines;
  while (host.ConsoleLines().Written() < full) {
    for (const std::string& line : cycleLines) host.Log(line);
  }
}

// Watches the host's trace for each unload and looks, right then (the module
// closed, the next load not begun), for a mapping of the module left behind.
class UnloadWatch {
 public:
  UnloadWatch(hostrt::Host& host, std::string moduleFile) : host_(host), module_(std::move(moduleFile)) {
    host_.SetTraceSink([this](const std::string& line) { OnTrace(line); });
  }
  ~UnloadWatch() { host_.SetTraceSink(nullptr); }
  UnloadWatch(const UnloadWatch&) = delete;
  UnloadWatch& operator=(const UnloadWatch&) = delete;

  long unloads() const { return unloads_; }
  long stillMapped() const { return stillMapped_; }

 private:
  void OnTrace(const std::string& line) {
    if (line.rfind("{\"event\":\"plugin\"", 0) != 0) return;
    if (testsupport::ParseTraceLine(line)["op"] != "unload") return;
    ++unloads_;
    if (Mapped(module_)) ++stillMapped_;
  }

  hostrt::Host& host_;
  std::string module_;
  long unloads_ = 0;
  long stillMapped_ = 0;
};

// What one cycle found wrong, or "" if nothing.
std::string ReloadCycle(testsupport::ModuleHost& loaded, std::mt19937& random, Values& values) {
  hostrt::Host& host = loaded.host();
  const std::uint64_t linesBefore = host.ConsoleLines().Written();
  host.Execute("plugin reload Tickwell");
  const std::vector<std::string> lines = host.ConsoleLines().Since(linesBefore);
  if (std::find(lines.begin(), lines.end(), "Plugin Tickwell reloaded") == lines.end()) {
    return "the console did not say the plugin was reloaded: " + host.ConsoleLines().back();
  }
  loaded.RunPastDelayedLoad();
  if (testsupport::ReadBytes(loaded.settingsFile()) != SettingsFile(values)) {
    return "tikka.cfg after the reload:\n" + testsupport::ReadBytes(loaded.settingsFile());
  }
  if (std::string differing = DifferingSettings(host, values); !differing.empty()) {
    return "after the reload " + differing;
  }
  ChangeSettings(host, random, values);
  loaded.RunFrames(4);
  if (testsupport::ReadBytes(loaded.settingsFile()) != SettingsFile(values)) {
    return "tikka.cfg after the changes:\n" + testsupport::ReadBytes(loaded.settingsFile());
  }
  return "";
}

TEST(ReloadSoakTest, ReloadsKeepSettingsHeapDescriptorsAndMappingsFlat) {
  const long cycles = soak::EnvCount("TICKWELL_RELOAD_CYCLES", 200);
  const std::string module = std::filesystem::canonical(testsupport::kModulePath).string();
  testsupport::ModuleHost loaded;
  hostrt::Host& host = loaded.host();
  hostui::HostUi ui(host, soak::SoakUiOptions());
  host.SetCanvasBackend(nullptr);  // the module's frames alone; nothing is rasterised
  ASSERT_NE(loaded.LoadPastDelayedLoad(), nullptr) << loaded.error();
  ASSERT_TRUE(Mapped(module)) << "the maps do not name the loaded module as " << module;
  UnloadWatch watch(host, module);

  std::mt19937 random(20261215);
  Values values = DefaultValues();
  ChangeSettings(host, random, values);
  loaded.RunFrames(4);
  const std::uint64_t firstCycle = host.ConsoleLines().Written();
  ASSERT_EQ(ReloadCycle(loaded, random, values), "");
  FillConsoleHistory(host, host.ConsoleLines().Since(firstCycle));
  ASSERT_EQ(ReloadCycle(loaded, random, values), "");
  const std::int64_t baseline = soak::CurrentHeap().liveBytes;
  const long descriptors = OpenDescriptors();

  for (long cycle = 1; cycle < cycles; ++cycle) {
    const std::string fault = ReloadCycle(loaded, random, values);
    ASSERT_EQ(fault, "") << "cycle " << cycle;
  }
  const std::int64_t end = soak::CurrentHeap().liveBytes;

  std::printf(
      "reload soak: %ld cycles; heap %lld bytes once the console's history was full, %lld at the end; %ld "
      "descriptors\n",
      cycles + 1, static_cast<long long>(baseline), static_cast<long long>(end), OpenDescriptors());
  EXPECT_EQ(watch.unloads(), cycles + 1);
  EXPECT_EQ(watch.stillMapped(), 0) << "unloads that left the module mapped";
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // Value strings settle at their longest; a leak of a few bytes per reload
  // would be more than this.
  EXPECT_LE(end - baseline, 1024);
}

}  // namespace
