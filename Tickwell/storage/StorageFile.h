// The storage file's text and the way it reaches the disk, free of host
// calls so tests and benchmarks can reach them directly.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tickwell {

// Drops the bytes that cannot stand inside the double quotes of one cfg
// line: the quote itself would end the value early, CR and LF would end the
// line, NUL ends the host's text, and 0x1A stops a Windows text-mode read.
// The host's reader has no escapes, so dropping is the only form it reads
// back as one value on one line.
std::string SanitiseForLine(std::string_view text);

// One line of the file: name "value" //description, then a line feed. Value
// and description are sanitised; the name is the plugin's own and is kept.
std::string FormatStorageLine(std::string_view name, std::string_view value, std::string_view description);

// The narrow text of a path, as the console line and the host's loadCfg take
// it. On Windows this is UTF-8 on purpose: the host reads cfg paths as UTF-8,
// and the ANSI code page cannot hold every folder name. Never throws: a
// Windows name unit that UTF-8 cannot hold (an unpaired surrogate) becomes
// U+FFFD, so the text may not lead back to the same file.
std::string PathText(const std::filesystem::path& path);

// The text of a Windows symbolic link, read from the reparse data that
// FSCTL_GET_REPARSE_POINT gave for it: `size` bytes, little-endian, in the
// layout the system documents. The print name, or where that is empty the
// substitute name, less the \??\ prefix an absolute link's substitute
// name carries. No text for any other kind of reparse point (a mount point
// is not followed), nor when the data is cut short or a name's offset or
// length reaches past the bytes given: damaged data reads as no link. Pure
// over the bytes, so it builds and is checked on every platform.
std::optional<std::u16string> SymbolicLinkText(const unsigned char* data, std::size_t size);

// The temporary file that one replace of target goes through:
// TARGET.PROCESS-SERIAL.tmp, beside it. Each write makes its own, so that two
// hosts writing one file (two game instances on one data folder) never
// write into each other's, nor rename the other's half-written file into
// place.
std::filesystem::path TemporaryPathFor(const std::filesystem::path& target, unsigned long process,
                                       unsigned long serial);
// The temporary files of target that stand beside it now, whoever made them.
std::vector<std::filesystem::path> TemporariesOf(const std::filesystem::path& target);

// How old a temporary file of a writer that still runs may be: a write takes
// a moment, so one older is a dead writer's whose process id another
// process has taken since.
constexpr std::chrono::hours kTemporaryAge{1};

// Removes the temporary files of target (through its links) that a writer
// killed mid-write left: those whose process is gone, and those older than
// kTemporaryAge. A live writer's is never touched: a write cannot tell it
// from a dead one's otherwise.
void RemoveLeftTemporaries(const std::filesystem::path& target);

// The outcome of a step of the replace, as every step of it reports one:
// whether it worked and, if not, why, in words that the storage puts into
// its console line.
struct ReplaceResult {
  bool ok = false;
  std::string reason;  // why it failed; empty on success
};

// Replaces the file at path with content so that a reader, or a process
// killed at any moment, sees either the old file whole or the new one whole,
// whichever host wrote it: with two writers, the last rename wins.
// Where path is a symbolic link, the file its chain of links ends at (each
// read relative to its link's folder) is the target, and the links stay; a
// dangling chain's target is created if its folder exists. A target that
// is not a regular file (a device, a named pipe, a folder) is left alone
// and counts as a failure: a rename would put a file in its place. First
// the temporary files left by dead writers are removed
// (RemoveLeftTemporaries); then the content goes to a new temporary file
// of this write's own, created exclusively (TemporaryPathFor), with the
// platform's line ends, every write and the close checked; it is renamed
// over target. Never creates the folder. An existing target without its
// write bit (the read-only attribute on Windows) is left alone and counts
// as a failure, even where the process could rename over it. There is no
// flush to the disk: a change may be written once per frame, and an
// old-or-new file is what matters. On any failure this write's temporary
// file is removed and target is untouched.
ReplaceResult ReplaceFileContents(const std::filesystem::path& path, std::string_view content);

}  // namespace tickwell
