// Shared helpers of the Windows tests: where the built modules are, and
// real temporary folders (possibly with names outside the ANSI code page).
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace wintest {

// The folder of the running test program: the build puts every program and
// module in one folder, as an installed host has its plugins beside it.
inline std::filesystem::path ProgramFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer).parent_path();
}

inline std::filesystem::path ModulePath() { return ProgramFolder() / TICKWELL_MODULE_FILE; }

// A fresh folder under the system's temporary folder, whose last part starts
// with the given UTF-8 text; removed with its contents when the test ends.
class TempFolder {
 public:
  explicit TempFolder(const std::string& utf8Stem) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const auto base = std::filesystem::temp_directory_path();
    do {
      path_ = base / std::filesystem::u8path(utf8Stem + "-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The file's bytes exactly as stored, line ends included.
inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace wintest
