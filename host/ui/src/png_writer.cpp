#include "hostui/png_writer.h"

#include <stb_image_write.h>

#include <system_error>

namespace hostui {

bool WritePng(const std::filesystem::path& path, int width, int height,
              const std::vector<unsigned char>& rgba, std::string* error) {
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    *error = "no frame to write";
    return false;
  }
  std::filesystem::path partial = path;
  partial += ".partial";
  if (stbi_write_png(partial.string().c_str(), width, height, 4, rgba.data(), width * 4) == 0) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    *error = "cannot write " + path.u8string();
    return false;
  }
  std::error_code failure;
  std::filesystem::rename(partial, path, failure);
  if (failure) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    *error = "cannot write " + path.u8string() + ": " + failure.message();
    return false;
  }
  return true;
}

}  // namespace hostui
