#include "temp_folder.h"

#include <random>

namespace testsupport {

TempFolder::TempFolder(const std::string& utf8Stem) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const auto base = std::filesystem::temp_directory_path();
  do {
    path_ = base / std::filesystem::u8path(utf8Stem + "-" + std::to_string(random()));
  } while (!std::filesystem::create_directory(path_));
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // A test may leave a read-only file or folder; give the bits back so
  // removal works. A link is left as it is: the bits would go to its target,
  // which may be a device of the whole system (a test's link to /dev/zero).
  for (const auto& item : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    if (item.is_symlink(ignored)) continue;
    std::filesystem::permissions(item.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
