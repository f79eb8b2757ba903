// The storage tests' file helpers: the shared temporary folder and bytes,
// and what this platform's disk makes of text.
#pragma once

#include <filesystem>
#include <string>

#include "files.h"
#include "temp_folder.h"

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

// What a text-mode write of text leaves on this platform's disk.
inline std::string OnDisk(std::string text) {
#if defined(_WIN32)
  std::string out;
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
#else
  return text;
#endif
}

inline void MakeReadOnly(const std::filesystem::path& file) {
  std::filesystem::permissions(file,
                               std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                   std::filesystem::perms::others_read,
                               std::filesystem::perm_options::replace);
}

inline void MakeWritable(const std::filesystem::path& file) {
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}
