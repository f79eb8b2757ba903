// --watch's notice on Windows: ReadDirectoryChangesW on each module's
// folder, always one request outstanding (overlapped), its result looked
// at between frames without waiting.
//
// Windows tells of each write, not of the close after the last, so a file
// told of is taken only once it opens with no sharing: that fails while
// any other handle has its data open, a linker's included. The open reads
// nothing and is closed at once, so it stands in a build's way for no
// longer than an attribute read does.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <system_error>

#include "folder_notice.h"
#include "hostcommon/common.h"

namespace hostapp {
namespace {

// A folder's changes between two frames fit many times over; more than
// that comes back as "lost", and every file is looked at.
constexpr DWORD kBufferSize = 16 * 1024;
constexpr DWORD kChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

std::string LastErrorText() { return std::system_category().message(static_cast<int>(GetLastError())); }

// Its request's OVERLAPPED and buffer belong to the system until the
// request ends, so a folder never moves.
struct Folder {
  std::filesystem::path path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  OVERLAPPED overlapped{};
  alignas(DWORD) std::byte buffer[kBufferSize];

  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (handle != INVALID_HANDLE_VALUE) {
      DWORD ignored = 0;
      // The request must have ended before its buffer goes.
      if (CancelIoEx(handle, &overlapped) || GetLastError() != ERROR_NOT_FOUND) {
        GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
      }
      CloseHandle(handle);
    }
    if (event != nullptr) CloseHandle(event);
  }

  bool Ask() {
    ResetEvent(event);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    return ReadDirectoryChangesW(handle, buffer, kBufferSize, FALSE, kChanges, nullptr, &overlapped,
                                 nullptr) != 0;
  }
};

bool Changed(DWORD action) {
  return action == FILE_ACTION_ADDED || action == FILE_ACTION_MODIFIED ||
         action == FILE_ACTION_RENAMED_NEW_NAME;
}

}  // namespace

struct FolderNotice::Impl {
  std::vector<std::unique_ptr<Folder>> folders;
};

FolderNotice::FolderNotice() : impl_(std::make_unique<Impl>()) {}
FolderNotice::~FolderNotice() = default;

bool FolderNotice::Start(std::string* /*why*/) { return true; }

// Sharing everything, so that the build renames and deletes in the folder
// freely.
bool FolderNotice::Listen(const std::filesystem::path& folder, std::string* why) {
  auto listened = std::make_unique<Folder>();
  listened->path = folder;
  listened->handle =
      CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (listened->handle == INVALID_HANDLE_VALUE) {
    *why = LastErrorText();
    return false;
  }
  listened->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (listened->event == nullptr || !listened->Ask()) {
    *why = LastErrorText();
    return false;
  }
  impl_->folders.push_back(std::move(listened));
  return true;
}

bool FolderNotice::Take(std::vector<std::filesystem::path>* files, bool* lost, std::string* why) {
  for (const std::unique_ptr<Folder>& folder : impl_->folders) {
    DWORD got = 0;
    if (WaitForSingleObject(folder->event, 0) != WAIT_OBJECT_0) continue;
    if (!GetOverlappedResult(folder->handle, &folder->overlapped, &got, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) continue;
      // Too much at once for the buffer.
      if (GetLastError() != ERROR_NOTIFY_ENUM_DIR) {
        *why = LastErrorText();
        return false;
      }
      *lost = true;
    } else if (got == 0) {
      *lost = true;
    }
    for (DWORD at = 0; got != 0 && at + sizeof(FILE_NOTIFY_INFORMATION) <= got;) {
      const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(folder->buffer + at);
      if (Changed(change->Action)) {
        files->push_back(folder->path /
                         std::wstring(change->FileName, change->FileNameLength / sizeof(WCHAR)));
      }
      if (change->NextEntryOffset == 0) break;
      at += change->NextEntryOffset;
    }
    if (!folder->Ask()) {
      *why = LastErrorText();
      return false;
    }
  }
  return true;
}

// A writer's handle, or anyone's with its data open, makes an open with no
// sharing fail; only that says the writer is not done. A file that is gone,
// or being deleted, leaves nothing to take, and one that cannot be read is
// left to the load, whose refusal says why.
bool FolderNotice::WriterDone(const std::filesystem::path& file) {
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return true;
  }
  const DWORD error = GetLastError();
  return error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION;
}

// Names as Windows matches them, in either case.
bool FolderNotice::SameFile(const std::filesystem::path& told, const std::filesystem::path& file) {
  return hostcommon::SameModuleName(told.filename().u8string(), file.filename().u8string()) &&
         told.parent_path() == file.parent_path();
}

}  // namespace hostapp
