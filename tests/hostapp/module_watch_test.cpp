// tickwell-host's --watch, in-process: the real host with a copy of the
// real module in a temporary folder, files replaced the ways a build does,
// and the watch's clock passed in, so nothing here sleeps.
#include "module_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "host_process.h"
#include "module_host.h"
#include "reused_block.h"
#include "temp_folder.h"

namespace hostapp_test {
namespace {

namespace fs = std::filesystem;
using hostapp::ModuleWatch;
using testsupport::RenameOver;
using Time = ModuleWatch::Clock::time_point;
using std::chrono::milliseconds;

constexpr const char* kReloaded = "Plugin Tickwell reloaded";

// Each changes one thing of the stamp, so each must be enough alone.
void NewFileSameSizeAndTime(const fs::path& module) {
  const fs::file_time_type time = fs::last_write_time(module);
  RenameOver(TICKWELL_MODULE, module);
  fs::last_write_time(module, time);
}

void NewTimeOnly(const fs::path& module) {
  fs::last_write_time(module, fs::last_write_time(module) + std::chrono::hours(1));
}

// Grows the file behind the loaded image, which maps none of the new bytes.
void NewSizeOnly(const fs::path& module) {
  const fs::file_time_type time = fs::last_write_time(module);
  fs::resize_file(module, fs::file_size(module) + 4096);
  fs::last_write_time(module, time);
}

struct Rebuild {
  const char* label;
  void (*apply)(const fs::path& module);
};

void PrintTo(const Rebuild& rebuild, std::ostream* out) { *out << rebuild.label; }

long Count(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

// The module copied into a folder of its own as `file`, loaded, and watched
// from `start` on: the first look then, or at the first PollAt.
class Watched {
 public:
  explicit Watched(Time start, const std::string& file = "Tickwell.so", bool lookAtStart = true,
                   ModuleWatch::Mode mode = ModuleWatch::Mode::Poll)
      : start_(start), module_(folder_.path() / file), watch_(host_.host(), mode) {
    fs::create_directories(module_.parent_path());
    fs::copy_file(TICKWELL_MODULE, module_);
    loaded_ = host_.Load(module_.c_str()) != nullptr;
    if (lookAtStart) watch_.Poll(start_);
  }
  bool loaded() const { return loaded_; }
  const fs::path& module() const { return module_; }
  testsupport::ModuleHost& host() { return host_; }
  ModuleWatch& watch() { return watch_; }
  // A look at `ms` milliseconds after the start.
  void PollAt(long ms) { watch_.Poll(start_ + milliseconds(ms)); }
  // A look every poll interval, from `first` to `last` ms inclusive.
  void PollEvery250(long first, long last) {
    for (long ms = first; ms <= last; ms += 250) PollAt(ms);
  }
  long Lines(const std::string& line) { return Count(host_.host().ConsoleLines().Since(0), line); }

 private:
  Time start_;
  testsupport::TempFolder folder_{"tickwell-watch"};
  fs::path module_;
  testsupport::ModuleHost host_;
  hostapp::ModuleWatch watch_;
  bool loaded_ = false;
};

class WatchRebuild : public ::testing::TestWithParam<Rebuild> {};

// Seen at 250 ms, unchanged at 500 ms (too soon) and at 750 ms: reloaded
// then, once, and not again while the file stays.
TEST_P(WatchRebuild, ReloadsOnceTheNewFileHasSettled) {
  Watched watched(Time{});
  ASSERT_TRUE(watched.loaded()) << watched.host().error();
  GetParam().apply(watched.module());
  watched.PollAt(250);
  watched.PollAt(500);
  EXPECT_EQ(watched.Lines(kReloaded), 0) << "reloaded before the file had settled";
  watched.PollAt(750);
  EXPECT_EQ(watched.Lines(kReloaded), 1);
  EXPECT_NE(watched.host().plugin(), nullptr);
  watched.PollEvery250(1000, 3000);
  EXPECT_EQ(watched.Lines(kReloaded), 1) << "the same file reloaded again";
}

// The host's stamp of the file it loaded is the baseline: a build that
// lands between the load and the watch's first look is a change like any.
TEST_P(WatchRebuild, ReloadsAFileReplacedBeforeTheFirstLook) {
  Watched watched(Time{}, "Tickwell.so", /*lookAtStart=*/false);
  ASSERT_TRUE(watched.loaded()) << watched.host().error();
  GetParam().apply(watched.module());
  watched.PollEvery250(0, 250);
  EXPECT_EQ(watched.Lines(kReloaded), 0) << "reloaded before the file had settled";
  watched.PollAt(500);
  EXPECT_EQ(watched.Lines(kReloaded), 1);
  watched.PollEvery250(750, 3000);
  EXPECT_EQ(watched.Lines(kReloaded), 1) << "the same file reloaded again";
}

INSTANTIATE_TEST_SUITE_P(Build, WatchRebuild,
                         ::testing::Values(Rebuild{"NewFileSameSizeAndTime", NewFileSameSizeAndTime},
                                           Rebuild{"NewTimeOnly", NewTimeOnly},
                                           Rebuild{"NewSizeOnly", NewSizeOnly}));

// A file still being written is not loaded until it holds still.
TEST(ModuleWatch, WaitsWhileTheFileKeepsChanging) {
  Watched watched(Time{});
  ASSERT_TRUE(watched.loaded()) << watched.host().error();
  for (long ms = 250; ms <= 1500; ms += 250) {
    NewTimeOnly(watched.module());
    watched.PollAt(ms);
  }
  watched.PollAt(1750);
  EXPECT_EQ(watched.Lines(kReloaded), 0);
  watched.PollAt(2000);
  EXPECT_EQ(watched.Lines(kReloaded), 1);
}

// Looks closer together than the poll interval are skipped: the change is
// only seen at the next real look.
TEST(ModuleWatch, LooksNoMoreOftenThanItsInterval) {
  Watched watched(Time{});
  ASSERT_TRUE(watched.loaded()) << watched.host().error();
  NewTimeOnly(watched.module());
  for (long ms = 10; ms < 250; ms += 10) watched.PollAt(ms);
  watched.PollAt(600);  // first seen here, not at 10 ms
  EXPECT_EQ(watched.Lines(kReloaded), 0);
  watched.PollAt(1100);
  EXPECT_EQ(watched.Lines(kReloaded), 1);
}

void Missing(const fs::path& module) { fs::remove(module); }

// As GNU ld leaves its output from its start until it writes it at the end.
void Empty(const fs::path& module) {
  fs::remove(module);
  testsupport::WriteBytes(module, "");
}

class WatchBuildUnderway : public ::testing::TestWithParam<Rebuild> {};

// Between a build's delete and its whole new file there is nothing to load:
// the old code runs on, with no refusal line, however long that takes.
TEST_P(WatchBuildUnderway, WaitsForTheWholeFile) {
  Watched watched(Time{});
  ASSERT_TRUE(watched.loaded()) << watched.host().error();
  const std::size_t linesBefore = watched.host().host().ConsoleLines().Since(0).size();
  GetParam().apply(watched.module());
  watched.PollEvery250(250, 2000);
  EXPECT_EQ(watched.host().host().ConsoleLines().Since(0).size(), linesBefore);
  EXPECT_EQ(watched.Lines(kReloaded), 0);
  EXPECT_NE(watched.host().plugin(), nullptr) << "still running the old code";
  RenameOver(TICKWELL_MODULE, watched.module());
  watched.PollEvery250(2250, 3000);
  EXPECT_EQ(watched.Lines(kReloaded), 1);
}

INSTANTIATE_TEST_SUITE_P(Build, WatchBuildUnderway,
                         ::testing::Values(Rebuild{"Missing", Missing}, Rebuild{"Empty", Empty}),
                         [](const auto& param) { return std::string(param.param.label); });

// A refused build leaves the plugin unloaded; the next good one loads it.
TEST(ModuleWatch, AfterARefusedFileLoadsTheNextOne) {
  Watched watched(Time{});
  ASSERT_TRUE(watched.loaded()) << watched.host().error();
  RenameOver(BAD_REVISION_MODULE, watched.module());
  watched.PollEvery250(250, 1000);
  EXPECT_EQ(watched.host().plugin(), nullptr);
  EXPECT_EQ(watched.Lines(kReloaded), 0);
  RenameOver(TICKWELL_MODULE, watched.module());
  watched.PollEvery250(1250, 2000);
  EXPECT_EQ(watched.Lines("Plugin Tickwell loaded"), 1);
  EXPECT_NE(watched.host().plugin(), nullptr);
}

// A file cut short (a build still writing, a full disk) is refused before
// the system opens it: the plugin is unloaded first, and its unload saves the
// settings; the next whole build loads it with them.
TEST(ModuleWatch, ACutFileIsRefusedAndTheNextWholeOneLoads) {
  Watched watched(Time{});
  ASSERT_TRUE(watched.loaded()) << watched.host().error();
  watched.host().RunPastDelayedLoad();
  watched.host().host().GetCvar("tkw_scale").setValue("3.0");
  fs::remove(watched.host().settingsFile());
  TempFolder builds;
  const fs::path cut = builds.path() / "cut.so";
  const std::string whole = ReadBytes(TICKWELL_MODULE);
  const std::size_t half = whole.size() / 2;
  testsupport::WriteBytes(cut, whole.substr(0, half));
  RenameOver(cut, watched.module());
  watched.PollEvery250(250, 1000);
  EXPECT_EQ(watched.host().plugin(), nullptr);
  const std::string refusal = "Cannot load module " + watched.module().u8string() +
                              ": the file is cut short or malformed (" + std::to_string(half) + " bytes): ";
  const hostrt::ConsoleHistory& lines = watched.host().host().ConsoleLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind(refusal, 0), 0u) << lines.back();
  EXPECT_NE(ReadBytes(watched.host().settingsFile()).find("tkw_scale \"3.0\""), std::string::npos)
      << "not saved at the unload";

  RenameOver(TICKWELL_MODULE, watched.module());
  watched.PollEvery250(1250, 2000);
  EXPECT_EQ(watched.Lines("Plugin Tickwell loaded"), 1);
  ASSERT_NE(watched.host().plugin(), nullptr);
  watched.host().RunPastDelayedLoad();
  EXPECT_EQ(watched.host().host().GetCvar("tkw_scale").getStringValue(), "3.0");
}

// `plugin unload` means it: a later build does not bring it back.
// Which plugins the watch follows is the same whether the system tells it
// of changes or it looks at the files.
class WatchFollows : public ::testing::TestWithParam<ModuleWatch::Mode> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(watched_.loaded()) << watched_.host().error();
    if (watched_.watch().mode() != GetParam()) GTEST_SKIP() << "the system gives no file notification here";
  }
  Watched watched_{Time{}, "Tickwell.so", true, GetParam()};
};

std::string ModeName(const ::testing::TestParamInfo<ModuleWatch::Mode>& info) {
  return info.param == ModuleWatch::Mode::Notify ? "Notified" : "Polled";
}

TEST_P(WatchFollows, LeavesAPluginUnloadedOnPurpose) {
  Watched& watched = watched_;
  watched.host().host().Execute("plugin unload Tickwell");
  watched.PollAt(250);
  RenameOver(TICKWELL_MODULE, watched.module());
  watched.PollEvery250(500, 2000);
  EXPECT_EQ(watched.host().plugin(), nullptr);
  EXPECT_EQ(watched.Lines("Plugin Tickwell loaded"), 0);
}

// A new file already reloaded by hand is the one running: no second reload.
TEST_P(WatchFollows, TakesAReloadByHandAsTheNewFile) {
  Watched& watched = watched_;
  RenameOver(TICKWELL_MODULE, watched.module());
  watched.PollAt(250);
  watched.host().host().Execute("plugin reload Tickwell");
  watched.PollEvery250(500, 2000);
  EXPECT_EQ(watched.Lines(kReloaded), 1);
}

// A plugin loaded by hand after the watch began is followed from then on,
// at the file it came from: here one in another folder.
TEST_P(WatchFollows, TakesAPluginLoadedByHandLater) {
  Watched& watched = watched_;
  const testsupport::TempFolder elsewhere("tickwell-watch-other");
  const fs::path other = elsewhere.path() / "Tickwell.so";
  fs::copy_file(TICKWELL_MODULE, other);
  watched.host().host().Execute("plugin unload Tickwell");
  watched.PollAt(250);
  watched.host().host().Execute("plugin load \"" + other.u8string() + "\"");
  ASSERT_NE(watched.host().host().FindPlugin("Tickwell"), nullptr);
  watched.PollAt(500);
  RenameOver(TICKWELL_MODULE, other);
  watched.PollEvery250(750, 2500);
  EXPECT_EQ(watched.Lines(kReloaded), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, WatchFollows, ::testing::Values(ModuleWatch::Mode::Poll, ModuleWatch::Mode::Notify),
                         ModeName);

// Hands the kept block to the host's next plugin instance: the host tells
// that a plugin loaded just before it makes the instance.
class HandBackAtTheLoad final : public hostrt::HostEvents {
 public:
  void PluginOpening(std::uint64_t, const std::string&, const std::string&) override {}
  void PluginLoaded(std::uint64_t) override { HandBackNext(sizeof(hostrt::LoadedPlugin)); }
  void PluginGone(std::uint64_t) override {}
  void VariableSet(const std::string&, const std::string&) override {}
  void VariableRemoved(const std::string&) override {}
};

// A new instance that took the old one's memory is still new: the file it
// loaded is not reloaded a second time. The watch looks, a build lands, and
// a reload by hand puts the new instance where the old one was: this
// program's operator new hands the old block back.
TEST(ModuleWatch, TellsANewInstanceAtTheOldAddressByItsLoad) {
  Watched watched(Time{});
  ASSERT_TRUE(watched.loaded()) << watched.host().error();
  const hostrt::LoadedPlugin* seen = watched.host().plugin();
  ASSERT_NE(seen, nullptr);
  watched.PollAt(250);
  RenameOver(TICKWELL_MODULE, watched.module());
  KeepWhenFreed(seen);
  HandBackAtTheLoad handBack;
  watched.host().host().SetEvents(&handBack);
  watched.host().host().Execute("plugin reload Tickwell");
  watched.host().host().SetEvents(nullptr);
  ASSERT_TRUE(HandedBack()) << "no allocation of its size after the old instance went";
  ASSERT_EQ(watched.host().plugin(), seen) << "another allocation of its size took the old instance's block";
  watched.PollEvery250(500, 2250);
  EXPECT_EQ(watched.Lines(kReloaded), 1) << "the watch reloaded the running file again";
}

struct ModuleName {
  const char* file;   // in the watched folder
  bool reloads;       // or is refused, leaving the running plugin as it is
  const char* shown;  // the name in the console's line
};

void PrintTo(const ModuleName& name, std::ostream* out) { *out << name.shown; }

class WatchModuleName : public ::testing::TestWithParam<ModuleName> {};

// The name goes into `plugin reload` as one quoted word: blanks and ';'
// stay in it. A quote or a line end cannot be quoted, so the watch says
// so once and leaves the running plugin as it is.
TEST_P(WatchModuleName, ReloadsItAsOneWordOrSaysWhyNot) {
  const ModuleName& name = GetParam();
  Watched watched(Time{}, name.file);
  ASSERT_TRUE(watched.loaded()) << watched.host().error();
  const std::uint64_t first = watched.host().plugin()->LoadId();
  const std::string scale = watched.host().host().GetCvar("tkw_scale").getStringValue();
  RenameOver(TICKWELL_MODULE, watched.module());
  watched.PollEvery250(250, 3000);
  const std::string line =
      name.reloads ? "Plugin " + std::string(name.shown) + " reloaded"
                   : "--watch: cannot reload " + std::string(name.shown) +
                         ": the console cannot quote a name that holds a double quote or a line end";
  EXPECT_EQ(watched.Lines(line), 1) << watched.host().host().ConsoleLines().back();
  ASSERT_NE(watched.host().plugin(), nullptr);
  EXPECT_EQ(watched.host().plugin()->LoadId() != first, name.reloads);
  EXPECT_EQ(watched.host().host().GetCvar("tkw_scale").getStringValue(), scale)
      << "a command ran from the name";
}

INSTANTIATE_TEST_SUITE_P(Names, WatchModuleName,
                         ::testing::Values(ModuleName{"My Clock.so", true, "My Clock"},
                                           ModuleName{"Clock;tkw_scale 3.so", true, "Clock;tkw_scale 3"},
                                           ModuleName{"Clock\"s.so", false, "Clock\"s"},
                                           ModuleName{"Clock\rA.so", false, "Clock\\rA"},
                                           ModuleName{"Clock\nA.so", false, "Clock\\nA"}));

// After a refused build the watch loads the next one by its path, which
// is quoted the same way.
TEST(ModuleWatch, LoadsByAQuotedPathOrSaysWhyNot) {
  for (const bool quote : {false, true}) {
    SCOPED_TRACE(quote ? "a quote in the path" : "blanks and ';' in the path");
    Watched watched(Time{}, quote ? "a \"b\"/Tickwell.so" : "a;b c/Tickwell.so");
    ASSERT_TRUE(watched.loaded()) << watched.host().error();
    RenameOver(BAD_REVISION_MODULE, watched.module());
    watched.PollEvery250(250, 1000);
    ASSERT_EQ(watched.host().plugin(), nullptr);
    RenameOver(TICKWELL_MODULE, watched.module());
    watched.PollEvery250(1250, 3000);
    const std::string refused = "--watch: cannot load " + watched.module().u8string() +
                                ": the console cannot quote a path that holds a double quote or a line end";
    EXPECT_EQ(watched.Lines("Plugin Tickwell loaded"), quote ? 0 : 1);
    EXPECT_EQ(watched.Lines(refused), quote ? 1 : 0);
  }
}

// The real program: started with --watch on a copy of the module, which a
// "build" then replaces while the console runs frames.
TEST(WatchProgram, ReloadsTheModuleABuildReplaced) {
  TempFolder cwd;
  fs::copy_file(TICKWELL_MODULE, cwd.path() / "Tickwell.so");
  HostSession host({"--data-dir", "data", "--plugin", "Tickwell.so", "--watch", "-i"}, cwd.path());
  ASSERT_TRUE(host.started());
  // The watch's first look is in the first frame; the list after it
  // shows that frame has run before the file is replaced.
  host.Send(".frames 1\nplugin list\n");
  ASSERT_TRUE(host.WaitFor("Tickwell: ")) << host.Output(0);
  RenameOver(TICKWELL_MODULE, cwd.path() / "Tickwell.so");
  // Frames until the watch has seen the file settle; the wait is only a
  // limit for a broken watch, not a timing asserted.
  for (int i = 0; i < 300 && host.Output(0).find(kReloaded) == std::string::npos; ++i) {
    host.Send(".frames 1\n");
    host.Output(100);
  }
  host.Send(".frames 12\n.quit\n");
  EXPECT_EQ(host.Finish(), 0);
  const std::vector<std::string> lines = Lines(host.Output(0));
  EXPECT_EQ(Count(lines, kReloaded), 1) << host.Output(0);
  EXPECT_EQ(Count(lines, "Tikka Plugin loaded!"), 2) << "the new instance's onLoad ran";
}

// Told by the system: each way a build puts a module in place gives one
// reload once its writer has closed it or renamed it in, and a half-written
// file is never taken. Frames run every few milliseconds of real time, as
// the live window's do.
class NotifiedWatch {
 public:
  NotifiedWatch() : module_(folder_.path() / "Tickwell.so") {
    fs::copy_file(TICKWELL_MODULE, module_);
    loaded_ = host_.Load(module_.c_str()) != nullptr;
    watch_.Poll(ModuleWatch::Clock::now());
  }
  bool loaded() const { return loaded_; }
  bool notified() const { return watch_.mode() == ModuleWatch::Mode::Notify; }
  const fs::path& module() const { return module_; }
  const fs::path& folder() const { return folder_.path(); }
  // Frames for `ms` of real time.
  void FramesFor(long ms) {
    const auto end = ModuleWatch::Clock::now() + milliseconds(ms);
    while (ModuleWatch::Clock::now() < end) {
      watch_.Poll(ModuleWatch::Clock::now());
      std::this_thread::sleep_for(milliseconds(2));
    }
  }
  long Lines(const std::string& line) { return Count(host_.host().ConsoleLines().Since(0), line); }
  long Refusals() {
    long refused = 0;
    for (const std::string& line : host_.host().ConsoleLines().Since(0)) refused += line.rfind("Cannot load", 0) == 0;
    return refused;
  }

 private:
  testsupport::TempFolder folder_{"tickwell-notify"};
  fs::path module_;
  testsupport::ModuleHost host_;
  ModuleWatch watch_{host_.host(), ModuleWatch::Mode::Notify};
  bool loaded_ = false;
};

// Writes `file` as GNU ld does: the old one removed, the new one made
// empty, then written in pieces with pauses longer than the quiet time, and
// closed only at the end.
void WriteInPieces(const fs::path& file, NotifiedWatch& watch) {
  const std::string bytes = ReadBytes(TICKWELL_MODULE);
  fs::remove(file);
  std::ofstream out(file, std::ios::binary);
  const std::size_t piece = bytes.size() / 4 + 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
    out.flush();
    watch.FramesFor(60);
  }
}

TEST(NotifiedWatch, ReloadsOnceForEachWayABuildPutsTheModuleInPlace) {
  const struct {
    const char* label;
    void (*build)(NotifiedWatch& watch);
    long reloads;
  } kBuilds[] = {
      {"renamed into place", [](NotifiedWatch& watch) { RenameOver(TICKWELL_MODULE, watch.module()); }, 1},
      {"removed and written anew", [](NotifiedWatch& watch) { WriteInPieces(watch.module(), watch); }, 1},
      {"renamed, then stripped at once",
       [](NotifiedWatch& watch) {
         RenameOver(TICKWELL_MODULE, watch.module());
         RenameOver(TICKWELL_MODULE, watch.module());
       },
       1},
      {"renamed, then stripped later",
       [](NotifiedWatch& watch) {
         RenameOver(TICKWELL_MODULE, watch.module());
         watch.FramesFor(100);
         RenameOver(TICKWELL_MODULE, watch.module());
       },
       2},
      {"another file in the folder", [](NotifiedWatch& watch) { RenameOver(TICKWELL_MODULE, watch.folder() / "Other.so"); },
       0},
  };
  for (const auto& build : kBuilds) {
    SCOPED_TRACE(build.label);
    NotifiedWatch watch;
    ASSERT_TRUE(watch.loaded());
    if (!watch.notified()) GTEST_SKIP() << "the system gives no file notification here";
    watch.FramesFor(50);
    build.build(watch);
    watch.FramesFor(150);
    EXPECT_EQ(watch.Lines(kReloaded), build.reloads);
    EXPECT_EQ(watch.Refusals(), 0);
  }
}

}  // namespace
}  // namespace hostapp_test
