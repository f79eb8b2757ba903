/*
 * Gives the fuzz targets one scratch folder per process, which the hosts loaded here share, so a
 * file one input leaves there is still present for the next unless the target removes it.
 */
#include "fuzz_support.h"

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

std::unique_ptr<testsupport::ModuleHost> LoadInFreshHost(const char* modulePath, int fps) {
  auto loaded = std::make_unique<testsupport::ModuleHost>(ScratchFolder(), testsupport::Trace::kOff, fps);
  Check(loaded->Load(modulePath) != nullptr, "load failed: " + loaded->error());
  return loaded;
}

std::string Sanitised(const std::string& value) {
  std::string kept;
  for (const char c : value) {
    // Dropped bytes leave nothing in their place: a, double quote, b, LF, c comes back as abc.
    if (c != '"' && c != '\r' && c != '\n' && c != '\0' && c != '\x1a') kept.push_back(c);
  }
  return kept;
}

}  // namespace fuzz
