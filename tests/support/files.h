// Whole files as bytes, and text as lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The file's bytes exactly as stored, line ends included; "" if unreadable.
std::string ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);

// Replaces `file` with a copy of `source` as lld replaces a module it links:
// a new file written beside it, renamed over the old one.
void RenameOver(const std::filesystem::path& source, const std::filesystem::path& file);

// The lines of `text` without their '\n'.
std::vector<std::string> Lines(const std::string& text);

}  // namespace testsupport
