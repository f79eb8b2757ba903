// One reload of the module from the host's console, up to the new instance's
// settings being read back, beside what no reload can avoid: opening and
// closing the same module file, and writing and reading back the same six
// lines of tikka.cfg. bench/run compares their wall-clock times, since
// opening a module and replacing a file wait on the system.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "module_host.h"
#include "temp_folder.h"

namespace {

constexpr const char* kReloaded = "Plugin Tickwell reloaded";
constexpr const char* kSettingsRead = "PersistentStorage: Loading the persistent storage cfg";

// Whether the console's lines written after the first `from` include `line`.
bool LoggedSince(hostrt::Host& host, std::uint64_t from, const char* line) {
  const std::vector<std::string> lines = host.ConsoleLines().Since(from);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void ReloadPastDelayedLoad(hostrt::Host& host) {
  host.Execute("plugin reload Tickwell");
  testsupport::RunFrames(host, testsupport::kFramesPastDelayedLoad);
}

// A benchmark of the wrong work is worse than none: one reload first, which
// must reload the plugin and have its storage read the file again.
bool ReloadsAndReads(benchmark::State& state, hostrt::Host& host) {
  const std::uint64_t from = host.ConsoleLines().Written();
  ReloadPastDelayedLoad(host);
  if (!LoggedSince(host, from, kReloaded) || !LoggedSince(host, from, kSettingsRead)) {
    state.SkipWithError("the reload did not reload the plugin and read its settings");
    return false;
  }
  return true;
}

void BM_ReloadPlugin(benchmark::State& state) {
  bench::LoadedHost loaded(state, testsupport::kModulePath);
  if (!loaded.ok() || !ReloadsAndReads(state, loaded.host())) return;
  for (auto _ : state) ReloadPastDelayedLoad(loaded.host());
}
BENCHMARK(BM_ReloadPlugin);

bool FloorReload(const std::string& target, const std::string& lines, std::string* read) {
  void* module = ::dlopen(testsupport::kModulePath, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr || ::dlclose(module) != 0) return false;
  return bench::WriteAtomically(target, lines) && bench::ReadWhole(target, read) && *read == lines;
}

void BM_FloorReload(benchmark::State& state) {
  testsupport::TempFolder folder;
  const std::string target = (folder.path() / "tikka.cfg").string();
  const std::string lines = testsupport::kDefaultSettingsFile;
  std::string read;
  for (auto _ : state) {
    if (!FloorReload(target, lines, &read)) {
      state.SkipWithError("opening the module or the plain write and read failed");
      break;
    }
  }
}
BENCHMARK(BM_FloorReload);

}  // namespace
