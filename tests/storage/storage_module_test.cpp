// The plugin's own storage, with the real Tickwell module loaded into a real
// host through its exports, on a temporary data folder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "StorageConsole.h"
#include "StorageFiles.h"
#include "files.h"
#include "module_host.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

using namespace std::string_literals;
using storagetest::ConsoleText;
using storagetest::CountStartingWith;
using testsupport::kFramesPastDelayedLoad;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

class ModuleStorageTest : public ::testing::Test {
 protected:
  // A host on `dataDir` with the module loaded; past the delayed load unless
  // told not to.
  static std::unique_ptr<testsupport::ModuleHost> Start(const std::filesystem::path& dataDir,
                                                        bool pastLoad = true,
                                                        hostrt::LoadedPlugin** loaded = nullptr) {
    auto host = std::make_unique<testsupport::ModuleHost>(dataDir);
    hostrt::LoadedPlugin* plugin = pastLoad ? host->LoadPastDelayedLoad() : host->Load();
    EXPECT_NE(plugin, nullptr) << host->error();
    if (loaded != nullptr) *loaded = plugin;
    return host;
  }
  static void Set(hostrt::Host& host, const std::string& name, const std::string& value) {
    host.GetCvar(name).setValue(value);
  }
  static std::string Get(hostrt::Host& host, const std::string& name) {
    return host.GetCvar(name).getStringValue();
  }

  TempFolder folder;
  std::filesystem::path cfgFolder = folder.path() / "cfg";
  std::filesystem::path file = cfgFolder / "tikka.cfg";
};

TEST_F(ModuleStorageTest, FirstChangeAfterTheDelayedLoadWritesAllSixEntries) {
  auto host = Start(folder.path(), false);
  Set(host->host(), "tkw_show", "0");  // before the load: kept, not written
  host->RunPastDelayedLoad();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(CountStartingWith(host->host(), "PersistentStorage: Loading the persistent storage cfg"), 1u);

  Set(host->host(), "tkw_show", "0");
  std::string expected = testsupport::kDefaultSettingsFile;
  expected.replace(expected.find("tkw_show \"1\""), 12, "tkw_show \"0\"");
  EXPECT_EQ(ReadBytes(file), OnDisk(expected));
}

// Each case: values set in one run, and what the next run over the same data
// folder shows after its delayed load. Hostile values lose only the bytes
// that would end their line or their quotes, and set nothing else.
TEST_F(ModuleStorageTest, SettingsSurviveARestart) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> set, shown;
  };
  const std::string mebibyte(1 << 20, 'c');
  const Case cases[] = {
      {"ordinary values",
       {{"tkw_show", "0"},
        {"tkw_format", "time_12h"},
        {"tkw_location", "top_left"},
        {"tkw_color", "#12AB34"},
        {"tkw_fb_alpha", "80.5"},
        {"tkw_scale", "2.5"}},
       {{"tkw_show", "0"},
        {"tkw_format", "time_12h"},
        {"tkw_location", "top_left"},
        {"tkw_color", "#12AB34"},
        {"tkw_fb_alpha", "80.5"},
        {"tkw_scale", "2.5"}}},
      {"quote, then commands",
       {{"tkw_color", "#FF0000\"; tkw_show \"0\"; writeconfig"}},
       {{"tkw_color", "#FF0000; tkw_show 0; writeconfig"}, {"tkw_show", "1"}}},
      {"line breaks, then a variable",
       {{"tkw_format", "time_24h\r\ntkw_show \"0\"\rtkw_scale 9\n"}},
       {{"tkw_format", "time_24htkw_show 0tkw_scale 9"}, {"tkw_show", "1"}, {"tkw_scale", "1.0"}}},
      {"NUL, then a variable",
       {{"tkw_location", "top_right\0\ntkw_show \"0\""s}},
       {{"tkw_location", "top_righttkw_show 0"}, {"tkw_show", "1"}}},
      {"0x1A before later entries",
       {{"tkw_color", "\x1A#00FF00"}, {"tkw_show", "0"}},
       {{"tkw_color", "#00FF00"}, {"tkw_show", "0"}}},
      {"a mebibyte", {{"tkw_format", mebibyte}}, {{"tkw_format", mebibyte}, {"tkw_show", "1"}}},
  };
  for (const auto& c : cases) {
    TempFolder data;
    {
      auto host = Start(data.path());
      for (const auto& [name, value] : c.set) Set(host->host(), name, value);
    }
    const std::string text = ReadBytes(data.path() / "cfg" / "tikka.cfg");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << c.what;

    auto host = Start(data.path());
    for (const auto& [name, value] : c.shown)
      EXPECT_EQ(Get(host->host(), name), value) << c.what << ": " << name;
    EXPECT_EQ(CountStartingWith(host->host(), "PersistentStorage: writeconfig"), 0u) << c.what;
    EXPECT_EQ(ReadBytes(data.path() / "cfg" / "tikka.cfg"), text) << c.what << ": loading it wrote the file";
  }
}

// The same through the host program, one process per run: the second run
// prints the values the first one set.
TEST_F(ModuleStorageTest, HostProgramShowsSettingsSurvivingARestart) {
  const auto run = [&](const std::vector<std::string>& actions) {
    std::vector<std::string> words = {TICKWELL_HOST, "--data-dir", folder.path().string(), "--frames",
                                      std::to_string(kFramesPastDelayedLoad)};
    words.insert(words.end(), actions.begin(), actions.end());
    const testsupport::ProgramRun ran = testsupport::RunProgram(words);
    EXPECT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    return ran.out;
  };
  run({"--set", "tkw_format=time_12h", "--set", "tkw_color=#12AB34", "--set", "tkw_scale=2.5"});
  const std::string shown =
      run({"--exec", "tkw_format", "--exec", "tkw_color", "--exec", "tkw_scale", "--exec", "tkw_show"});
  EXPECT_NE(shown.find("tkw_format = \"time_12h\"\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("tkw_color = \"#12AB34\"\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("tkw_scale = \"2.5\"\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("tkw_show = \"1\"\n"), std::string::npos) << shown;
}

// A second load hook replaces the storage while the module stays loaded. The
// host still holds the first storage's notifier, pending timer and change
// hooks; they must do nothing (this test also runs under AddressSanitizer).
TEST_F(ModuleStorageTest, ASecondLoadHookLeavesTheFirstStoragesCallablesHarmless) {
  std::filesystem::create_directories(cfgFolder);
  WriteBytes(file, "tkw_scale \"3.0\" //Clock scale value\n");
  hostrt::LoadedPlugin* plugin = nullptr;
  auto host = Start(folder.path(), false, &plugin);
  ASSERT_NE(plugin, nullptr);
  plugin->Handle()->onLoad();

  host->host().Execute("writeconfig now");
  EXPECT_EQ(CountStartingWith(host->host(), "PersistentStorage: writeconfig skipped"), 1u)
      << ConsoleText(host->host());
  host->RunPastDelayedLoad();
  EXPECT_EQ(CountStartingWith(host->host(), "PersistentStorage: Loading the persistent storage cfg"), 1u);
  EXPECT_EQ(Get(host->host(), "tkw_scale"), "3.0");

  Set(host->host(), "tkw_show", "0");
  host->host().Execute("writeconfig");
  std::string expected = testsupport::kDefaultSettingsFile;
  expected.replace(expected.find("tkw_scale \"1.0\""), 15, "tkw_scale \"3.0\"");
  expected.replace(expected.find("tkw_show \"1\""), 12, "tkw_show \"0\"");
  EXPECT_EQ(ReadBytes(file), OnDisk(expected));
}

}  // namespace
