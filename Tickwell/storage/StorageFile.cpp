#include "storage/StorageFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace tickwell {
namespace {

constexpr std::string_view kDropped("\"\r\n\0\x1a", 5);


#if defined(_WIN32)
std::string WindowsErrorText(DWORD error) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length != 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
  LocalFree(buffer);
  // The system's texts end in CRLF, and the reason goes into one console line.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "system error " + std::to_string(error) : text;
}

bool IsReadOnly(const std::filesystem::path& target) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}
#else
// Read the bit, not the outcome of a write: root may write anything, and a
// rename would replace the file whatever its mode.
bool IsReadOnly(const std::filesystem::path& target) {
  std::error_code error;
  const auto status = std::filesystem::status(target, error);
  return !error && std::filesystem::is_regular_file(status) &&
         (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
}
#endif

// The reparse data of a symbolic link, as the system documents it: an
// 8-byte header (tag, length of the rest, reserved), the two names' byte
// offsets and lengths, the flags, then the names in UTF-16, each offset
// counted from the start of the names.
constexpr std::uint32_t kSymlinkTag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
constexpr std::uint32_t kSymlinkRelative = 1;      // SYMLINK_FLAG_RELATIVE
constexpr std::size_t kReparseHeader = 8;
constexpr std::size_t kSymlinkNames = 20;

std::uint32_t LittleEndian(const unsigned char* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// The name at the offset and length stored at `field`, if it lies whole
// within the names, which end at `end`.
std::optional<std::u16string> LinkName(const unsigned char* data, std::size_t end, std::size_t field) {
  const std::size_t offset = LittleEndian(data + field, 2);
  const std::size_t length = LittleEndian(data + field + 2, 2);
  if (length % 2 != 0 || kSymlinkNames + offset + length > end) return std::nullopt;
  std::u16string name(length / 2, u'\0');
  const unsigned char* unit = data + kSymlinkNames + offset;
  for (char16_t& c : name) {
    c = static_cast<char16_t>(LittleEndian(unit, 2));
    unit += 2;
  }
  return name;
}

// As the system gives up on a loop of links.
constexpr int kMaxLinkHops = 40;

#if defined(_WIN32)
// The C++ library here reads no Windows links, so the reparse point is read
// directly.
bool ReadLink(const std::filesystem::path& path, std::filesystem::path* target) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  unsigned char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  const BOOL ok =
      DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(file);
  if (!ok) return false;
  const std::optional<std::u16string> text =
      SymbolicLinkText(buffer, std::min<std::size_t>(got, sizeof buffer));
  if (!text) return false;
  *target = std::wstring(text->begin(), text->end());
  return true;
}
#else
bool ReadLink(const std::filesystem::path& path, std::filesystem::path* target) {
  std::error_code error;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return false;
  *target = std::filesystem::read_symlink(path, error);
  return !error;
}
#endif

// The file that a chain of links ends at, each link read relative to its
// own folder; a path that is no link is its own final file. Writing there
// keeps the player's links: settings kept in a synced folder stay linked.
ReplaceResult FinalFile(const std::filesystem::path& path, std::filesystem::path* final) {
  std::filesystem::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::filesystem::path next;
    if (!ReadLink(current, &next)) {
      *final = current;
      return {true, {}};
    }
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return {false, "its links form a loop"};
}

// The target takes the place of the temporary file in one step.
ReplaceResult MoveOver(const std::filesystem::path& temp, const std::filesystem::path& target) {
#if defined(_WIN32)
  if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    return {false, "cannot replace it: " + WindowsErrorText(GetLastError())};
  }
#else
  // Writing in place would keep the file's mode; the new file must not
  // loosen a cfg that the player made private.
  std::error_code ignored;
  const auto old = std::filesystem::status(target, ignored);
  if (std::filesystem::is_regular_file(old)) std::filesystem::permissions(temp, old.permissions(), ignored);
  std::error_code error;
  std::filesystem::rename(temp, target, error);
  if (error) return {false, "cannot replace it: " + error.message()};
#endif
  return {true, {}};
}

// Temporary names taken already (a dead process of the same id left one)
// are passed over; past this many something else is wrong.
constexpr int kNameAttempts = 100;

// Counts this module's writes, so that two hosts of one process (a test's)
// differ too. A reload starts it again, and a name still taken is passed over.
std::atomic<unsigned long> gWriteSerial{0};

#if defined(_WIN32)

unsigned long ThisProcess() { return GetCurrentProcessId(); }

// One the host may not open (another user's) counts as running.
bool ProcessGone(unsigned long id) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// Text mode, as the format has it on Windows: each LF a CRLF.
std::string WithPlatformLineEnds(std::string_view content) {
  std::string text;
  text.reserve(content.size() + content.size() / 16);
  for (const char c : content) {
    if (c == '\n') text.push_back('\r');
    text.push_back(c);
  }
  return text;
}

// The content into `temp`, made here and nowhere else: CREATE_NEW fails
// when the name is taken.
ReplaceResult WriteNewFile(const std::filesystem::path& temp, std::string_view content, bool* taken) {
  const HANDLE file =
      CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    if (error == ERROR_PATH_NOT_FOUND) return {false, "its folder does not exist"};
    return {false, "cannot create " + PathText(temp.filename()) + ": " + WindowsErrorText(error)};
  }
  const std::string text = WithPlatformLineEnds(content);
  std::string_view rest(text);
  DWORD error = 0;
  while (!rest.empty() && error == 0) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
    if (WriteFile(file, rest.data(), chunk, &put, nullptr) == 0 || put == 0) {
      error = GetLastError();
      break;
    }
    rest.remove_prefix(put);
  }
  if (CloseHandle(file) == 0 && error == 0) error = GetLastError();
  if (error != 0 || !rest.empty()) {
    return {false, "cannot write " + PathText(temp.filename()) + ": " + WindowsErrorText(error)};
  }
  return {true, {}};
}

#else

std::string ErrnoText(int error) { return std::generic_category().message(error); }

unsigned long ThisProcess() { return static_cast<unsigned long>(getpid()); }

bool ProcessGone(unsigned long id) {
  const auto process = static_cast<pid_t>(id);
  if (process <= 0 || static_cast<unsigned long>(process) != id) return true;
  return kill(process, 0) != 0 && errno == ESRCH;
}

// The content into `temp`, made here and nowhere else: O_EXCL fails when
// the name is taken. A full disk or a file size limit may fail any write,
// or only the close.
ReplaceResult WriteNewFile(const std::filesystem::path& temp, std::string_view content, bool* taken) {
  int fd = -1;
  do {
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    *taken = error == EEXIST;
    if (error == ENOENT) return {false, "its folder does not exist"};
    return {false, "cannot create " + PathText(temp.filename()) + ": " + ErrnoText(error)};
  }
  int error = 0;
  std::string_view rest = content;
  while (!rest.empty()) {
    const ssize_t put = write(fd, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = put < 0 ? errno : EIO;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return {false, "cannot write " + PathText(temp.filename()) + ": " + ErrnoText(error)};
  return {true, {}};
}

#endif

// The process id and serial of one of target's temporary names, if `name`
// is one: TARGET.PROCESS-SERIAL.tmp.
bool ParseTemporaryName(const std::string& name, const std::string& target, unsigned long* process) {
  const std::string suffix = ".tmp";
  if (name.size() <= target.size() + 1 + suffix.size() || name.compare(0, target.size(), target) != 0 ||
      name[target.size()] != '.' || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string middle = name.substr(target.size() + 1, name.size() - target.size() - 1 - suffix.size());
  const std::size_t dash = middle.find('-');
  const auto digits = [](const std::string& text) {
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (dash == std::string::npos || !digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1))) {
    return false;
  }
  *process = std::stoul(middle.substr(0, dash));
  return true;
}

// The temporary files beside `target`, with the process that made each.
std::vector<std::pair<std::filesystem::path, unsigned long>> TemporariesBeside(
    const std::filesystem::path& target) {
  std::vector<std::pair<std::filesystem::path, unsigned long>> found;
  const std::string targetName = PathText(target.filename());
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    unsigned long process = 0;
    if (ParseTemporaryName(PathText(entry->path().filename()), targetName, &process)) {
      found.emplace_back(entry->path(), process);
    }
  }
  return found;
}

}  // namespace

std::string SanitiseForLine(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    if (kDropped.find(c) == std::string_view::npos) kept.push_back(c);
  }
  return kept;
}

std::string FormatStorageLine(std::string_view name, std::string_view value, std::string_view description) {
  std::string line;
  line.reserve(name.size() + value.size() + description.size() + 7);
  line.append(name);
  line.append(" \"");
  line.append(SanitiseForLine(value));
  line.append("\" //");
  line.append(SanitiseForLine(description));
  line.push_back('\n');
  return line;
}

std::string PathText(const std::filesystem::path& path) {
#if defined(_WIN32)
  // Not u8string(): it throws on a name holding an unpaired surrogate, which
  // Windows allows, and this text is made inside the load hook and the
  // destructor. Without WC_ERR_INVALID_CHARS each bad unit becomes U+FFFD.
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int wideLength = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, text.data(), length, nullptr, nullptr);
  return text;
#else
  return path.native();
#endif
}

std::optional<std::u16string> SymbolicLinkText(const unsigned char* data, std::size_t size) {
  if (size < kReparseHeader || LittleEndian(data, 4) != kSymlinkTag) return std::nullopt;
  const std::size_t end = kReparseHeader + LittleEndian(data + 4, 2);
  if (end < kSymlinkNames || end > size) return std::nullopt;
  const std::optional<std::u16string> substitute = LinkName(data, end, 8);
  const std::optional<std::u16string> print = LinkName(data, end, 12);
  if (!substitute || !print) return std::nullopt;
  if (!print->empty()) return print;
  const bool relative = (LittleEndian(data + 16, 4) & kSymlinkRelative) != 0;
  if (!relative && substitute->rfind(u"\\??\\", 0) == 0) return substitute->substr(4);
  return substitute;
}

std::filesystem::path TemporaryPathFor(const std::filesystem::path& target, unsigned long process,
                                       unsigned long serial) {
  std::filesystem::path temp = target;
  temp += "." + std::to_string(process) + "-" + std::to_string(serial) + ".tmp";
  return temp;
}

std::vector<std::filesystem::path> TemporariesOf(const std::filesystem::path& target) {
  std::vector<std::filesystem::path> paths;
  for (auto& [path, process] : TemporariesBeside(target)) paths.push_back(std::move(path));
  return paths;
}

void RemoveLeftTemporaries(const std::filesystem::path& path) {
  std::filesystem::path target;
  if (!FinalFile(path, &target).ok) return;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& [temp, process] : TemporariesBeside(target)) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(temp, error);
    const bool old = !error && now - written > kTemporaryAge;
    if (old || ProcessGone(process)) std::filesystem::remove(temp, error);
  }
}

ReplaceResult ReplaceFileContents(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path target;
  ReplaceResult result = FinalFile(path, &target);
  if (!result.ok) return result;
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::status(target, error).type();
  if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found) {
    return {false, "it is not a regular file"};
  }
  if (IsReadOnly(target)) return {false, "the file is read-only"};
  RemoveLeftTemporaries(target);
  std::filesystem::path temp;
  bool taken = true;
  for (int attempt = 0; attempt < kNameAttempts && taken; ++attempt) {
    taken = false;
    temp = TemporaryPathFor(target, ThisProcess(), gWriteSerial++);
    result = WriteNewFile(temp, content, &taken);
  }
  if (result.ok) result = MoveOver(temp, target);
  // Only a file this write made: with `taken`, the name was another's.
  if (!result.ok && !taken) std::filesystem::remove(temp, error);
  return result;
}

}  // namespace tickwell
