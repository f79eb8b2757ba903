#include "hostcommon/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace hostcommon {
namespace {

// What goes to the system in one write: a trace line or a picture is far
// smaller, and a full buffer of the trace goes out at once.
constexpr std::size_t kBufferSize = 64 * 1024;
// As the system gives up on a loop of links.
constexpr int kMaxLinkHops = 40;
// Temporary names taken by others (a dead process of the same id) are
// skipped; past this many, something else is wrong.
constexpr int kNameAttempts = 100;

#ifdef _WIN32

std::string LastErrorText() { return std::system_category().message(static_cast<int>(GetLastError())); }

// A name no file can have here (a control character in it) names no file,
// as it may on other systems.
bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

int OpenFlags(OutputFile::Mode mode) {
  switch (mode) {
    case OutputFile::Mode::kTruncate:
      return _O_WRONLY | _O_BINARY | _O_CREAT | _O_TRUNC;
    case OutputFile::Mode::kAppend:
      return _O_WRONLY | _O_BINARY | _O_CREAT | _O_APPEND;
    case OutputFile::Mode::kNew:
      return _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL;
    case OutputFile::Mode::kInPlace:
      return _O_WRONLY | _O_BINARY;
  }
  return _O_WRONLY | _O_BINARY;
}

int OpenFile(const std::filesystem::path& path, OutputFile::Mode mode) {
  return _wopen(path.c_str(), OpenFlags(mode), _S_IREAD | _S_IWRITE);
}

bool WriteAllTo(int fd, std::string_view bytes, int* error) {
  while (!bytes.empty()) {
    const unsigned int chunk = static_cast<unsigned int>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int put = _write(fd, bytes.data(), chunk);
    if (put <= 0) {
      *error = put < 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

int CloseFile(int fd) { return _close(fd); }

unsigned long ProcessId() { return GetCurrentProcessId(); }

#else

int OpenFlags(OutputFile::Mode mode) {
  // Without waiting: a named pipe with no reader fails at once (ENXIO)
  // instead of holding the host until one comes. Never a controlling
  // terminal.
  const int always = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case OutputFile::Mode::kTruncate:
      return always | O_CREAT | O_TRUNC;
    case OutputFile::Mode::kAppend:
      return always | O_CREAT | O_APPEND;
    case OutputFile::Mode::kNew:
      return always | O_CREAT | O_EXCL;
    case OutputFile::Mode::kInPlace:
      return always;
  }
  return always;
}

int OpenFile(const std::filesystem::path& path, OutputFile::Mode mode) {
  int fd = -1;
  do {
    fd = open(path.c_str(), OpenFlags(mode), 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // Writes wait for a slow reader, as they would have without the flag.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// SIGPIPE held back while it lives: a write to a pipe whose reader has gone
// then fails with EPIPE, and the signal it raised is taken away unseen,
// rather than ending the process with the write half done and unreported.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!pendingBefore_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t before_{};
  bool pendingBefore_ = false;
};

bool WriteAllTo(int fd, std::string_view bytes, int* error) {
  const PipeSignalHeld held;
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      *error = put < 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

int CloseFile(int fd) {
  // Linux closes the descriptor even when close reports EINTR: never again.
  return close(fd);
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

#endif

}  // namespace

std::string ErrorText(int error) { return std::generic_category().message(error); }

bool WriteAll(int fd, std::string_view bytes, int* error) { return WriteAllTo(fd, bytes, error); }

#ifdef _WIN32

ReadResult ReadRegularFile(const std::filesystem::path& file, std::size_t limit, std::string* bytes,
                           std::string* why) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (IsMissing(GetLastError())) return ReadResult::kMissing;
    *why = LastErrorText();
    return ReadResult::kFailed;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ReadResult::kNotRegular;
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (IsMissing(GetLastError())) return ReadResult::kMissing;
    *why = LastErrorText();
    return ReadResult::kFailed;
  }
  ReadResult result = ReadResult::kRead;
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    result = ReadResult::kNotRegular;
  } else if (GetFileSizeEx(handle, &size) == 0) {
    *why = LastErrorText();
    result = ReadResult::kFailed;
  } else if (static_cast<unsigned long long>(size.QuadPart) > limit) {
    result = ReadResult::kTooLarge;
  } else {
    bytes->clear();
    char buffer[kBufferSize];
    for (;;) {
      DWORD got = 0;
      const DWORD wanted = static_cast<DWORD>(std::min(sizeof buffer, limit + 1 - bytes->size()));
      if (ReadFile(handle, buffer, wanted, &got, nullptr) == 0) {
        *why = LastErrorText();
        result = ReadResult::kFailed;
        break;
      }
      if (got == 0) break;
      bytes->append(buffer, got);
      if (bytes->size() > limit) {
        result = ReadResult::kTooLarge;
        break;
      }
    }
  }
  CloseHandle(handle);
  return result;
}

std::filesystem::path FinalPath(const std::filesystem::path& path) { return path; }

#else

ReadResult ReadRegularFile(const std::filesystem::path& file, std::size_t limit, std::string* bytes,
                           std::string* why) {
  const auto missingOr = [why](int error) {
    if (error == ENOENT || error == ENOTDIR) return ReadResult::kMissing;
    *why = ErrorText(error);
    return ReadResult::kFailed;
  };
  // Looked at before it is opened: opening a device may act on it.
  struct stat info {};
  if (stat(file.c_str(), &info) != 0) return missingOr(errno);
  if (!S_ISREG(info.st_mode)) return ReadResult::kNotRegular;
  int fd = -1;
  do {
    fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return missingOr(errno);
  ReadResult result = ReadResult::kRead;
  // What was opened may have been put there since the look.
  if (fstat(fd, &info) != 0) {
    *why = ErrorText(errno);
    result = ReadResult::kFailed;
  } else if (!S_ISREG(info.st_mode)) {
    result = ReadResult::kNotRegular;
  } else if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    result = ReadResult::kTooLarge;
  } else {
    bytes->clear();
    bytes->reserve(static_cast<std::size_t>(info.st_size));
    char buffer[kBufferSize];
    for (;;) {
      // One byte past the limit tells a file that grew past it.
      const ssize_t got = read(fd, buffer, std::min(sizeof buffer, limit + 1 - bytes->size()));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *why = ErrorText(errno);
        result = ReadResult::kFailed;
        break;
      }
      if (got == 0) break;
      bytes->append(buffer, static_cast<std::size_t>(got));
      if (bytes->size() > limit) {
        result = ReadResult::kTooLarge;
        break;
      }
    }
  }
  close(fd);
  return result;
}

std::filesystem::path FinalPath(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) return current;
    const std::filesystem::path next = std::filesystem::read_symlink(current, error);
    if (error) return current;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;
}

#endif

std::filesystem::path OwnTemporaryName(const std::filesystem::path& target, std::string_view suffix) {
  static std::atomic<unsigned long> serial{0};
  std::filesystem::path name = target;
  name += "." + std::to_string(ProcessId()) + "-" + std::to_string(serial++) + "." + std::string(suffix);
  return name;
}

OutputFile::~OutputFile() {
  if (fd_ < 0) return;
  Flush();
  CloseFile(fd_);
}

bool OutputFile::Fail(int error) {
  if (error_.empty()) error_ = ErrorText(error);
  buffer_.clear();
  return false;
}

bool OutputFile::Open(const std::filesystem::path& path, Mode mode) {
  Abandon();
  error_.clear();
  fd_ = OpenFile(path, mode);
  if (fd_ >= 0) return true;
  const int error = errno;
#ifndef _WIN32
  struct stat info {};
  if (error == ENXIO && stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
    error_ = "a named pipe with no reader";
    return false;
  }
#endif
  return Fail(error);
}

bool OutputFile::Write(std::string_view bytes) {
  if (fd_ < 0 || !error_.empty()) return false;
  buffer_.append(bytes);
  return buffer_.size() < kBufferSize || Flush();
}

bool OutputFile::Flush() {
  if (fd_ < 0 || !error_.empty()) return false;
  int error = 0;
  const bool written = WriteAllTo(fd_, buffer_, &error);
  buffer_.clear();
  return written || Fail(error);
}

bool OutputFile::Close() {
  if (fd_ < 0) return error_.empty();
  const bool flushed = Flush();
  const int closed = CloseFile(fd_);
  const int error = errno;
  fd_ = -1;
  if (!flushed) return false;
  return closed == 0 || Fail(error);
}

void OutputFile::Abandon() {
  if (fd_ >= 0) CloseFile(fd_);
  fd_ = -1;
  buffer_.clear();
}

namespace {

// The bytes into a new file of this write's own beside `target`, renamed
// over it; the new file is removed again on any failure.
bool ReplaceWhole(const std::filesystem::path& target, std::string_view bytes, std::string* why) {
  OutputFile out;
  std::filesystem::path temp;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temp = OwnTemporaryName(target, "partial");
    if (out.Open(temp, OutputFile::Mode::kNew) || out.Error() != ErrorText(EEXIST)) break;
  }
  if (!out.IsOpen()) {
    *why = out.Error();
    return false;
  }
  std::error_code error;
  if (!out.Write(bytes) || !out.Close()) {
    *why = out.Error();
  } else {
    // The file it replaces keeps its mode: a picture made private stays so.
    const std::filesystem::file_status old = std::filesystem::status(target, error);
    if (std::filesystem::is_regular_file(old)) std::filesystem::permissions(temp, old.permissions(), error);
    std::filesystem::rename(temp, target, error);
    if (!error) return true;
    *why = error.message();
  }
  std::filesystem::remove(temp, error);
  return false;
}

}  // namespace

bool WriteWholeFile(const std::filesystem::path& path, std::string_view bytes, std::string* why) {
  const std::filesystem::path target = FinalPath(path);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(target, error);
  const std::filesystem::file_type type = status.type();
  if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular) {
    return ReplaceWhole(target, bytes, why);
  }
  if (error) {
    *why = error.message();
    return false;
  }
  // A device or a named pipe takes the bytes as they come, and stays.
  OutputFile out;
  if (out.Open(target, OutputFile::Mode::kInPlace) && out.Write(bytes) && out.Close()) return true;
  *why = out.Error();
  return false;
}

}  // namespace hostcommon
