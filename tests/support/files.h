// Whole files as bytes, and text as lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The file's bytes exactly as stored, line ends included; "" if unreadable.
std::string ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);

// The lines of `text` without their '\n'.
std::vector<std::string> Lines(const std::string& text);

}  // namespace testsupport
