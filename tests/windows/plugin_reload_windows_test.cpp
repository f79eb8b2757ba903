// Reloading Tickwell.dll on Windows, where a loaded DLL's file is locked:
// the host runs a private copy, so a build can replace the file meanwhile,
// and the copy goes with the host.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// A change the storage cannot see (no instance, or one whose delayed load is
// still to come) gives way to the saved file 0.1 s after the load: the new
// instance read the file, not just the variable the old one left.
TEST(PluginReloadOnWindows, ChangeBeforeTheDelayedLoadGivesWayToTheSavedFile) {
  struct Case {
    const char* what;
    std::vector<std::string> before;  // console lines before the change
    std::vector<std::string> after;   // and after it
  };
  const std::string load = "plugin load \"" + std::string(testsupport::kModulePath) + "\"";
  const Case cases[] = {
      {"while unloaded", {"plugin unload Tickwell"}, {load}},
      {"right after a reload", {"plugin reload Tickwell"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ModuleHost hosted;
    ASSERT_NE(hosted.LoadPastDelayedLoad(), nullptr) << hosted.error();
    const auto format = [&hosted] { return hosted.host().GetCvar("tkw_format"); };
    format().setValue("time_12h");  // saved at once
    for (const std::string& line : c.before) hosted.host().Execute(line);
    format().setValue("date");
    for (const std::string& line : c.after) hosted.host().Execute(line);
    ASSERT_NE(hosted.plugin(), nullptr);

    hosted.RunFrames(2);
    EXPECT_EQ(format().getStringValue(), "date") << "kept until the delayed load";
    hosted.RunPastDelayedLoad();
    EXPECT_EQ(format().getStringValue(), "time_12h");
    const std::string cfg = testsupport::ReadBytes(hosted.settingsFile());
    EXPECT_NE(cfg.find("tkw_format \"time_12h\" //Clock time format\r\n"), std::string::npos) << cfg;
  }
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
// reads; it reloads once that file has settled. The watch starts from the
// original's stamp at the load, not its private copy's (which always
// differs), so the same holds for a DLL renamed over it before the watch's
// first look, and the new instance is not reloaded again.
TEST(PluginReloadOnWindows, WatchSeesADllRenamedOverTheLoadedOne) {
  for (const bool lookFirst : {true, false}) {
    SCOPED_TRACE(lookFirst ? "renamed after the first look" : "renamed before the first look");
    testsupport::TempFolder folder("tickwell-watch");
    const fs::path module = folder.path() / "Tickwell.dll";
    fs::copy_file(testsupport::kModulePath, module);
    testsupport::ModuleHost hosted;
    ASSERT_NE(hosted.Load(module.u8string().c_str()), nullptr) << hosted.error();
    hostapp::ModuleWatch watch(hosted.host());
    const hostapp::ModuleWatch::Clock::time_point start{};
    if (lookFirst) watch.Poll(start);

    const fs::file_time_type time = fs::last_write_time(module);
    const fs::path next = folder.path() / "Tickwell.dll.new";
    fs::copy_file(testsupport::kModulePath, next);
    fs::last_write_time(next, time);
    fs::rename(next, module);
    for (int ms = 250; ms <= 3000; ms += 250) watch.Poll(start + std::chrono::milliseconds(ms));
    const hostrt::ConsoleHistory& lines = hosted.host().ConsoleLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Plugin Tickwell reloaded"), 1);
    EXPECT_NE(hosted.plugin(), nullptr);
  }
}

// The id of a process that has run and ended, with every handle on it
// closed: no process has it now.
DWORD EndedProcessId() {
  std::wstring command = L"cmd.exe /c exit 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &process) == 0) {
    return 0;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return process.dwProcessId;
}

// A host killed before its exit leaves its folder of private copies. The
// next host's first load removes the folders of processes that are gone,
// and keeps those of hosts still running (this process, another serial).
TEST(PluginReloadOnWindows, ClearsThePrivateCopiesOfHostsThatAreGone) {
  const DWORD ended = EndedProcessId();
  ASSERT_NE(ended, 0u) << "could not start a process";
  const fs::path temp = fs::temp_directory_path();
  const fs::path gone = temp / ("tickwell-host-" + std::to_string(ended) + "-0");
  const fs::path running = temp / ("tickwell-host-" + std::to_string(GetCurrentProcessId()) + "-4000000000");
  for (const fs::path& folder : {gone, running}) {
    fs::create_directories(folder / "0");
    testsupport::WriteBytes(folder / "0" / "Tickwell.dll", testsupport::ReadBytes(testsupport::kModulePath));
  }
  {
    testsupport::ModuleHost hosted;
    ASSERT_NE(hosted.Load(), nullptr) << hosted.error();
  }
  EXPECT_FALSE(fs::exists(gone)) << gone.u8string() << " left behind";
  EXPECT_TRUE(fs::exists(running / "0" / "Tickwell.dll")) << "a running host's copy removed";
  fs::remove_all(running);
  fs::remove_all(gone);
}

}  // namespace
