// Reloading Tickwell.dll on Windows, where a loaded DLL's file is locked:
// the host runs a private copy, so a build can replace the file meanwhile,
// and the copy goes with the host.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "files.h"
#include "hostrt/host.h"
#include "module_host.h"
#include "module_watch.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

bool HasLine(hostrt::Host& host, const std::string& line) {
  for (const std::string& written : host.ConsoleLines()) {
    if (written == line) return true;
  }
  return false;
}

// The file the process runs Tickwell.dll from, by asking Windows for it.
fs::path RunningModuleFile() {
  const HMODULE module = GetModuleHandleW(L"Tickwell.dll");
  if (module == nullptr) return {};
  std::wstring name(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
  name.resize(length);
  return name;
}

TEST(PluginReloadOnWindows, ReloadKeepsTheSettings) {
  testsupport::ModuleHost hosted;
  ASSERT_NE(hosted.LoadPastDelayedLoad(), nullptr) << hosted.error();
  hosted.host().GetCvar("tkw_format").setValue("time_12h");
  hosted.host().Execute("plugin reload Tickwell");
  EXPECT_TRUE(HasLine(hosted.host(), "Plugin Tickwell reloaded"));
  ASSERT_NE(hosted.plugin(), nullptr);
  hosted.RunPastDelayedLoad();
  EXPECT_EQ(hosted.host().GetCvar("tkw_format").getStringValue(), "time_12h");
  const std::string cfg = testsupport::ReadBytes(hosted.settingsFile());
  EXPECT_NE(cfg.find("tkw_format \"time_12h\" //Clock time format\r\n"), std::string::npos) << cfg;
}

// A DLL 4 KiB longer than the built one (bytes after the image, which the
// loader ignores), so the file running tells which of the two it came from.
void WriteLongerModule(const fs::path& file) {
  std::string bytes = testsupport::ReadBytes(testsupport::kModulePath);
  bytes.append(4096, '\0');
  testsupport::WriteBytes(file, bytes);
}

// As a linker writes its output: the same file, truncated and written
// again, which Windows refuses for a DLL a process has loaded. (Not with
// std::filesystem::copy_file: MinGW's refuses every overwrite with "File
// exists", loaded or not.)
bool WriteInPlace(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return !out.fail();
}

// What a build does to the file while the host runs it. Then `plugin reload` runs the new file, and the
// private copies are gone once the host is.
TEST(PluginReloadOnWindows, BuildReplacesTheLoadedFileAndReloadRunsIt) {
  testsupport::TempFolder folder("tickwell-reload");
  const fs::path module = folder.path() / "Tickwell.dll";
  const fs::path built = folder.path() / "built.dll";
  fs::copy_file(testsupport::kModulePath, module);
  WriteLongerModule(built);
  fs::path privateFolder;
  {
    testsupport::ModuleHost hosted;
    ASSERT_NE(hosted.Load(module.u8string().c_str()), nullptr) << hosted.error();
    ASSERT_NE(RunningModuleFile().u8string(), module.u8string()) << "the host runs the file itself";
    ASSERT_TRUE(WriteInPlace(module, testsupport::ReadBytes(built))) << "the build could not replace the DLL";

    hosted.host().Execute("plugin reload Tickwell");
    EXPECT_TRUE(HasLine(hosted.host(), "Plugin Tickwell reloaded"));
    ASSERT_NE(hosted.plugin(), nullptr);
    const fs::path running = RunningModuleFile();
    ASSERT_FALSE(running.empty());
    EXPECT_EQ(fs::file_size(running), fs::file_size(built)) << running.u8string() << " is the old file";
    privateFolder = running.parent_path().parent_path();
  }
  EXPECT_FALSE(fs::exists(privateFolder)) << privateFolder.u8string() << " left behind";
}

// tickwell-host --watch on Windows: a DLL renamed over the loaded one with
// the same size and time differs only in its file index, which the watch
// reads; it reloads once that file has settled.
TEST(PluginReloadOnWindows, WatchSeesADllRenamedOverTheLoadedOne) {
  testsupport::TempFolder folder("tickwell-watch");
  const fs::path module = folder.path() / "Tickwell.dll";
  fs::copy_file(testsupport::kModulePath, module);
  testsupport::ModuleHost hosted;
  ASSERT_NE(hosted.Load(module.u8string().c_str()), nullptr) << hosted.error();
  hostapp::ModuleWatch watch(hosted.host());
  const hostapp::ModuleWatch::Clock::time_point start{};
  watch.Poll(start);

  const fs::file_time_type time = fs::last_write_time(module);
  const fs::path next = folder.path() / "Tickwell.dll.new";
  fs::copy_file(testsupport::kModulePath, next);
  fs::last_write_time(next, time);
  fs::rename(next, module);
  for (int ms = 250; ms <= 1000; ms += 250) watch.Poll(start + std::chrono::milliseconds(ms));
  EXPECT_TRUE(HasLine(hosted.host(), "Plugin Tickwell reloaded"));
  EXPECT_NE(hosted.plugin(), nullptr);
}

}  // namespace
