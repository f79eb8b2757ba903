// The module as a Windows host sees it: found by LoadLibrary, entered through
// the three undecorated names GetProcAddress looks up.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "pluginsdk/plugin.h"

namespace {

using BakkesMod::Plugin::PluginDescription;
using BakkesMod::Plugin::PluginHandle;
using BakkesMod::Plugin::PluginSettingsWindow;

class ModuleExports : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(std::filesystem::path(TICKWELL_MODULE).c_str());
    ASSERT_NE(module_, nullptr) << "LoadLibrary failed with error " << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  FARPROC Entry(const char* name) const { return GetProcAddress(module_, name); }

  HMODULE module_ = nullptr;
};

TEST_F(ModuleExports, AllThreeNamesAreExportedUndecorated) {
  for (const char* name : {"exports", "getPlugin", "deleteMe"}) {
    EXPECT_NE(Entry(name), nullptr) << name;
  }
}

TEST_F(ModuleExports, RecordReadThroughGetProcAddress) {
  const auto* record = reinterpret_cast<const PluginDescription*>(Entry("exports"));
  ASSERT_NE(record, nullptr);

  // Numbers sit in the low bytes of zeroed 8-byte slots.
  const auto* slots = reinterpret_cast<const std::uint64_t*>(record);
  EXPECT_EQ(slots[0], 95u);
  EXPECT_EQ(slots[5], 1u);

  EXPECT_STREQ(record->typeName, "Tickwell");
  EXPECT_STREQ(record->displayName, "Tikka Plugin");
  EXPECT_STREQ(record->versionText, "1.0.1.2");
  ASSERT_NE(record->sourcePath, nullptr);
  EXPECT_NE(std::string(record->sourcePath).find("Tickwell"), std::string::npos) << record->sourcePath;

  // The record's functions are the exported ones, not copies or thunks.
  EXPECT_EQ(reinterpret_cast<void*>(record->createFn), reinterpret_cast<void*>(Entry("getPlugin")));
  EXPECT_EQ(reinterpret_cast<void*>(record->destroyFn), reinterpret_cast<void*>(Entry("deleteMe")));
}

TEST_F(ModuleExports, FactoryObjectCrossesTheModuleBoundary) {
  const auto* record = reinterpret_cast<const PluginDescription*>(Entry("exports"));
  ASSERT_NE(record, nullptr);

  PluginHandle* handle = record->createFn();
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(*handle);
  EXPECT_EQ(record->createFn(), handle) << "the factory hands out one handle";
  EXPECT_FALSE((*handle)->cvars);
  EXPECT_FALSE((*handle)->game);

  // The host finds the settings view through the module's type information,
  // which on Windows lives in the DLL, not in the host.
  auto* settings = dynamic_cast<PluginSettingsWindow*>(handle->get());
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->GetSettingsTitle(), "Tickwell");

  // The host keeps its own reference; the object outlives deleteMe until it
  // lets go.
  PluginHandle hostCopy = *handle;
  record->destroyFn();
  EXPECT_FALSE(*handle);
  EXPECT_EQ(hostCopy.use_count(), 1);
  EXPECT_EQ(dynamic_cast<PluginSettingsWindow*>(hostCopy.get())->GetSettingsTitle(), "Tickwell");
  hostCopy.reset();
}

}  // namespace
