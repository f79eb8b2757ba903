#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hostui {

// Writes RGBA pixels (top row first) as a PNG. The file appears whole or not
// at all: it is written beside the target and then renamed over it.
bool WritePng(const std::filesystem::path& path, int width, int height,
              const std::vector<unsigned char>& rgba, std::string* error);

}  // namespace hostui
