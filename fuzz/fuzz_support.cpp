#include "fuzz_support.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz {

const char* const kSettingNames[6] = {"tkw_color",    "tkw_fb_alpha", "tkw_format",
                                      "tkw_location", "tkw_scale",    "tkw_show"};

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

namespace {

struct Folder {
  std::filesystem::path path;
  Folder() {
    path = std::filesystem::temp_directory_path() / ("tickwell-fuzz-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path / "cfg");
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& ScratchFolder() {
  static Folder folder;
  return folder.path;
}

void PinModule(const char* path) {
  if (dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) == nullptr) Fail(std::string("cannot pin ") + path);
}

std::unique_ptr<hostrt::Host> StartHost(const char* modulePath, int fps) {
  auto host = std::make_unique<hostrt::Host>(hostrt::HostOptions{ScratchFolder(), fps});
  std::string error;
  Check(host->LoadPlugin(modulePath, &error) != nullptr, "load failed: " + error);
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
