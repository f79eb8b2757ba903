// What tells one version of a file from the next, read without opening the
// file for anything but its attributes, so that it never stands in a
// build's way. The runtime takes one of a module as it loads it; --watch
// compares it with the file's stamp later on.
//
// Errors: a stamp that cannot be read is one with `present` false.
#pragma once

#include <cstdint>
#include <filesystem>

namespace hostcommon {

// A build writes a new file and renames it over the old one, which may keep
// the size and, on a coarse clock, the time: the identity (device and inode;
// volume and file index on Windows) is what tells such a file apart.
struct FileStamp {
  bool present = false;  // false: missing or unreadable, for now
  std::uintmax_t size = 0;
  std::int64_t modified = 0;  // in the file system's own ticks
  std::uint64_t volume = 0;
  std::uint64_t index = 0;

  bool operator==(const FileStamp& other) const {
    return present == other.present && size == other.size && modified == other.modified &&
           volume == other.volume && index == other.index;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

FileStamp ReadFileStamp(const std::filesystem::path& file);

}  // namespace hostcommon
