// The module's entry points: its record, the factory and release functions,
// and the object's life. Where the record itself is the point, the module is
// opened with dlopen as a host would; the rest goes through the real loader.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "module_host.h"
#include "pluginsdk/pluginsdk.h"
#include "run_program.h"
#include "temp_folder.h"
#include "tool_missing.h"

namespace {

using BakkesMod::Plugin::BakkesModPlugin;
using BakkesMod::Plugin::PluginDescription;
using BakkesMod::Plugin::PluginHandle;
using BakkesMod::Plugin::PluginSettingsWindow;

// The module opened on its own; closing it runs its static destructors.
class OpenedModule {
 public:
  OpenedModule() : handle_(dlopen(TICKWELL_MODULE, RTLD_NOW | RTLD_LOCAL)) {}
  ~OpenedModule() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* Find(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }
  const PluginDescription& Record() const { return *static_cast<const PluginDescription*>(Find("exports")); }
  PluginHandle* GetPlugin() const { return Record().createFn(); }
  void DeleteMe() const { Record().destroyFn(); }
  bool ok() const { return handle_ != nullptr && Find("exports") != nullptr; }

 private:
  void* handle_;
};

std::uint64_t Slot(const void* record, int index) {
  std::uint64_t value = 0;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + 8 * index, 8);
  return value;
}

std::uint64_t Address(const void* p) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

TEST(ModuleEntry, RecordHoldsEightSlotsWithTheDeclaredValues) {
  OpenedModule module;
  ASSERT_TRUE(module.ok()) << dlerror();
  const void* record = module.Find("exports");
  const PluginDescription& d = module.Record();

  // Numbers in the low bytes of zeroed slots; pointers as they are.
  EXPECT_EQ(Slot(record, 0), 95u);
  EXPECT_EQ(Slot(record, 1), Address(d.sourcePath));
  EXPECT_EQ(Slot(record, 2), Address(d.typeName));
  EXPECT_EQ(Slot(record, 3), Address(d.displayName));
  EXPECT_EQ(Slot(record, 4), Address(d.versionText));
  EXPECT_EQ(Slot(record, 5), 1u);
  EXPECT_EQ(Slot(record, 6), Address(module.Find("getPlugin")));
  EXPECT_EQ(Slot(record, 7), Address(module.Find("deleteMe")));

  EXPECT_STREQ(d.typeName, "Tickwell");
  EXPECT_STREQ(d.displayName, "Tikka Plugin");
  EXPECT_STREQ(d.versionText, "1.0.1.2");
  const std::string source = d.sourcePath;
  EXPECT_TRUE(std::filesystem::path(source).is_absolute()) << source;
  EXPECT_EQ(source.substr(source.size() - std::strlen("Tickwell/Tickwell.cpp")), "Tickwell/Tickwell.cpp");
  EXPECT_TRUE(std::filesystem::exists(source)) << source;
}

// Everything else, the module's own Dear ImGui and the standard library's
// template instances included, stays inside, as it would in a DLL.
TEST(ModuleEntry, OnlyTheThreeEntryPointsAreExported) {
  const testsupport::ProgramRun run =
      testsupport::RunProgram({"nm", "-D", "--defined-only", TICKWELL_MODULE});
  ASSERT_NE(run.exitCode, -1) << "no child process";
  std::vector<std::string> names;
  for (std::string text : testsupport::Lines(run.out)) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    names.push_back(text.substr(text.rfind(' ') + 1));
  }
  if (run.exitCode != 0 && names.empty()) TICKWELL_TOOL_MISSING("nm (binutils) is not installed");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"deleteMe", "exports", "getPlugin"}));
}

TEST(ModuleEntry, GetPluginCreatesOneObjectAndReturnsOneAddress) {
  OpenedModule module;
  ASSERT_TRUE(module.ok());
  PluginHandle* first = module.GetPlugin();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(*first);
  BakkesModPlugin* object = first->get();
  EXPECT_EQ(first->use_count(), 1);
  EXPECT_EQ(first->get()->cvars, nullptr);
  EXPECT_EQ(first->get()->game, nullptr);

  PluginHandle* second = module.GetPlugin();
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->get(), object);
  EXPECT_EQ(second->use_count(), 1);
}

TEST(ModuleEntry, DeleteMeWithoutObjectDoesNothing) {
  OpenedModule module;
  ASSERT_TRUE(module.ok());
  module.DeleteMe();
  module.DeleteMe();
  PluginHandle* handle = module.GetPlugin();
  ASSERT_TRUE(*handle);
  module.DeleteMe();
  EXPECT_FALSE(*handle);
  module.DeleteMe();
  EXPECT_FALSE(*handle);
}

TEST(ModuleEntry, GetPluginAfterDeleteMeCreatesAFreshObject) {
  testsupport::ModuleHost moduleHost;  // only for real manager and game objects
  ASSERT_NE(moduleHost.Load(), nullptr);
  const PluginHandle& loaded = moduleHost.plugin()->Handle();

  OpenedModule module;  // the same module instance the host opened
  ASSERT_TRUE(module.ok());
  PluginHandle* slot = module.GetPlugin();
  EXPECT_EQ(slot->get(), loaded.get());
  std::weak_ptr<BakkesModPlugin> old = *slot;

  module.DeleteMe();
  EXPECT_FALSE(*slot);
  EXPECT_FALSE(old.expired()) << "the host still holds its copy";

  PluginHandle* again = module.GetPlugin();
  EXPECT_EQ(again, slot);
  ASSERT_TRUE(*again);
  EXPECT_NE(again->get(), loaded.get());
  EXPECT_EQ((*again)->cvars, nullptr);
  EXPECT_EQ((*again)->game, nullptr);
  EXPECT_NE(loaded->cvars, nullptr);
}

TEST(ModuleEntry, ObjectOutlivesDeleteMeWhileACopyIsHeld) {
  OpenedModule module;
  ASSERT_TRUE(module.ok());
  PluginHandle copy = *module.GetPlugin();
  std::weak_ptr<BakkesModPlugin> watch = copy;
  module.DeleteMe();
  EXPECT_FALSE(*module.GetPlugin() == copy);
  ASSERT_FALSE(watch.expired());
  auto* window = dynamic_cast<PluginSettingsWindow*>(copy.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->GetSettingsTitle(), "Tickwell");
  copy.reset();
  EXPECT_TRUE(watch.expired());
  module.DeleteMe();
}

TEST(ModuleEntry, TitleBeforeAndAfterLoad) {
  {
    OpenedModule module;
    ASSERT_TRUE(module.ok());
    PluginHandle* handle = module.GetPlugin();
    auto* window = dynamic_cast<PluginSettingsWindow*>(handle->get());
    ASSERT_NE(window, nullptr) << "the object is reached as a settings window by a cross cast";
    EXPECT_EQ(window->GetSettingsTitle(), "Tickwell");
    module.DeleteMe();
  }
  testsupport::ModuleHost moduleHost;
  ASSERT_NE(moduleHost.Load(), nullptr);
  ASSERT_NE(moduleHost.plugin()->SettingsWindow(), nullptr);
  EXPECT_EQ(moduleHost.plugin()->SettingsWindow()->GetSettingsTitle(), "Tickwell");
}

// A host that never calls deleteMe leaves the module-scope state to the
// module's unload: the storage's last write comes while the console manager
// is still there (a failed write reports through it), the manager goes
// next, and the plugin object last. The test opens the module itself and
// lends the object real managers of two fixture plugins: the registrations
// go through the first, unloaded before the module closes so that the host
// keeps none of the module's code; the console lines then go through the
// second. Deleters of the lent handles say when each is released.
TEST(ModuleEntry, WithoutDeleteMeTheStorageWritesThenTheManagerGoesThenTheObject) {
  testsupport::TempFolder data;
  std::vector<std::string> events;
  hostrt::Host host({data.path(), 60});
  std::string error;
  hostrt::LoadedPlugin* registrations = host.LoadPlugin(LENDER_PLUGIN_A, &error);
  ASSERT_NE(registrations, nullptr) << error;
  hostrt::LoadedPlugin* console = host.LoadPlugin(LENDER_PLUGIN_B, &error);
  ASSERT_NE(console, nullptr) << error;
  host.SetConsoleSink([&events](const std::string& line) { events.push_back(line); });

  auto module = std::make_unique<OpenedModule>();
  ASSERT_TRUE(module->ok());
  BakkesModPlugin* object = module->GetPlugin()->get();  // no copy: the module's own handle stays the last
  auto manager = std::shared_ptr<CVarManagerWrapper>(new CVarManagerWrapper(*registrations->Handle()->cvars),
                                                     [&events](CVarManagerWrapper* released) {
                                                       events.push_back("manager released");
                                                       delete released;
                                                     });
  object->cvars = manager;
  // Nothing but the object keeps its game handle.
  object->game = std::shared_ptr<GameWrapper>(new GameWrapper(*registrations->Handle()->game),
                                              [&events](GameWrapper* released) {
                                                events.push_back("object destroyed");
                                                delete released;
                                              });
  object->onLoad();
  testsupport::RunFrames(host, testsupport::kFramesPastDelayedLoad);
  ASSERT_TRUE(host.GetCvar("tkw_show"));

  *manager = *console->Handle()->cvars;
  manager.reset();
  object->cvars.reset();  // the manager's last references are the module's own
  host.UnloadPlugin(registrations);
  const std::filesystem::path cfg = data.path() / "cfg" / "tikka.cfg";
  std::filesystem::remove_all(cfg.parent_path());
  events.clear();

  module.reset();
  EXPECT_EQ(events, (std::vector<std::string>{
                        "PersistentStorage: could not write " + cfg.string() + ": its folder does not exist",
                        "manager released",
                        "object destroyed",
                    }));
}

}  // namespace
