// Opening a module file and finding an exported name in it: dlopen here,
// LoadLibraryW on Windows. Kept apart so that no platform header leaks into
// the rest of the runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace hostrt::detail {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() { Close(); }
  DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  DynamicLibrary& operator=(DynamicLibrary&&) = delete;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Symbols are resolved at once and kept private to the module, as a DLL's.
  bool Open(const std::filesystem::path& path, std::string* error);
  // The address of an exported name (function or data), or null.
  void* Find(const char* name) const;
  // Runs the module's static destructors, unless something else still holds it.
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // Whether a module opened from `path` is still in the process.
  static bool StillLoaded(const std::filesystem::path& path);

 private:
  void* handle_ = nullptr;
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
