#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hostui {

// Writes RGBA pixels (top row first) as a PNG, as hostcommon::WriteWholeFile
// writes a file: a regular file (or none) appears whole or not at all,
// written beside the target and renamed over it; a link is followed to its
// target; a device or a named pipe is written through, never replaced.
// False with "cannot write PATH: REASON", the system's reason, when any
// write, flush or the close failed.
bool WritePng(const std::filesystem::path& path, int width, int height,
              const std::vector<unsigned char>& rgba, std::string* error);

}  // namespace hostui
