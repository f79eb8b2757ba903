#include "fuzz_support.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "temp_folder.h"

namespace fuzz {

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

const std::filesystem::path& ScratchFolder() {
  static const testsupport::TempFolder folder("tickwell-fuzz");
  static const bool made = std::filesystem::create_directories(folder.path() / "cfg");
  (void)made;
  return folder.path();
}

void PinModule(const char* path) {
  if (dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) == nullptr) Fail(std::string("cannot pin ") + path);
}

std::unique_ptr<hostrt::Host> StartHost(const char* modulePath, int fps) {
  std::string error;
  auto host = testsupport::StartHost(ScratchFolder(), modulePath, &error, 0, fps);
  Check(host != nullptr, "load failed: " + error);
  return host;
}

std::string Sanitised(const std::string& value) {
  std::string kept;
  for (const char c : value) {
    if (c != '"' && c != '\r' && c != '\n' && c != '\0' && c != '\x1a') kept.push_back(c);
  }
  return kept;
}

}  // namespace fuzz
