#include "dynlib.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostrt::detail {

#if defined(_WIN32)

namespace {
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char* buffer = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = n != 0 && buffer != nullptr ? std::string(buffer, n) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}
}  // namespace

bool DynamicLibrary::Open(const std::filesystem::path& path, std::string* error) {
  Close();
  // The native form of a path is wide here, so names outside the code page
  // still open.
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    if (error != nullptr) *error = LastErrorText();
    return false;
  }
  handle_ = reinterpret_cast<void*>(module);
  return true;
}

void* DynamicLibrary::Find(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

void DynamicLibrary::Close() {
  if (handle_ == nullptr) return;
  FreeLibrary(reinterpret_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

#else

bool DynamicLibrary::Open(const std::filesystem::path& path, std::string* error) {
  Close();
  handle_ = dlopen(path.c_str(), RTLD_LOCAL | RTLD_NOW);
  if (handle_ == nullptr) {
    const char* text = dlerror();
    if (error != nullptr) *error = text != nullptr ? text : "dlopen failed";
    return false;
  }
  return true;
}

void* DynamicLibrary::Find(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

void DynamicLibrary::Close() {
  if (handle_ == nullptr) return;
  dlclose(handle_);
  handle_ = nullptr;
}

#endif

}  // namespace hostrt::detail
