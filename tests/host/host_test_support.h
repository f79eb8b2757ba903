// A host on a temporary data folder with the fixture plugin loaded, the
// set-up most of these tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "hostrt/host.h"

namespace hosttest {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("tickwell-host-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class HostWithFixture : public ::testing::Test {
 protected:
  explicit HostWithFixture(int fps = 60) : host_(hostrt::HostOptions{dir_.path() / "data", fps}) {}

  void SetUp() override {
    std::string error;
    plugin_ = host_.LoadPlugin(FIXTURE_GOOD, &error);
    ASSERT_NE(plugin_, nullptr) << error;
    mark_ = host_.ConsoleLines().size();
  }

  // Console lines written since the last call (or since the fixture loaded).
  std::vector<std::string> NewLines() {
    const auto& lines = host_.ConsoleLines();
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(mark_), lines.end());
    mark_ = lines.size();
    return fresh;
  }

  TempDir dir_;
  hostrt::Host host_;
  hostrt::LoadedPlugin* plugin_ = nullptr;
  std::size_t mark_ = 0;
};

}  // namespace hosttest
