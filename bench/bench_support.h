// What the benchmarks share: the module loaded into a host on a scratch
// folder (testsupport::ModuleHost) with a Dear ImGui context handed over.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "hostrt/host.h"
#include "module_host.h"

namespace bench {

// A bare Dear ImGui context of 1920 x 1080: the clock places itself against
// its display size; no frame of Dear ImGui's own is ever run.
class BareUiContext {
 public:
  BareUiContext();
  ~BareUiContext();
  BareUiContext(const BareUiContext&) = delete;
  BareUiContext& operator=(const BareUiContext&) = delete;

  void* get() const { return context_; }

 private:
  void* context_ = nullptr;
};

// A host on a scratch folder with the bare context handed to its plugins,
// the module loaded and past the storage's delayed load. Skips the benchmark
// (state.SkipWithError) if the load fails.
class LoadedHost {
 public:
  LoadedHost(benchmark::State& state, const char* modulePath);

  bool ok() const { return ok_; }
  hostrt::Host& host() { return loaded_.host(); }
  const std::filesystem::path& dataDir() const { return loaded_.dataDir(); }

 private:
  BareUiContext ui_;  // declared first: the host unloads the module while it still holds it
  testsupport::ModuleHost loaded_;
  bool ok_ = false;
};

// The least a crash-safe replace of `target` can do, in plain POSIX calls:
// `bytes` written to a temporary file beside it, renamed over it. False if a
// call failed.
bool WriteAtomically(const std::string& target, const std::string& bytes);

// The whole of `file` read with plain POSIX calls into `bytes`. False if a
// call failed.
bool ReadWhole(const std::string& file, std::string* bytes);

}  // namespace bench
