// The part of --watch that differs between systems: being told that a file
// in a module's folder changed, and knowing when its writer is done with
// it. The watch's own logic (module_watch.cpp) is the same everywhere and
// sees the system only through this.
//
// On Linux inotify tells of a file closed after writing or renamed into
// place, so a file it names is done with (folder_notice_linux.cpp). On
// Windows ReadDirectoryChangesW tells of every write and rename but not of
// the close, so a file is done with once it can be opened with no sharing:
// no writer has it open any more (folder_notice_windows.cpp).
//
// Nothing here blocks or runs a thread: the watch asks between frames.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hostapp {

class FolderNotice {
 public:
  FolderNotice();
  ~FolderNotice();
  FolderNotice(const FolderNotice&) = delete;
  FolderNotice& operator=(const FolderNotice&) = delete;

  // False, with the system's reason, where it cannot tell.
  bool Start(std::string* why);
  // Tells of the files in `folder` from now on. False, with the reason,
  // where it cannot (the limit of watches reached, a folder on a share
  // that does not tell).
  bool Listen(const std::filesystem::path& folder, std::string* why);
  // Adds to `files` those written or renamed into place since the last
  // call, each as the folder given to Listen joined with its name. `lost`:
  // the system dropped some, so every file may have changed. False, with
  // the reason, once it has stopped telling.
  bool Take(std::vector<std::filesystem::path>* files, bool* lost, std::string* why);

  // Whether whoever wrote `file` is done with it. A file that is not there
  // counts as done: the watch then finds nothing to take.
  static bool WriterDone(const std::filesystem::path& file);
  // Whether a path from Take names `file`, as the system matches names.
  static bool SameFile(const std::filesystem::path& told, const std::filesystem::path& file);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hostapp
