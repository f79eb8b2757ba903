// --watch's notice on Linux: inotify on the modules' folders, read without
// blocking. Only a close after writing and a rename into place are asked
// for, so every file told of is one its writer is done with.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "folder_notice.h"

namespace hostapp {

struct FolderNotice::Impl {
  int descriptor = -1;
  std::vector<std::pair<int, std::filesystem::path>> folders;  // watch, folder
};

FolderNotice::FolderNotice() : impl_(std::make_unique<Impl>()) {}

FolderNotice::~FolderNotice() {
  if (impl_->descriptor >= 0) close(impl_->descriptor);
}

bool FolderNotice::Start(std::string* why) {
  impl_->descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl_->descriptor >= 0) return true;
  *why = std::strerror(errno);
  return false;
}

bool FolderNotice::Listen(const std::filesystem::path& folder, std::string* why) {
  const int watch = inotify_add_watch(impl_->descriptor, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  if (watch < 0) {
    *why = std::strerror(errno);
    return false;
  }
  impl_->folders.emplace_back(watch, folder);
  return true;
}

bool FolderNotice::Take(std::vector<std::filesystem::path>* files, bool* lost, std::string* why) {
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t got = read(impl_->descriptor, buffer, sizeof buffer);
    if (got < 0 && errno != EAGAIN && errno != EINTR) {
      *why = std::strerror(errno);
      return false;
    }
    if (got <= 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) *lost = true;
      if (event->len == 0 || (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) == 0) continue;
      for (const auto& [watch, folder] : impl_->folders) {
        if (watch == event->wd) files->push_back(folder / event->name);
      }
    }
  }
}

// The notice came at the close, or at a rename of a file already written.
bool FolderNotice::WriterDone(const std::filesystem::path& /*file*/) { return true; }

bool FolderNotice::SameFile(const std::filesystem::path& told, const std::filesystem::path& file) {
  return told.filename() == file.filename() && told.parent_path() == file.parent_path();
}

}  // namespace hostapp
