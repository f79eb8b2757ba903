#include "history_file.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include "hostcommon/files.h"

namespace hostapp {
namespace {

// The first line of every file libedit writes, which its reader insists on.
constexpr std::string_view kCookie = "_HiStOrY_V2_\n";
// A rewrite renames a new file over the one locked; a waiter then locks
// the new one. Past this many rounds something else is wrong.
constexpr int kLockAttempts = 100;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The file at `path`, open with `flags` and locked with `lock`, once the
// file locked is still the one at the path: a rewrite renames a new file
// in, and a lock on the old one would guard nothing. -1 with the reason in
// *why (a file that is not regular is never locked or read).
int OpenLocked(const std::filesystem::path& path, int flags, int lock, struct stat* info, std::string* why) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    int fd = -1;
    do {
      fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      *why = hostcommon::ErrorText(errno);
      return -1;
    }
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
      *why = "not a regular file";
      close(fd);
      return -1;
    }
    int locked = -1;
    do {
      locked = flock(fd, lock);
    } while (locked != 0 && errno == EINTR);
    struct stat now {};
    if (locked == 0 && stat(path.c_str(), &now) == 0 && SameFile(now, *info) && fstat(fd, info) == 0) return fd;
    const int error = errno;
    close(fd);
    if (locked != 0) {
      *why = hostcommon::ErrorText(error);
      return -1;
    }
  }
  *why = "it is being replaced without end";
  return -1;
}

bool ReadAll(int fd, std::size_t size, std::string* bytes) {
  bytes->assign(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, bytes->data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// `entry` as libedit writes it into its file: one line, with blanks, line
// ends and other bytes escaped its way. Written by libedit itself, into
// memory.
bool Encode(const std::string& entry, std::string* line) {
  History* one = history_init();
  if (one == nullptr) return false;
  HistEvent event;
  history(one, &event, H_SETSIZE, 1);
  history(one, &event, H_ENTER, entry.c_str());
  const int fd = memfd_create("tickwell-history-entry", MFD_CLOEXEC);
  FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  bool encoded = false;
  if (out != nullptr) {
    encoded = history(one, &event, H_SAVE_FP, out) == 1 && std::fflush(out) == 0;
    struct stat info {};
    std::string bytes;
    encoded = encoded && fstat(fd, &info) == 0 && ReadAll(fd, static_cast<std::size_t>(info.st_size), &bytes) &&
              bytes.compare(0, kCookie.size(), kCookie) == 0;
    if (encoded) *line = bytes.substr(kCookie.size());
    std::fclose(out);
  } else if (fd >= 0) {
    close(fd);
  }
  history_end(one);
  return encoded;
}

}  // namespace

std::string HistoryFile::Off(const std::string& why) const { return "History is off for this run: " + why; }

bool HistoryFile::Load(History* past, std::string* line) {
  const std::string path = file_.string();
  // Looked at before it is opened: a named pipe would wait for a writer.
  struct stat info {};
  if (stat(file_.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    *line = Off("cannot read " + path + ": " + hostcommon::ErrorText(errno));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *line = Off(path + " is not a regular file");
    return false;
  }
  std::string why;
  const int fd = OpenLocked(file_, O_RDONLY, LOCK_SH, &info, &why);
  if (fd < 0) {
    *line = Off(why == "not a regular file" ? path + " is not a regular file" : "cannot read " + path + ": " + why);
    return false;
  }
  bool read = true;
  std::string start;
  if (info.st_size == 0) {
    // Nothing typed yet.
  } else if (!ReadAll(fd, std::min<std::size_t>(kCookie.size(), static_cast<std::size_t>(info.st_size)), &start) ||
             start != kCookie) {
    // Lines a person wrote, or another program's file: the first line typed
    // would have replaced them.
    *line = Off(path + " is not a libedit history file");
    read = false;
  } else {
    // libedit reads a file by its name: this one's, locked, by the name
    // the descriptor gives it.
    HistEvent event;
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    if (history(past, &event, H_LOAD, opened.c_str()) < 0) {
      *line = Off("cannot read " + path);
      read = false;
    }
  }
  close(fd);
  return read;
}

bool HistoryFile::Append(const std::string& entry, std::string* line) {
  const std::string path = file_.string();
  std::string bytes;
  if (!Encode(entry, &bytes)) {
    *line = Off("cannot write " + path + ": the line could not be put in libedit's form");
    return false;
  }
  struct stat info {};
  std::string why;
  const int fd = OpenLocked(file_, O_RDWR | O_APPEND | O_CREAT, LOCK_EX, &info, &why);
  if (fd < 0) {
    *line = Off(why == "not a regular file" ? path + " is not a regular file" : "cannot write " + path + ": " + why);
    return false;
  }
  const off_t before = info.st_size;
  if (before == 0) bytes.insert(0, kCookie);
  int error = 0;
  if (!hostcommon::WriteAll(fd, bytes, &error)) {
    // A full disk or a size limit cut the entry: what was written of it is
    // taken back, under the lock, so the file ends with whole entries.
    [[maybe_unused]] const int ignored = ftruncate(fd, before);
    close(fd);
    *line = Off("cannot write " + path + ": " + hostcommon::ErrorText(error));
    return false;
  }
  const bool trimmed = Trim(fd, line);
  if (close(fd) != 0 && trimmed) {
    *line = Off("cannot write " + path + ": " + hostcommon::ErrorText(errno));
    return false;
  }
  return trimmed;
}

// Past kEntries, the last kEntries go into a new file beside the one
// locked, renamed over it; the lock is held throughout.
bool HistoryFile::Trim(int fd, std::string* line) {
  const std::string path = file_.string();
  struct stat info {};
  std::string bytes;
  if (fstat(fd, &info) != 0 || !ReadAll(fd, static_cast<std::size_t>(info.st_size), &bytes)) {
    *line = Off("cannot read " + path + ": " + hostcommon::ErrorText(errno));
    return false;
  }
  // Each entry is one line after the first.
  std::vector<std::size_t> starts;
  for (std::size_t at = kCookie.size(); at < bytes.size();) {
    starts.push_back(at);
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (starts.size() <= kEntries) return true;
  const std::size_t keepFrom = starts[starts.size() - kEntries];
  const std::string kept = std::string(kCookie) + bytes.substr(keepFrom);
  // Through the links: the rename goes where the file is, and the links stay.
  const std::filesystem::path target = hostcommon::FinalPath(file_);
  hostcommon::OutputFile out;
  std::filesystem::path temp;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    temp = hostcommon::OwnTemporaryName(target, "tmp");
    if (out.Open(temp, hostcommon::OutputFile::Mode::kNew) || out.Error() != hostcommon::ErrorText(EEXIST)) break;
  }
  std::error_code failure;
  if (out.IsOpen() && out.Write(kept) && out.Close()) {
    std::filesystem::permissions(temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 failure);
    std::filesystem::rename(temp, target, failure);
    if (!failure) return true;
    *line = Off("cannot write " + path + ": " + failure.message());
  } else {
    *line = Off("cannot write " + path + ": " + out.Error());
  }
  std::filesystem::remove(temp, failure);
  return false;
}

}  // namespace hostapp

#endif
