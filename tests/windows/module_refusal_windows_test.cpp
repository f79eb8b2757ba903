// A module the system refuses although its structure is whole: the reason
// the host gives is the system's own text, which names the file where the
// text has an insert for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "files.h"
#include "module_host.h"
#include "temp_folder.h"

namespace {

// Tickwell.dll with its SizeOfImage (at 56 in the PE32+ optional header,
// which starts 24 bytes after e_lfanew) set to 0: Windows will not map it.
std::string UnmappableModule() {
  std::string bytes = testsupport::ReadBytes(testsupport::kModulePath);
  std::uint32_t peAt = 0;
  std::memcpy(&peAt, bytes.data() + 0x3C, sizeof peAt);
  bytes.replace(peAt + 24 + 56, 4, 4, '\0');
  return bytes;
}

TEST(ModuleRefusalOnWindows, TheSystemsReasonNamesTheFile) {
  testsupport::TempFolder folder("tickwell-refusal");
  const std::filesystem::path module = folder.path() / "unmappable.dll";
  testsupport::WriteBytes(module, UnmappableModule());
  testsupport::ModuleHost hosted;
  ASSERT_EQ(hosted.Load(module.u8string().c_str()), nullptr);
  const std::string start = "Cannot load module " + module.u8string() + ": error ";
  ASSERT_EQ(hosted.error().rfind(start, 0), 0u) << hosted.error();
  const std::string reason = hosted.error().substr(start.size());
  EXPECT_EQ(reason.find("%1"), std::string::npos) << reason;
  EXPECT_NE(reason.find("unmappable.dll"), std::string::npos) << reason;
}

// Tickwell.dll with the address of one of its data directories (in the
// optional header, after its 112 bytes of fixed fields, 8 bytes each: the
// export directory first, the import directory second) moved past every
// section. The system's loader would read it there as it maps the module.
std::string WithDirectoryOutside(int directory) {
  std::string bytes = testsupport::ReadBytes(testsupport::kModulePath);
  std::uint32_t peAt = 0;
  std::memcpy(&peAt, bytes.data() + 0x3C, sizeof peAt);
  const std::uint32_t nowhere = 0x7FFF0000;
  std::memcpy(bytes.data() + peAt + 24 + 112 + 8 * directory, &nowhere, sizeof nowhere);
  return bytes;
}

struct DirectoryCase {
  const char* what;
  int directory;
  std::string reason;
};

class DirectoryOutsideItsSections : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryOutsideItsSections, IsRefusedBeforeTheSystemOpensIt) {
  testsupport::TempFolder folder("tickwell-refusal");
  const std::filesystem::path module = folder.path() / "broken.dll";
  const std::string bytes = WithDirectoryOutside(GetParam().directory);
  testsupport::WriteBytes(module, bytes);
  testsupport::ModuleHost hosted;
  ASSERT_EQ(hosted.Load(module.u8string().c_str()), nullptr);
  EXPECT_EQ(hosted.error(), "Cannot load module " + module.u8string() + ": the file is cut short or malformed (" +
                                std::to_string(bytes.size()) + " bytes): " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Directories, DirectoryOutsideItsSections,
                         ::testing::Values(DirectoryCase{"Export", 0, "its export directory lies outside its sections"},
                                           DirectoryCase{"Import", 1, "its import directory lies outside its sections"}),
                         [](const auto& param) { return std::string(param.param.what); });

}  // namespace
