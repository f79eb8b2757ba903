// Shared helpers of the Windows tests: where the built modules are, and
// real temporary folders (possibly with names outside the ANSI code page).
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "temp_folder.h"

namespace wintest {

using testsupport::ReadBytes;
using testsupport::TempFolder;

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

}  // namespace wintest
