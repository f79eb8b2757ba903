// --watch told by Windows (ReadDirectoryChangesW), in-process under Wine:
// the real host runs a copy of Tickwell.dll in a temporary folder, each
// way a build puts the file in place is done to it while frames run every
// few milliseconds of real time, as the live window's do.
//
// Under Wine a native Linux linker's open file is not seen by the open with
// no sharing the watch makes (Wine keeps share modes for its own processes
// only), so the writer that keeps the file open is this test itself.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

#include "files.h"
#include "hostrt/host.h"
#include "module_host.h"
#include "module_watch.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using hostapp::ModuleWatch;
using std::chrono::milliseconds;

class NotifiedWatch {
 public:
  NotifiedWatch() : module_(folder_.path() / "Tickwell.dll") {
    fs::copy_file(testsupport::kModulePath, module_);
    loaded_ = host_.Load(module_.u8string().c_str()) != nullptr;
    watch_.Poll(ModuleWatch::Clock::now());
  }
  bool loaded() const { return loaded_; }
  bool notified() const { return watch_.mode() == ModuleWatch::Mode::Notify; }
  const fs::path& module() const { return module_; }
  const fs::path& folder() const { return folder_.path(); }
  void FramesFor(long ms) {
    const auto end = ModuleWatch::Clock::now() + milliseconds(ms);
    while (ModuleWatch::Clock::now() < end) {
      watch_.Poll(ModuleWatch::Clock::now());
      std::this_thread::sleep_for(milliseconds(2));
    }
  }
  std::ptrdiff_t Lines(const std::string& line) {
    const hostrt::ConsoleHistory& lines = host_.host().ConsoleLines();
    return std::count(lines.begin(), lines.end(), line);
  }
  long Refusals() {
    long refused = 0;
    for (const std::string& line : host_.host().ConsoleLines()) refused += line.rfind("Cannot load", 0) == 0;
    return refused;
  }
  std::string LastLine() {
    const hostrt::ConsoleHistory& lines = host_.host().ConsoleLines();
    return lines.empty() ? std::string() : lines.back();
  }

 private:
  testsupport::TempFolder folder_{"tickwell-notify"};
  fs::path module_;
  testsupport::ModuleHost host_;
  ModuleWatch watch_{host_.host(), ModuleWatch::Mode::Notify};
  bool loaded_ = false;
};

// As a linker that writes its output in place: the file opened for
// writing (others may read), emptied, written in two halves with frames
// between them, and closed only at the end. Each write is told of, and the
// pause is longer than the quiet time, so only the file's writer being done
// keeps the half-written file from being taken.
void WriteInPlaceHeldOpen(NotifiedWatch& watch) {
  const std::string bytes = testsupport::ReadBytes(testsupport::kModulePath);
  const HANDLE file = CreateFileW(watch.module().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  const DWORD half = static_cast<DWORD>(bytes.size() / 2);
  DWORD wrote = 0;
  EXPECT_TRUE(WriteFile(file, bytes.data(), half, &wrote, nullptr));
  FlushFileBuffers(file);
  watch.FramesFor(100);
  EXPECT_TRUE(WriteFile(file, bytes.data() + half, static_cast<DWORD>(bytes.size()) - half, &wrote, nullptr));
  FlushFileBuffers(file);
  watch.FramesFor(100);
  CloseHandle(file);
}

TEST(NotifiedWatchOnWindows, ReloadsOnceForEachWayABuildPutsTheModuleInPlace) {
  const struct {
    const char* label;
    void (*build)(NotifiedWatch& watch);
    long reloads;
  } kBuilds[] = {
      {"renamed into place",
       [](NotifiedWatch& watch) { testsupport::RenameOver(testsupport::kModulePath, watch.module()); }, 1},
      {"written in place, held open meanwhile", WriteInPlaceHeldOpen, 1},
      {"renamed, then renamed again at once",
       [](NotifiedWatch& watch) {
         testsupport::RenameOver(testsupport::kModulePath, watch.module());
         testsupport::RenameOver(testsupport::kModulePath, watch.module());
       },
       1},
      {"renamed, then renamed again later",
       [](NotifiedWatch& watch) {
         testsupport::RenameOver(testsupport::kModulePath, watch.module());
         watch.FramesFor(100);
         testsupport::RenameOver(testsupport::kModulePath, watch.module());
       },
       2},
      {"another file in the folder",
       [](NotifiedWatch& watch) {
         testsupport::RenameOver(testsupport::kModulePath, watch.folder() / "Other.dll");
       },
       0},
  };
  for (const auto& build : kBuilds) {
    SCOPED_TRACE(build.label);
    NotifiedWatch watch;
    ASSERT_TRUE(watch.loaded());
    ASSERT_TRUE(watch.notified()) << watch.LastLine();
    watch.FramesFor(50);
    build.build(watch);
    watch.FramesFor(150);
    EXPECT_EQ(watch.Lines("Plugin Tickwell reloaded"), build.reloads);
    EXPECT_EQ(watch.Refusals(), 0) << watch.LastLine();
    EXPECT_TRUE(watch.notified()) << watch.LastLine();
  }
}

}  // namespace
