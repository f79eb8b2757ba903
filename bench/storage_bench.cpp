// One change of a stored setting, which rewrites tikka.cfg through the
// storage's crash-safe replace, beside the same six lines written to a
// temporary file and renamed over the target with plain POSIX calls.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_support.h"

namespace {

// The module's six defaults, as the storage writes them.
constexpr char kSixLines[] =
    "tkw_color \"#FFFF00\" //Color of text\n"
    "tkw_fb_alpha \"150.0\" //Fillbox alpha value\n"
    "tkw_format \"time_date\" //Clock time format\n"
    "tkw_location \"bottom_right\" //Clock location\n"
    "tkw_scale \"1.0\" //Clock scale value\n"
    "tkw_show \"1\" //Clock show\n";

void BM_StoredChange(benchmark::State& state) {
  bench::LoadedHost loaded(state, TICKWELL_MODULE_PATH);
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
  bench::ScratchFolder folder;
  const std::string target = (folder.path() / "tikka.cfg").string();
  const std::string temp = target + ".tmp";
  for (auto _ : state) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 ||
        ::write(fd, kSixLines, sizeof kSixLines - 1) != static_cast<ssize_t>(sizeof kSixLines - 1) ||
        ::close(fd) != 0 || std::rename(temp.c_str(), target.c_str()) != 0) {
      state.SkipWithError("the plain write failed");
      break;
    }
  }
}
BENCHMARK(BM_FloorAtomicWrite);

}  // namespace
