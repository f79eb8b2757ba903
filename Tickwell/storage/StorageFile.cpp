#include "storage/StorageFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>
#endif

namespace tickwell {
namespace {

constexpr std::string_view kDropped("\"\r\n\0\x1a", 5);

std::string ErrnoText(int error) { return std::generic_category().message(error); }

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

ReplaceResult WriteTemp(const std::filesystem::path& temp, std::string_view content) {
  errno = 0;
  // Text mode on purpose: the platform's line ends are part of the format.
  std::ofstream out(temp, std::ios::out | std::ios::trunc);
  if (!out.is_open()) {
    const int error = errno;
    std::error_code ignored;
    if (!std::filesystem::is_directory(temp.parent_path(), ignored))
      return {false, "its folder does not exist"};
    return {false, "cannot create " + PathText(temp.filename()) + ": " + ErrnoText(error != 0 ? error : EIO)};
  }
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (out.fail()) {
    const int error = errno;
    return {false, "cannot write " + PathText(temp.filename()) + ": " + ErrnoText(error != 0 ? error : EIO)};
  }
  return {true, {}};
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

std::filesystem::path TempPathFor(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp += ".tmp";
  return temp;
}

ReplaceResult ReplaceFileContents(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path target;
  ReplaceResult result = FinalFile(path, &target);
  if (!result.ok) return result;
  if (IsReadOnly(target)) return {false, "the file is read-only"};
  const std::filesystem::path temp = TempPathFor(target);
  result = WriteTemp(temp, content);
  if (result.ok) result = MoveOver(temp, target);
  if (!result.ok) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  }
  return result;
}

}  // namespace tickwell
