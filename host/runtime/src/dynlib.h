// Opening a module file and finding an exported name in it: dlopen here,
// LoadLibraryW on Windows. Kept apart so that no platform header leaks into
// the rest of the runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace hostrt::detail {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() { Close(); }
  DynamicLibrary(DynamicLibrary&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), fd_(std::exchange(other.fd_, -1)), path_(other.path_) {}
  DynamicLibrary& operator=(DynamicLibrary&&) = delete;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Checks the module file at `path` (module_file_check.h) and opens it.
  // The system's loader must map the file that was checked: on Linux the
  // file is opened once, the check reads that descriptor, and the loader
  // opens the same file through /proc/self/fd/N, so that a file renamed
  // over the path meanwhile (a build, a copy) is never the one mapped. On
  // Windows the path is the host's private copy, which nothing else writes.
  // Symbols are resolved at once and kept private to the module, as a DLL's.
  // False with the reason: the check's, or the system's.
  bool Open(const std::filesystem::path& path, std::string* error);
  // The address of an exported name (function or data), or null.
  void* Find(const char* name) const;
  // Runs the module's static destructors, unless something else still
  // holds it. True when the module has left the process (or none was
  // open), false when it stayed (another handle on it, a symbol the loader
  // pinned), as the loader finds it by its file's identity. The descriptor
  // of one that stayed is kept open for good: the loader matches modules by
  // name, and another module opened as /proc/self/fd/N would otherwise be
  // handed the one that stayed.
  bool Close();
  bool IsOpen() const { return handle_ != nullptr; }

 private:
  // The name the loader knows the module by.
  std::string LoaderName() const;

  void* handle_ = nullptr;
  int fd_ = -1;                // Linux: the file opened and checked
  std::filesystem::path path_;  // the path given: on Windows the private copy
};

// Windows locks a loaded DLL's file, so a build could not replace it: there
// the host opens a private copy, made in a folder of its own under `folder`
// (chosen on first use, which also clears the folders of hosts killed
// before their exit) and removed after the module has closed. Elsewhere
// the module's own path is opened, as copying on every load would slow each
// reload. `*opened` is the file to open; false with the reason when the copy
// cannot be made.
bool MakePrivateCopy(std::filesystem::path& folder, std::uint64_t serial, const std::filesystem::path& module,
                     std::filesystem::path* opened, std::string* error);
// Removes a private copy once its module has closed; nothing where the
// module's own path was opened.
void RemovePrivateCopy(const std::filesystem::path& opened);
// Removes the host's folder of private copies, and any copy left in it.
void RemovePrivateCopies(const std::filesystem::path& folder);

}  // namespace hostrt::detail
