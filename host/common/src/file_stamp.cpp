/*
 * Fills a FileStamp from the file system's record of a file, through a handle on Windows and stat
 * elsewhere. Either way present is set only after the attributes have been read, and a failure
 * returns the default stamp, so two failed reads compare equal.
 */
#include "hostcommon/file_stamp.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace hostcommon {

#ifdef _WIN32

// Attributes only, sharing everything: a build may delete, rename or write
// the file while it is open here.
FileStamp ReadFileStamp(const std::filesystem::path& file) {
  const HANDLE handle =
      CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = GetFileInformationByHandle(handle, &info) != 0;
  // Closed before the result is tested, so that a failed query does not leak the handle.
  CloseHandle(handle);
  if (!read) return {};
  FileStamp stamp;
  stamp.present = true;
  // The high half is widened before the shift, which a 32-bit value could not hold: high 1 and low
  // 5 give 4294967301.
  stamp.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return stamp;
}

#else

FileStamp ReadFileStamp(const std::filesystem::path& file) {
  struct stat info {};
  // stat follows links, so the stamp is that of the file a link ends at.
  if (stat(file.c_str(), &info) != 0) return {};
  FileStamp stamp;
  stamp.present = true;
  stamp.size = static_cast<std::uintmax_t>(info.st_size);
  constexpr std::int64_t kNanoseconds = 1000000000;
  stamp.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNanoseconds + info.st_mtim.tv_nsec;
  stamp.volume = static_cast<std::uint64_t>(info.st_dev);
  stamp.index = static_cast<std::uint64_t>(info.st_ino);
  return stamp;
}

#endif

}  // namespace hostcommon
