#include "soak_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace soak {

const char* const kSettingNames[6] = {"tkw_color",    "tkw_fb_alpha", "tkw_format",
                                      "tkw_location", "tkw_scale",    "tkw_show"};

TempFolder::TempFolder() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  do {
    path_ = base / ("tickwell-soak-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  } while (!std::filesystem::create_directory(path_));
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  for (const auto& item : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    std::filesystem::permissions(item.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::unique_ptr<hostrt::Host> StartHost(const std::filesystem::path& dataDir, std::string* error,
                                        bool pastLoad) {
  auto host = std::make_unique<hostrt::Host>(hostrt::HostOptions{dataDir, 60});
  if (host->LoadPlugin(TICKWELL_MODULE_PATH, error) == nullptr) return nullptr;
  if (pastLoad) {
    for (int i = 0; i < 8; ++i) host->RunFrame();
  }
  return host;
}

std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long EnvCount(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return (*end == '\0' && value > 0) ? value : fallback;
}

}  // namespace soak
