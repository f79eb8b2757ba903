// The host's checks of a module file it is about to open: that it is a
// regular file, and its structure.
#include "module_file_check.h"

#include <cstdint>
#include <fstream>
#include <system_error>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "failure.h"
#include "hostrt/module_check.h"

using hostrt::detail::Fail;

namespace hostrt {
namespace {

// Gives the structure check one way to read bytes, a size and a bounded Read, over either a path's
// stream or an open descriptor. Both CheckModuleFile overloads take the file's size first, wrap
// the source in a reader and pass it to Checked, which runs the check for the platform's format.
// They return true for what they cannot examine, so true does not mean that the structure was
// checked. CheckModulePath looks at the file's type alone.
class ModuleFile final : public ModuleBytes {
 public:
  ModuleFile(const std::filesystem::path& path, std::uint64_t size)
      : in_(path, std::ios::binary), size_(size) {}
  bool IsOpen() const { return in_.is_open(); }
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, void* out, std::size_t size) const override {
    // Subtracting after the first test cannot wrap, as offset + size could: with size_ 100, offset
    // 90 and size 20, 20 > 10 refuses.
    if (offset > size_ || size > size_ - offset) return false;
    // A short read leaves the stream's fail bit set, and every later seek and read would fail with
    // it.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in_.gcount()) == size;
  }

 private:
  mutable std::ifstream in_;
  std::uint64_t size_;
};

#if !defined(_WIN32)
class ModuleDescriptor final : public ModuleBytes {
 public:
  // Borrows fd: it has to stay open while this reads, and closing it is left to the caller.
  ModuleDescriptor(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, void* out, std::size_t size) const override {
    if (offset > size_ || size > size_ - offset) return false;
    auto* into = static_cast<char*>(out);
    std::size_t got = 0;
    while (got < size) {
      // pread leaves the descriptor's own position alone and may return less than asked, hence the
      // loop.
      const ssize_t n = pread(fd_, into + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before size_, as when it shrank after fstat.
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};
#endif

#if defined(_WIN32)
constexpr ModuleFormat kNative = ModuleFormat::kPe;
#else
constexpr ModuleFormat kNative = ModuleFormat::kElf;
#endif

bool Checked(const ModuleBytes& bytes, std::string* why) {
  std::string what;
  if (CheckModuleStructure(kNative, bytes, &what)) return true;
  return Fail(why, "the file is cut short or malformed (" + std::to_string(bytes.Size()) + " bytes): " + what);
}

}  // namespace

bool CheckModulePath(const std::filesystem::path& file, std::string* line) {
  std::error_code failure;
  const std::filesystem::file_status status = std::filesystem::status(file, failure);
  if (std::filesystem::is_regular_file(status)) return true;
  std::string reason = "not a regular file";
  // Tested before failure, since a missing path can set the error code too.
  if (status.type() == std::filesystem::file_type::not_found) {
    reason = "no such file";
  } else if (failure) {
    reason = failure.message();
  }
  return Fail(line, detail::CannotLoad(file.u8string(), reason));
}

namespace detail {

bool CheckModuleFile(const std::filesystem::path& file, std::string* why) {
  // What cannot be read is left to the system, which names its own reason.
  std::error_code failure;
  if (!std::filesystem::is_regular_file(file, failure)) return true;
  const std::uintmax_t size = std::filesystem::file_size(file, failure);
  if (failure) return true;
  const ModuleFile bytes(file, size);
  if (!bytes.IsOpen()) return true;
  return Checked(bytes, why);
}

#if !defined(_WIN32)
bool CheckModuleFile(int fd, std::string* why) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return true;
  return Checked(ModuleDescriptor(fd, static_cast<std::uint64_t>(info.st_size)), why);
}
#endif

}  // namespace detail
}  // namespace hostrt
