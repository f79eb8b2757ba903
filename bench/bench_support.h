// What the benchmarks share: a scratch data folder and a host with one module
// loaded and past the storage's delayed load.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "hostrt/host.h"
#include "temp_folder.h"

namespace bench {

// A host on a scratch folder with a Dear ImGui context of 1920 x 1080 handed
// to its plugins, the module loaded and enough frames run that the delayed
// load is done. Skips the benchmark (state.SkipWithError) if the load fails.
class LoadedHost {
 public:
  LoadedHost(benchmark::State& state, const char* modulePath);
  ~LoadedHost();
  LoadedHost(const LoadedHost&) = delete;
  LoadedHost& operator=(const LoadedHost&) = delete;

  bool ok() const { return ok_; }
  hostrt::Host& host() { return *host_; }
  const std::filesystem::path& dataDir() const { return folder_.path(); }

 private:
  testsupport::TempFolder folder_;
  std::unique_ptr<hostrt::Host> host_;
  void* uiContext_ = nullptr;
  bool ok_ = false;
};

}  // namespace bench
