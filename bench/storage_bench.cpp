// One change of a stored setting, which rewrites tikka.cfg through the
// storage's crash-safe replace, beside the same six lines written to a
// temporary file and renamed over the target with plain POSIX calls.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "module_host.h"
#include "temp_folder.h"

namespace {

void BM_StoredChange(benchmark::State& state) {
  bench::LoadedHost loaded(state, testsupport::kModulePath);
  if (!loaded.ok()) return;
  CVarWrapper scale = loaded.host().GetCvar("tkw_scale");
  const std::filesystem::path file = loaded.dataDir() / "cfg" / "tikka.cfg";
  scale.setValue(std::string("2.0"));
  if (!std::filesystem::exists(file)) {
    state.SkipWithError("a stored change wrote no file");
    return;
  }
  // Two values in turn, so that every set is a real change.
  const std::string values[2] = {"1.0", "2.0"};
  std::size_t next = 0;
  for (auto _ : state) {
    scale.setValue(values[next]);
    next ^= 1;
  }
}
BENCHMARK(BM_StoredChange);

void BM_FloorAtomicWrite(benchmark::State& state) {
  testsupport::TempFolder folder;
  const std::string target = (folder.path() / "tikka.cfg").string();
  const std::string lines = testsupport::kDefaultSettingsFile;
  for (auto _ : state) {
    if (!bench::WriteAtomically(target, lines)) {
      state.SkipWithError("the plain write failed");
      break;
    }
  }
}
BENCHMARK(BM_FloorAtomicWrite);

}  // namespace
