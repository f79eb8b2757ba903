// The host's checks of a module file it is about to open: that it is a
// regular file, and its structure.
#include "module_file_check.h"

#include <cstdint>
#include <fstream>
#include <system_error>

#include "failure.h"
#include "hostrt/module_check.h"

using hostrt::detail::Fail;

namespace hostrt {
namespace {

class ModuleFile final : public ModuleBytes {
 public:
  ModuleFile(const std::filesystem::path& path, std::uint64_t size)
      : in_(path, std::ios::binary), size_(size) {}
  bool IsOpen() const { return in_.is_open(); }
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, void* out, std::size_t size) const override {
    if (offset > size_ || size > size_ - offset) return false;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in_.gcount()) == size;
  }

 private:
  mutable std::ifstream in_;
  std::uint64_t size_;
};

}  // namespace

bool CheckModulePath(const std::filesystem::path& file, std::string* line) {
  std::error_code failure;
  const std::filesystem::file_status status = std::filesystem::status(file, failure);
  if (std::filesystem::is_regular_file(status)) return true;
  std::string reason = "not a regular file";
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
#if defined(_WIN32)
  constexpr ModuleFormat kNative = ModuleFormat::kPe;
#else
  constexpr ModuleFormat kNative = ModuleFormat::kElf;
#endif
  std::string what;
  if (CheckModuleStructure(kNative, bytes, &what)) return true;
  return Fail(why, "the file is cut short or malformed (" + std::to_string(size) + " bytes): " + what);
}

}  // namespace detail
}  // namespace hostrt
