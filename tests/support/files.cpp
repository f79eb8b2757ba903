/*
 * Moves whole files in and out of strings as raw bytes, splits text into lines, and puts a copy of
 * one file in another's place.
 */
#include "files.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {

std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // A final '\n' adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

void RenameOver(const std::filesystem::path& source, const std::filesystem::path& file) {
  std::filesystem::path next = file;
  next += ".new";
  // A leftover .new is overwritten; a failed copy throws before `file` is touched.
  std::filesystem::copy_file(source, next, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(next, file);
}

}  // namespace testsupport
