// A real host with a temporary data folder, for the storage tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "StorageFiles.h"
#include "hostrt/host.h"
#include "module_host.h"

// Gives each test a fresh folder and static helpers for running frames and reading the console. It
// starts no host itself: the helpers work on the one passed in.
class HostedTest : public ::testing::Test {
 protected:
  static constexpr int kPastDelayedLoad = testsupport::kFramesPastDelayedLoad;

  static void RunFrames(hostrt::Host& host, int count) {
    for (int i = 0; i < count; ++i) host.RunFrame();
  }

  static std::size_t CountStartingWith(const hostrt::Host& host, const std::string& prefix) {
    const auto& lines = host.ConsoleLines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
  }

  static std::string ConsoleText(const hostrt::Host& host) {
    std::string text;
    for (const auto& line : host.ConsoleLines()) text += line + "\n";
    return text;
  }

  TempFolder folder;
  // Must stay declared after folder, whose path it reads, since members are initialised in
  // declaration order. Nothing here creates the directory.
  std::filesystem::path cfgFolder = folder.path() / "cfg";
};
