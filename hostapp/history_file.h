// The lines typed at the -i console, kept in the data folder from one run
// to the next in libedit's history format, and shared by every host that
// runs in that folder (POSIX only, as the terminal console is).
//
// Two sessions typing in one folder each append their own lines under a
// lock (flock), so that neither's are lost; past kEntries the file is
// rewritten with its last kEntries, through a temporary file renamed over
// it, under the same lock. It is never truncated in place. A file that is
// not libedit's, or not a regular file, is left alone: history is off for
// the run, with one line saying so.
#pragma once

#if !defined(_WIN32)

#include <histedit.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace hostapp {

class HistoryFile {
 public:
  static constexpr std::size_t kEntries = 1000;

  explicit HistoryFile(std::filesystem::path file) : file_(std::move(file)) {}

  // Reads the entries kept into `past`; a file not there yet is an empty
  // history. False with the one line to show when history is off for this
  // run: the file is not a regular file, not in libedit's format, or cannot
  // be read.
  bool Load(History* past, std::string* line);
  // Appends one entry in libedit's format, and trims the file to its last
  // kEntries once it holds more. False with the one line to show when it
  // could not be written (a full disk, a file size limit): what was
  // written of the entry is taken back, and history is off from then on.
  bool Append(const std::string& entry, std::string* line);

 private:
  std::string Off(const std::string& why) const;
  bool Trim(int fd, std::string* line);

  std::filesystem::path file_;
};

}  // namespace hostapp

#endif
