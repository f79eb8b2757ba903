// The structure check (hostrt/module_check.h) on the file the host is about
// to open as a module, in the format of this platform.
#pragma once

#include <filesystem>
#include <string>

namespace hostrt::detail {

// False when the file is cut short or malformed, with the reason for the
// refusal line in *why: "the file is cut short or malformed (SIZE bytes):
// WHAT". A file that is not a regular file or cannot be read passes, so that
// the system's own reason names what is wrong with it (the host refuses
// what is not a regular file before, through CheckModulePath).
bool CheckModuleFile(const std::filesystem::path& file, std::string* why);

#if !defined(_WIN32)
// The same check on a regular file the host holds open: the bytes read are
// the descriptor's, whatever has been put at its path since.
bool CheckModuleFile(int fd, std::string* why);
#endif

}  // namespace hostrt::detail
