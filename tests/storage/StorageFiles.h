// The storage tests' own file helpers: what this platform's disk makes of
// text, read-only files and symbolic links. Folders and bytes are the test
// support's (temp_folder.h, files.h).
#pragma once

#include <filesystem>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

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

// Whether path is itself a symbolic link (not what it points to).
inline bool IsLink(const std::filesystem::path& path) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::error_code ignored;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ignored));
#endif
}

// Makes link a symbolic link holding text (absolute or relative to link's
// folder). False where the system made none: Windows may refuse it without
// the right, and Wine may report success without making one.
inline bool MakeLink(const std::filesystem::path& link, const std::filesystem::path& text) {
#if defined(_WIN32)
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  std::filesystem::path native = text;
  CreateSymbolicLinkW(link.c_str(), native.make_preferred().c_str(), kUnprivileged);
#else
  std::error_code ignored;
  std::filesystem::create_symlink(text, link, ignored);
#endif
  return IsLink(link);
}
