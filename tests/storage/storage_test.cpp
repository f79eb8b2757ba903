// PersistentStorage built directly around the handles of a real host: a real
// console, variables, timers and files in a temporary data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "StorageConsole.h"
#include "StorageFiles.h"
#include "Tickwell.h"
#include "files.h"
#include "module_host.h"
#include "storage/PersistentStorage.h"
#include "storage/StorageFile.h"

namespace {

using namespace std::string_literals;
using storagetest::ConsoleText;
using storagetest::CountStartingWith;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

constexpr const char* kNotLoadedPrefix = "PersistentStorage: writeconfig skipped";
constexpr const char* kWriteFailedPrefix = "PersistentStorage: could not write ";

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostrt::LoadedPlugin* probe = hosted.Load(STORAGE_PROBE_MODULE);
    ASSERT_NE(probe, nullptr) << hosted.error();
    plugin.cvars = probe->Handle()->cvars;
    plugin.game = probe->Handle()->game;
    gCvarManager = plugin.cvars;
  }
  void TearDown() override {
    storage.reset();
    gCvarManager.reset();
  }

  void Make(bool autoWrite, bool autoLoad) {
    storage = std::make_unique<PersistentStorage>(&plugin, "unit", autoWrite, autoLoad);
  }
  void Store(const std::string& name, const std::string& value, const std::string& description) {
    storage->RegisterStoredCvar(name, value, description, true, false, 0, false, 0, true);
  }
  void Set(const std::string& name, const std::string& value) { host.GetCvar(name).setValue(value); }
  std::string Get(const std::string& name) { return host.GetCvar(name).getStringValue(); }

  testsupport::ModuleHost hosted;
  hostrt::Host& host = hosted.host();
  BakkesMod::Plugin::BakkesModPlugin plugin;
  std::unique_ptr<PersistentStorage> storage;
  std::filesystem::path file = hosted.dataDir() / "cfg" / "unit.cfg";
};

TEST_F(StorageTest, CreationLineNamesTheFileAndItIsOnlyLoadedWithAutoLoad) {
  WriteBytes(file, "a \"from file\" //A\n");
  for (const bool autoLoad : {false, true}) {
    const auto before = host.ConsoleLines().Written();
    Make(true, autoLoad);
    Store("a", "default", "A");
    hosted.RunPastDelayedLoad();
    ASSERT_GT(host.ConsoleLines().Written(), before);
    EXPECT_EQ(host.ConsoleLines().Since(before).front(),
              "PersistentStorage: created and will store the data in " + tickwell::PathText(file));
    EXPECT_EQ(CountStartingWith(host, "PersistentStorage: Loading the persistent storage cfg"),
              autoLoad ? 1u : 0u);
    EXPECT_EQ(Get("a"), autoLoad ? "from file" : "default") << ConsoleText(host);
    storage.reset();
    host.Execute("cvar_remove a");
    WriteBytes(file, "a \"from file\" //A\n");
  }
}

TEST_F(StorageTest, FileListsEntriesInByteOrderWhateverTheOrderAdded) {
  const char* expected = "Zed \"4\" //z\na \"1\" //first\na_b \"3\" //\nab \"2\" //second\n";
  const std::vector<std::vector<std::string>> orders = {{"a", "ab", "a_b", "Zed"}, {"Zed", "a_b", "ab", "a"}};
  const std::map<std::string, std::pair<std::string, std::string>> vars = {
      {"a", {"1", "first"}}, {"ab", {"2", "second"}}, {"a_b", {"3", ""}}, {"Zed", {"4", "z"}}};
  for (const auto& order : orders) {
    Make(false, false);
    for (const auto& name : order) Store(name, vars.at(name).first, vars.at(name).second);
    host.Execute("writeconfig");
    EXPECT_EQ(ReadBytes(file), OnDisk(expected));
    storage.reset();
    std::filesystem::remove(file);
  }
}

// The delayed load comes 0.1 s after creation. Before it the entries hold
// defaults, not the saved values, so nothing may replace the saved file.
TEST_F(StorageTest, NothingIsWrittenBeforeTheDelayedLoadThenEveryEntryIs) {
  const std::string saved = "a \"saved\" //A\nb \"also saved\" //B\nwriteconfig\n";
  WriteBytes(file, saved);
  Make(true, true);
  Store("a", "default", "A");
  Store("b", "default", "B");

  Set("b", "changed early");
  host.Execute("writeconfig");
  EXPECT_EQ(ReadBytes(file), saved);
  EXPECT_EQ(CountStartingWith(host, kNotLoadedPrefix), 1u);

  hosted.RunPastDelayedLoad();
  EXPECT_EQ(Get("a"), "saved");
  // The file's own "writeconfig" line ran while it was being loaded.
  EXPECT_EQ(CountStartingWith(host, kNotLoadedPrefix), 2u) << ConsoleText(host);
  EXPECT_EQ(ReadBytes(file), saved);

  Set("a", "changed late");
  EXPECT_EQ(ReadBytes(file), OnDisk("a \"changed late\" //A\nb \"also saved\" //B\n"));
}

TEST_F(StorageTest, DestroyedBeforeTheDelayedLoadLeavesTheSavedFile) {
  WriteBytes(file, "a \"saved\" //A\n");
  Make(true, true);
  Store("a", "default", "A");
  storage.reset();
  EXPECT_EQ(ReadBytes(file), "a \"saved\" //A\n");
}

TEST_F(StorageTest, WriteconfigWritesAtOnceWhateverItsArgumentsAlsoWithoutAutoWrite) {
  Make(false, true);
  Store("a", "1", "A");
  hosted.RunPastDelayedLoad();
  Set("a", "2");
  EXPECT_FALSE(std::filesystem::exists(file));
  host.Execute("writeconfig now \"and then\" some");
  EXPECT_EQ(ReadBytes(file), OnDisk("a \"2\" //A\n"));
}

TEST_F(StorageTest, WithoutAutoLoadChangesNeverWriteButTheCommandAndDestructionDo) {
  Make(true, false);
  Store("a", "1", "A");
  hosted.RunPastDelayedLoad();
  Set("a", "2");
  EXPECT_FALSE(std::filesystem::exists(file));
  host.Execute("writeconfig");
  EXPECT_EQ(ReadBytes(file), OnDisk("a \"2\" //A\n"));
  Set("a", "3");
  EXPECT_EQ(ReadBytes(file), OnDisk("a \"2\" //A\n"));
  storage.reset();
  EXPECT_EQ(ReadBytes(file), OnDisk("a \"3\" //A\n"));
}

TEST_F(StorageTest, AddingAnUnknownNameWarnsAndStoresNothing) {
  Make(true, false);
  Store("known", "1", "K");
  storage->AddCVar("later");
  EXPECT_EQ(CountStartingWith(host,
                              "PersistentStorage: Warning the cvar later should be registered before adding "
                              "it to persistent storage"),
            1u);
  plugin.cvars->registerCvar("later", "x", "L");
  Set("later", "y");
  storage->AddCVar("known");  // a second add refreshes the one entry
  host.Execute("writeconfig");
  EXPECT_EQ(ReadBytes(file), OnDisk("known \"1\" //K\n"));
}

// A second add of a name attaches a second change hook: a change runs the
// storage's hook twice. A host-side hook added between the two adds sees the
// first write and spoils the file; only the second hook mends it.
TEST_F(StorageTest, AddingANameTwiceRunsItsChangeHookTwice) {
  Make(true, true);
  Store("a", "1", "A");
  std::string seenBetween;
  host.GetCvar("a").addOnValueChanged([this, &seenBetween](std::string, CVarWrapper) {
    seenBetween = ReadBytes(file);
    WriteBytes(file, "spoilt between the hooks\n");
  });
  storage->AddCVar("a");
  hosted.RunPastDelayedLoad();

  for (const char* value : {"2", "3"}) {
    Set("a", value);
    const std::string written = OnDisk("a \""s + value + "\" //A\n");
    EXPECT_EQ(seenBetween, written) << "the first hook wrote";
    EXPECT_EQ(ReadBytes(file), written) << "the second hook wrote again";
  }
}

// The host returns a false handle through a plugin scope that is gone (its
// plugin unloaded). The line still reaches the console through gCvarManager,
// here the manager of a second load of the probe, which stays.
TEST_F(StorageTest, RegistrationTheHostRefusesIsLoggedAndStoresNothing) {
  hostrt::LoadedPlugin* first = host.Plugins().front();
  std::string error;
  hostrt::LoadedPlugin* second = host.LoadPlugin(STORAGE_PROBE_MODULE, &error);
  ASSERT_NE(second, nullptr) << error;
  const std::shared_ptr<CVarManagerWrapper> live = second->Handle()->cvars;
  ASSERT_NE(live, plugin.cvars);
  plugin.game = second->Handle()->game;
  gCvarManager = live;
  host.UnloadPlugin(first);  // plugin.cvars now registers nothing
  live->registerCvar("taken", "live", "T");

  Make(true, false);
  for (const std::string name : {"fresh", "taken"}) {
    const CVarWrapper cvar = storage->RegisterStoredCvar(name, "1", "D", true, false, 0, false, 0, true);
    EXPECT_FALSE(cvar) << name;
    const auto& lines = host.ConsoleLines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "PersistentStorage: Failed to register the cvar " + name), 1)
        << ConsoleText(host);
  }
  EXPECT_FALSE(host.GetCvar("fresh"));
  EXPECT_EQ(Get("taken"), "live");
  storage.reset();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(ReadBytes(file), "") << "no entry was stored";
  EXPECT_EQ(CountStartingWith(host, "PersistentStorage: Warning"), 0u) << ConsoleText(host);
}

// A value set in-process can hold any byte. Whatever it holds, each entry
// stays one line that, loaded back, sets only its own variable.
TEST_F(StorageTest, HostileValuesStayInsideTheirOwnLine) {
  struct Case {
    const char* what;
    std::string value, loaded;
  };
  const Case cases[] = {
      {"quote then a command", "#FF0000\"; writeconfig", "#FF0000; writeconfig"},
      {"quote then another variable", "x\"; b \"pwned", "x; b pwned"},
      {"line breaks then a variable", "x\r\nb \"pwned\"\rb pwned\n", "xb pwnedb pwned"},
      {"NUL", "x\0b \"pwned\""s, "xb pwned"},
      {"0x1A",
       "x\x1A"
       "y",
       "xy"},
      {"comment start inside the value", "x // y", "x // y"},
      {"a mebibyte", std::string(1 << 20, 'm') + "\"", std::string(1 << 20, 'm')},
  };
  Make(true, false);
  Store("a", "1", "A \"desc\"\r\nb \"pwned\"");
  Store("b", "safe", "B");
  for (const auto& c : cases) {
    Set("a", c.value);
    host.Execute("writeconfig");
    const std::string text = ReadBytes(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << c.what;
    EXPECT_EQ(text.find('\0'), std::string::npos) << c.what;

    const auto before = host.ConsoleLines().Written();
    Set("a", "reset");
    plugin.cvars->loadCfg(tickwell::PathText(file));
    EXPECT_EQ(Get("a"), c.loaded) << c.what;
    EXPECT_EQ(ReadBytes(file), text) << c.what << ": loading it ran a write";
    EXPECT_EQ(Get("b"), "safe") << c.what;
    EXPECT_EQ(host.ConsoleLines().Written(), before) << c.what << "\n" << ConsoleText(host);
  }
}

// The host keeps the notifier, the timer and the change hooks after the
// storage is gone; they must do nothing (run under AddressSanitizer too).
TEST_F(StorageTest, CallablesOfADestroyedStorageDoNothing) {
  Make(true, true);
  Store("a", "1", "A");
  storage.reset();
  const auto before = host.ConsoleLines().Written();
  host.Execute("writeconfig now");
  Set("a", "2");
  hosted.RunPastDelayedLoad();
  host.Execute("writeconfig");
  Set("a", "3");
  EXPECT_EQ(host.ConsoleLines().Written(), before) << ConsoleText(host);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// One line at the first failure of a run, none while it goes on, and one
// again after a write has succeeded. Holds for root: the storage reads the
// write bit rather than waiting for the system to refuse.
TEST_F(StorageTest, FailedWritesKeepTheFileAndAreReportedOncePerRun) {
  struct Case {
    const char* what;
    void (*breakIt)(const std::filesystem::path& file);
    void (*mendIt)(const std::filesystem::path& file);
  };
  const Case cases[] = {
      {"read-only file", [](const auto& f) { MakeReadOnly(f); }, [](const auto& f) { MakeWritable(f); }},
      {"missing folder",
       [](const auto& f) {
         std::filesystem::remove(f);
         std::filesystem::remove(f.parent_path());
       },
       [](const auto& f) { std::filesystem::create_directory(f.parent_path()); }},
  };
  for (const auto& c : cases) {
    Make(true, false);
    Store("a", "1", "A");
    host.Execute("writeconfig");
    const std::string good = ReadBytes(file);
    const auto failuresBefore = CountStartingWith(host, kWriteFailedPrefix);

    c.breakIt(file);
    for (const char* value : {"2", "3", "4"}) {
      Set("a", value);
      host.Execute("writeconfig");
    }
    EXPECT_EQ(CountStartingWith(host, kWriteFailedPrefix + tickwell::PathText(file) + ": "),
              failuresBefore + 1)
        << c.what;
    if (std::filesystem::exists(file)) {
      EXPECT_EQ(ReadBytes(file), good) << c.what;
    }
    EXPECT_TRUE(tickwell::TemporariesOf(file).empty()) << c.what;

    c.mendIt(file);
    host.Execute("writeconfig");
    EXPECT_EQ(ReadBytes(file), OnDisk("a \"4\" //A\n")) << c.what;
    c.breakIt(file);
    host.Execute("writeconfig");
    EXPECT_EQ(CountStartingWith(host, kWriteFailedPrefix), failuresBefore + 2) << c.what;

    c.mendIt(file);
    storage.reset();
    host.Execute("cvar_remove a");
  }
}

}  // namespace
