// Opening a module file and finding an exported name in it: dlopen here,
// LoadLibraryW on Windows. Kept apart so that no platform header leaks into
// the rest of the runtime.
#pragma once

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

 private:
  void* handle_ = nullptr;
};

}  // namespace hostrt::detail
