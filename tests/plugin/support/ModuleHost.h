// The built Tickwell module loaded into the real host runtime, with a
// temporary data folder and the host's trace kept for inspection.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "hostrt/host.h"
#include "temp_folder.h"

namespace testsupport {

// One setValue as the host traced it: the overload used and the texts.
struct CvarWrite {
  std::string name;
  std::string type;
  std::string oldValue;
  std::string value;
};

class ModuleHost {
 public:
  ModuleHost();
  ~ModuleHost();

  hostrt::Host& host() { return host_; }
  const std::filesystem::path& dataDir() const { return data_.path(); }

  // Loads the built module; fails the test (and returns nullptr) if refused.
  hostrt::LoadedPlugin* Load();
  void Unload();
  hostrt::LoadedPlugin* plugin() const { return plugin_; }

  // Frames until the storage's delayed load has run (0.1 s at 60 fps).
  void RunFrames(int count);

  // The trace lines since the last call.
  std::vector<std::string> TakeTrace();
  // The cvar writes among the trace lines since the last call.
  std::vector<CvarWrite> TakeCvarWrites();

 private:
  TempFolder data_;
  hostrt::Host host_;
  std::vector<std::string> trace_;
  hostrt::LoadedPlugin* plugin_ = nullptr;
};

}  // namespace testsupport
