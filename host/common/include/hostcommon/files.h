// Files the host reads and writes for itself, handled as a hostile user may
// have left them: a name may be a named pipe, a device, a folder or a link;
// a disk may be full; a file may be endless. Every read is bounded and
// takes only a regular file; every write, flush and close is checked, and
// the system's reason is kept for the one line that reports it.
//
// Errors: a function that can fail returns false with the reason in *why
// (the system's words, or one of the phrases below); it never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace hostcommon {

// The system's words for an errno value: "No space left on device".
std::string ErrorText(int error);

// What a read of a regular file found.
enum class ReadResult {
  kRead,
  kMissing,     // no such file (or no such folder on the way)
  kNotRegular,  // a named pipe, a device, a folder: never opened for reading
  kTooLarge,    // more than the limit
  kFailed,      // the system's reason in *why
};

// The whole of the regular file at `file` (a link is followed to its
// target), if it holds at most `limit` bytes. A named pipe would block the
// reader for good, and a device such as /dev/zero never ends: what is not
// a regular file is left unread, and so is what is, or grows, past the
// limit. On Windows the same holds for what is not a file on disk.
ReadResult ReadRegularFile(const std::filesystem::path& file, std::size_t limit, std::string* bytes,
                           std::string* why);

// The file that the chain of symbolic links at `path` ends at, each link
// read relative to its own folder; `path` itself when it is no link, and
// the last name reached when the chain dangles or loops. Writing there
// keeps the links: a picture written through a link lands at its target.
// On Windows, where the system follows links itself, `path`.
std::filesystem::path FinalPath(const std::filesystem::path& path);

// A file open for writing, buffered. The first failure of a write, a flush
// or the close stops it; Error() says what it was, in the system's words.
// A write to a pipe whose reader has gone fails with EPIPE rather than
// ending the process.
class OutputFile {
 public:
  enum class Mode {
    kTruncate,  // created if missing, emptied if not
    kAppend,    // created if missing, written at its end
    kNew,       // created, and failing (EEXIST) if something has the name
    kInPlace,   // as it is, neither created nor emptied: a device, a pipe
  };

  OutputFile() = default;
  // Flushes and closes what is still open, its failure unreported: call
  // Close to know.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates or opens `path`. A named pipe is opened without waiting: with
  // no reader there it fails, "a named pipe with no reader". False with the
  // reason in Error().
  bool Open(const std::filesystem::path& path, Mode mode);
  bool IsOpen() const { return fd_ >= 0; }
  // Buffered: a failure may show only at a later write, a Flush or Close.
  bool Write(std::string_view bytes);
  bool Flush();
  // Flushes and closes; false if either failed (a full disk may only say so
  // here). The file is closed either way.
  bool Close();
  // Closes without writing what is buffered: after a failure.
  void Abandon();
  const std::string& Error() const { return error_; }

 private:
  bool Fail(int error);

  int fd_ = -1;
  std::string buffer_;
  std::string error_;
};

// Writes `bytes` as the whole file at `path`, through its links (FinalPath).
// A regular file, or none yet, is replaced whole: the bytes go to a new
// file beside it, created for this write alone, which is renamed over it,
// so that a reader or a crash sees the old file or the new one and never
// part of either. Anything else (a device, a named pipe) is written
// through directly, never replaced: a rename would put a file where the
// device node was. A named pipe is opened without waiting, and with no
// reader there the write fails.
bool WriteWholeFile(const std::filesystem::path& path, std::string_view bytes, std::string* why);

// Writes all of `bytes` to `fd`, through interrupted and short writes;
// false with the system's error in *error. A pipe whose reader has gone
// fails with EPIPE rather than ending the process.
bool WriteAll(int fd, std::string_view bytes, int* error);

// A name for a file of this process's own beside `target`, for a write that
// is renamed over it: TARGET.PID-SERIAL.SUFFIX. The serial counts up within
// the process, so that two writers of one process differ too.
std::filesystem::path OwnTemporaryName(const std::filesystem::path& target, std::string_view suffix);

}  // namespace hostcommon
