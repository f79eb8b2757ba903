// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when it goes out of scope.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class TempFolder {
 public:
  // The folder's name is `utf8Stem`, a dash and a random number; the stem may
  // hold characters outside the system's code page.
  explicit TempFolder(const std::string& utf8Stem = "tickwell-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
