#include "dynlib.h"

#include <atomic>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "module_file_check.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace hostrt::detail {

#if defined(_WIN32)

namespace {
// The system's text for the last error. Some texts name the file as the
// insert %1 ("Bad EXE format for %1."), which is filled with the file's name:
// the line around it gives the module's path.
std::string LastErrorText(const std::filesystem::path& file) {
  const DWORD code = GetLastError();
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  const std::wstring name = file.filename().wstring();
  for (std::size_t at = wide.find(L"%1"); at != std::wstring::npos; at = wide.find(L"%1", at + name.size())) {
    wide.replace(at, 2, name);
  }
  std::string text = std::filesystem::path(wide).u8string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}
}  // namespace

bool DynamicLibrary::Open(const std::filesystem::path& path, std::string* error) {
  Close();
  // The file opened must be whole: the system maps a piece that lies past
  // its end, and the first touch of it is fatal.
  if (!CheckModuleFile(path, error)) return false;
  // The native form of a path is wide here, so names outside the code page
  // still open.
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) {
    if (error != nullptr) *error = LastErrorText(path);
    return false;
  }
  handle_ = reinterpret_cast<void*>(module);
  path_ = path;
  return true;
}

void* DynamicLibrary::Find(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

// The private copy's path is this load's alone: a module of that path
// still in the process is this one.
bool DynamicLibrary::Close() {
  if (handle_ == nullptr) return true;
  FreeLibrary(reinterpret_cast<HMODULE>(handle_));
  handle_ = nullptr;
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path_.c_str(), &module) == 0 ||
         module == nullptr;
}

namespace {

constexpr std::string_view kCopiesPrefix = "tickwell-host-";

// The process that made a folder "tickwell-host-PID-N", or 0 for a folder
// of another name.
DWORD FolderProcess(const std::string& name) {
  if (name.compare(0, kCopiesPrefix.size(), kCopiesPrefix) != 0) return 0;
  const std::string rest = name.substr(kCopiesPrefix.size());
  const std::size_t dash = rest.find('-');
  const auto digits = [](const std::string& text) {
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (dash == std::string::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return 0;
  const unsigned long long pid = std::stoull(rest.substr(0, dash));
  return pid <= MAXDWORD ? static_cast<DWORD>(pid) : 0;
}

// Whether the process is gone. One the host may not open (another user's)
// counts as running.
bool ProcessGone(DWORD pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// A host killed before its exit leaves its folder behind, with the copies
// in it: each host's first copy clears those of processes that are gone.
void RemoveCopiesLeftBehind(const std::filesystem::path& temp) {
  std::vector<std::filesystem::path> left;
  std::error_code failure;
  for (std::filesystem::directory_iterator entry(temp, failure), end; !failure && entry != end;
       entry.increment(failure)) {
    const DWORD pid = FolderProcess(entry->path().filename().u8string());
    std::error_code notFolder;
    if (pid != 0 && entry->is_directory(notFolder) && ProcessGone(pid)) left.push_back(entry->path());
  }
  std::error_code ignored;  // a copy still open elsewhere waits for a later start
  for (const std::filesystem::path& folder : left) std::filesystem::remove_all(folder, ignored);
}

}  // namespace

bool MakePrivateCopy(std::filesystem::path& folder, std::uint64_t serial, const std::filesystem::path& module,
                     std::filesystem::path* opened, std::string* error) {
  // Hosts of one process (tests run several) each get a folder of their own.
  static std::atomic<unsigned> hostSerial{0};
  std::error_code failure;
  if (folder.empty()) {
    const std::filesystem::path temp = std::filesystem::temp_directory_path(failure);
    if (failure) {
      *error = "no folder for its private copy: " + failure.message();
      return false;
    }
    RemoveCopiesLeftBehind(temp);
    folder = temp / (std::string(kCopiesPrefix) + std::to_string(GetCurrentProcessId()) + "-" +
                     std::to_string(hostSerial++));
  }
  // Each load a folder of its own, so the copy keeps the module's file name.
  const std::filesystem::path copyFolder = folder / std::to_string(serial);
  std::filesystem::create_directories(copyFolder, failure);
  const std::filesystem::path copy = copyFolder / module.filename();
  if (!failure) {
    std::filesystem::copy_file(module, copy, std::filesystem::copy_options::overwrite_existing, failure);
  }
  if (failure) {
    *error = "cannot make its private copy: " + failure.message();
    std::filesystem::remove_all(copyFolder, failure);
    return false;
  }
  *opened = copy;
  return true;
}

void RemovePrivateCopy(const std::filesystem::path& opened) {
  if (opened.empty()) return;
  std::error_code ignored;  // a copy still in use goes with the folder at exit
  std::filesystem::remove(opened, ignored);
  std::filesystem::remove(opened.parent_path(), ignored);
}

void RemovePrivateCopies(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

#else

std::string DynamicLibrary::LoaderName() const {
  return fd_ >= 0 ? "/proc/self/fd/" + std::to_string(fd_) : path_.native();
}

bool DynamicLibrary::Open(const std::filesystem::path& path, std::string* error) {
  Close();
  path_ = path;
  int fd = -1;
  do {
    // Without waiting: a named pipe put at the path meanwhile would block.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  std::string reason;
  struct stat info {};
  if (fd < 0) {
    reason = std::system_category().message(errno);
  } else if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    reason = "not a regular file";
  } else if (CheckModuleFile(fd, &reason)) {
    fd_ = fd;
    // Where /proc is not mounted (a bare chroot) the loader can only be
    // given the path, and a rename in between is not caught.
    if (access(LoaderName().c_str(), F_OK) != 0) fd_ = -1;
    const std::string name = LoaderName();
    handle_ = dlopen(name.c_str(), RTLD_LOCAL | RTLD_NOW);
    if (handle_ != nullptr) return true;
    const char* text = dlerror();
    reason = text != nullptr ? text : "dlopen failed";
    // The text starts with the file it failed on. The line around it names
    // the module already; a dependency's name stays.
    const std::string self = name + ": ";
    if (reason.compare(0, self.size(), self) == 0) reason.erase(0, self.size());
    fd_ = -1;
  }
  if (fd >= 0) close(fd);
  if (error != nullptr) *error = std::move(reason);
  return false;
}

void* DynamicLibrary::Find(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

// Asked by the name the module was opened under while its descriptor is
// still open: the loader finds a module that stayed by that name, or by
// the file's device and inode, whatever has been put at the path since.
bool DynamicLibrary::Close() {
  if (handle_ == nullptr) return true;
  dlclose(handle_);
  handle_ = nullptr;
  void* again = dlopen(LoaderName().c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (again != nullptr) {
    dlclose(again);  // NOLOAD still took a reference
    fd_ = -1;        // kept open for good: its name stays the module's
    return false;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return true;
}

bool MakePrivateCopy(std::filesystem::path& /*folder*/, std::uint64_t /*serial*/,
                     const std::filesystem::path& module, std::filesystem::path* opened,
                     std::string* /*error*/) {
  // dlopen looks a name without a slash ("Tickwell.so") up on the library
  // path, not in the working folder the user named it in.
  std::error_code failure;
  *opened = std::filesystem::absolute(module, failure);
  if (failure) *opened = module;
  return true;
}

void RemovePrivateCopy(const std::filesystem::path& /*opened*/) {}
void RemovePrivateCopies(const std::filesystem::path& /*folder*/) {}

#endif

}  // namespace hostrt::detail
