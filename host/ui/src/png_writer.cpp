/*
 * Encodes an RGBA picture as PNG in memory, then passes the finished bytes to WriteWholeFile,
 * reporting a failure of either step through *error.
 */
#include "hostui/png_writer.h"

#include <stb_image_write.h>

#include <string>

#include "hostcommon/files.h"

namespace hostui {
namespace {

// Appends rather than assigns, so the encoder may deliver its output in several pieces.
void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

bool WritePng(const std::filesystem::path& path, int width, int height,
              const std::vector<unsigned char>& rgba, std::string* error) {
  // A 2 by 2 picture needs exactly 16 bytes; a shorter buffer would be read past its end.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    *error = "no frame to write";
    return false;
  }
  // Made in memory, so that the file's every write is the host's own to
  // check.
  std::string png;
  if (stbi_write_png_to_func(&Append, &png, width, height, 4, rgba.data(), width * 4) == 0) {
    *error = "cannot write " + path.u8string() + ": the picture could not be encoded";
    return false;
  }
  std::string why;
  if (hostcommon::WriteWholeFile(path, png, &why)) return true;
  *error = "cannot write " + path.u8string() + ": " + why;
  return false;
}

}  // namespace hostui
