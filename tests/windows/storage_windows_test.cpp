// The settings file on Windows, through the real module in the real host
// runtime: lines stored with CRLF ends, data folders whose names the ANSI
// code page cannot hold, and both read back by the host's loadCfg.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "files.h"
#include "hostrt/host.h"
#include "module_host.h"
#include "temp_folder.h"

namespace {

// A value for each stored variable that differs from its default.
const std::map<std::string, std::string> kChanged = {
    {"tkw_show", "0"},        {"tkw_format", "time_12h"}, {"tkw_location", "top_left"},
    {"tkw_color", "#00FF80"}, {"tkw_fb_alpha", "42"},     {"tkw_scale", "2.5"},
};

struct FolderCase {
  const char* label;
  const char* utf8Stem;
};

void PrintTo(const FolderCase& folder, std::ostream* out) { *out << folder.label; }

class StorageOnWindows : public ::testing::TestWithParam<FolderCase> {};

TEST_P(StorageOnWindows, LinesEndInCrlfAndLoadBackFromTheFolder) {
  testsupport::TempFolder data(GetParam().utf8Stem);
  const std::filesystem::path file = data.path() / "cfg" / "tikka.cfg";

  std::map<std::string, std::string> saved;
  {
    testsupport::ModuleHost hosted(data.path());
    hostrt::Host& host = hosted.host();
    ASSERT_NE(hosted.Load(), nullptr) << hosted.error();

    // The console line names the file in UTF-8, the narrow encoding the
    // host's loadCfg reads paths in.
    const std::string created = "PersistentStorage: created and will store the data in " + file.u8string();
    bool announced = false;
    for (const auto& line : host.ConsoleLines()) announced = announced || line == created;
    EXPECT_TRUE(announced) << "expected the line: " << created;

    hosted.RunPastDelayedLoad();
    for (const auto& [name, value] : kChanged) {
      CVarWrapper cvar = host.GetCvar(name);
      ASSERT_TRUE(cvar) << name;
      cvar.setValue(value);
      saved[name] = cvar.getStringValue();
    }
    hosted.Unload();
  }

  // The file is where the path says, under the non-ASCII name itself (not a
  // mangled "?" or ANSI twin of it).
  ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file.u8string();
  std::size_t folders = 0;
  for (const auto& item : std::filesystem::directory_iterator(data.path())) {
    (void)item;
    ++folders;
  }
  EXPECT_EQ(folders, 1u) << "only the cfg folder";

  const std::string bytes = testsupport::ReadBytes(file);
  std::size_t lines = 0;
  for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
    ++lines;
    EXPECT_TRUE(at > 0 && bytes[at - 1] == '\r') << "bare LF at byte " << at << " of:\n" << bytes;
  }
  EXPECT_EQ(lines, kChanged.size()) << bytes;
  EXPECT_EQ(bytes.size() >= 2 ? bytes.substr(bytes.size() - 2) : bytes, "\r\n") << "last line ends in CRLF";
  EXPECT_EQ(bytes.find("\r\r"), std::string::npos) << "no doubled CR";

  testsupport::ModuleHost again(data.path());
  ASSERT_NE(again.LoadPastDelayedLoad(), nullptr) << again.error();
  for (const auto& [name, value] : saved) {
    EXPECT_EQ(again.host().GetCvar(name).getStringValue(), value) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StorageOnWindows,
    ::testing::Values(FolderCase{"Ascii", "tickwell-data"},
                      // Representable in the Western ANSI code page.
                      FolderCase{"Latin1", "Spieldaten \xc3\xa4\xc3\xb6\xc3\xbc"},
                      // Not representable in any single ANSI code page.
                      FolderCase{"BeyondAnsi",
                                 "\xe6\x95\xb0\xe6\x8d\xae \xce\x94\xce\xb5\xce\xb4 \xf0\x9f\x95\x92"}),
    [](const ::testing::TestParamInfo<FolderCase>& param) { return std::string(param.param.label); });

}  // namespace
