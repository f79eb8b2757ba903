// A temporary data folder and the real module loaded into a real host on it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "hostrt/host.h"

namespace soak {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The six settings variables, in the file's order.
extern const char* const kSettingNames[6];

// A host on dataDir with the module loaded and, unless told otherwise, past
// the storage's delayed load (0.1 s, frame 6 at 60 frames per second).
// Returns nullptr and sets *error if the module would not load.
std::unique_ptr<hostrt::Host> StartHost(const std::filesystem::path& dataDir, std::string* error,
                                        bool pastLoad = true);

std::string ReadBytes(const std::filesystem::path& file);

// A count from the environment, or the fallback when unset or not a number.
long EnvCount(const char* name, long fallback);

}  // namespace soak
