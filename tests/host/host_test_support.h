// A host on a temporary data folder with the fixture plugin loaded, the
// set-up most of these tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hostrt/host.h"
#include "temp_folder.h"

namespace hosttest {

class HostWithFixture : public ::testing::Test {
 protected:
  explicit HostWithFixture(int fps = 60) : host_(hostrt::HostOptions{dir_.path() / "data", fps}) {}

  void SetUp() override {
    std::string error;
    plugin_ = host_.LoadPlugin(FIXTURE_GOOD, &error);
    ASSERT_NE(plugin_, nullptr) << error;
    mark_ = host_.ConsoleLines().Written();
  }

  // Console lines written since the last call (or since the fixture loaded).
  std::vector<std::string> NewLines() {
    std::vector<std::string> fresh = host_.ConsoleLines().Since(mark_);
    mark_ = host_.ConsoleLines().Written();
    return fresh;
  }

  testsupport::TempFolder dir_;
  hostrt::Host host_;
  hostrt::LoadedPlugin* plugin_ = nullptr;
  std::uint64_t mark_ = 0;
};

}  // namespace hosttest
