// Loading and unloading modules through the real loader, with the fixture
// plugin modules built beside these tests.
#include "host_test_support.h"
#include "module_host.h"

#if !defined(_WIN32)
#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <thread>

#include "files.h"
#include "module_layout.h"
#endif

namespace {

using hosttest::HostWithFixture;
using testsupport::IsModuleLoaded;
using testsupport::TempFolder;
using Lines = std::vector<std::string>;

// A refusal is reported through the error string alone: the console stays empty, unlike after a
// throwing onLoad, where the failure is logged too. The path in the message is spelled as it was
// passed in.
TEST(Loader, RefusesModulesItCannotUseAndLeavesNothingLoaded) {
  const auto text = [](const char* module) { return std::filesystem::path(module).u8string(); };
  const std::string lacksFunction = ": its \"exports\" record lacks the create or destroy function";
  const struct {
    const char* module;
    std::string error;
  } cases[] = {
      {FIXTURE_REV94, "Refused " + text(FIXTURE_REV94) + ": interface revision 94, this host needs 95"},
      // A newer revision is refused too: the host knows only its own record.
      {FIXTURE_REV96, "Refused " + text(FIXTURE_REV96) + ": interface revision 96, this host needs 95"},
      {FIXTURE_NOEXPORTS,
       "Refused " + text(FIXTURE_NOEXPORTS) + ": no \"exports\" record, not a plugin module"},
      {FIXTURE_NOCREATE, "Refused " + text(FIXTURE_NOCREATE) + lacksFunction},
      {FIXTURE_NODESTROY, "Refused " + text(FIXTURE_NODESTROY) + lacksFunction},
  };
  // A fresh folder and host for each module, so the empty plugin list and console speak for that
  // one refusal.
  for (const auto& c : cases) {
    TempFolder dir;
    hostrt::Host host(hostrt::HostOptions{dir.path(), 60});
    std::string error;
    EXPECT_EQ(host.LoadPlugin(c.module, &error), nullptr);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(host.Plugins().empty());
    EXPECT_TRUE(host.ConsoleLines().empty());
    // Asked while the host is still alive, so it is the refusal that must have closed the module,
    // not the host's destructor.
    EXPECT_FALSE(IsModuleLoaded(c.module)) << c.module;
  }

  TempFolder dir;
  hostrt::Host host(hostrt::HostOptions{dir.path(), 60});
  std::string error;
  EXPECT_EQ(host.LoadPlugin(dir.path() / "missing.so", &error), nullptr);
  EXPECT_EQ(error, "Cannot load module " + (dir.path() / "missing.so").u8string() + ": no such file");
}

// The plugin object exists by the time onLoad throws, so the host has to go the whole way back:
// log the failure, destroy the object, close the module, and hand the same text to the caller.
TEST(Loader, AThrowingOnLoadIsLoggedAndUndone) {
  TempFolder dir;
  hostrt::Host host(hostrt::HostOptions{dir.path(), 60});
  std::string error;
  EXPECT_EQ(host.LoadPlugin(FIXTURE_THROWS, &error), nullptr);
  const std::string failure = "Plugin " + std::filesystem::path(FIXTURE_THROWS).u8string() +
                              " failed to load: onLoad threw: fixture refuses to load";
  EXPECT_EQ(error, failure);
  // A registration that survived the failed load would point into a closed module. The name has to
  // be unknown by now.
  host.Execute("fx_leftover");
  EXPECT_EQ(host.ConsoleLines().Since(0),
            (Lines{failure, "fixture: destroyFn", "fixture: object destroyed", "fixture: module closing",
                   "Unknown command or variable: fx_leftover"}));
  EXPECT_TRUE(host.Plugins().empty());
  EXPECT_FALSE(IsModuleLoaded(FIXTURE_THROWS));
}

// GoogleTest wants one fixture class per suite name, so the tests that need the loaded fixture are
// LoaderTest and the plain ones Loader.
class LoaderTest : public HostWithFixture {};

TEST_F(LoaderTest, ReadsTheRecordAndFillsThePlugin) {
  const BakkesMod::Plugin::PluginDescription& record = plugin_->Description();
  EXPECT_EQ(record.interfaceRevision, 95u);
  EXPECT_STREQ(record.typeName, "FixturePlugin");
  EXPECT_STREQ(record.displayName, "Fixture Plugin");
  EXPECT_EQ(host_.Plugins(), std::vector<hostrt::LoadedPlugin*>{plugin_});
  EXPECT_TRUE(IsModuleLoaded(FIXTURE_GOOD));
  // Read from 0 rather than with NewLines(): SetUp took its mark after the load, so the onLoad
  // line lies before it.
  EXPECT_EQ(host_.ConsoleLines().Since(0), Lines{"fixture: onLoad"});
  // An assertion, because the lines below dereference the handle.
  ASSERT_TRUE(plugin_->Handle());
  EXPECT_TRUE(plugin_->Handle()->cvars);
  EXPECT_TRUE(plugin_->Handle()->game);
  EXPECT_EQ(plugin_->Handle()->game->GetBakkesModPath(), dir_.path() / "data");
  // The test makes only the temporary folder's path known to the host; data/cfg is expected to be
  // there once the plugin has loaded.
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "data" / "cfg"));
}

TEST_F(LoaderTest, TheSettingsWindowViewCrossesTheModuleBoundary) {
  // The fixture is built with hidden visibility, like a real plugin.
  BakkesMod::Plugin::PluginSettingsWindow* window = plugin_->SettingsWindow();
  // A non-null pointer is not enough. The title and the context line below show that calls through
  // it land in the plugin's own code.
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->GetSettingsTitle(), "Fixture");
  host_.SetUiContext(1234);
  EXPECT_EQ(NewLines(), Lines{"fixture: ui context 1234"});

  std::string error;
  hostrt::LoadedPlugin* plain = host_.LoadPlugin(FIXTURE_NOWINDOW, &error);
  ASSERT_NE(plain, nullptr) << error;
  // A plugin without a settings window loads normally and gives null here, so callers have to
  // check before they use the pointer.
  EXPECT_EQ(plain->SettingsWindow(), nullptr);
}

TEST(Loader, HandsAnEarlierUiContextOverAfterOnLoad) {
  TempFolder dir;
  hostrt::Host host(hostrt::HostOptions{dir.path(), 60});
  // No plugin is loaded yet: the host has to remember the context and hand it to a later arrival,
  // once its onLoad has returned.
  host.SetUiContext(77);
  std::string error;
  ASSERT_NE(host.LoadPlugin(FIXTURE_GOOD, &error), nullptr) << error;
  EXPECT_EQ(host.ConsoleLines().Since(0), (Lines{"fixture: onLoad", "fixture: ui context 77"}));
}

TEST_F(LoaderTest, UnloadingStopsEverythingThePluginRegistered) {
  // One registration of each kind: a variable, a change hook on it, a timer and a drawable. The
  // unload has to deal with all four.
  host_.Execute("fx_register kept 0; fx_hook kept plugin; fx_timeout 0.5 pending; fx_draw x");
  host_.RunFrame();
  ASSERT_EQ(host_.LastFrameCanvasCalls().size(), 5u);
  CVarWrapper kept = host_.GetCvar("kept");
  // Drops the lines of the set-up, so the next call starts at the unload.
  NewLines();

  host_.UnloadPlugin(plugin_);
  // The order matters: onUnload needs a live object, and the destroy function and destructor are
  // module code, so the module closes last.
  EXPECT_EQ(NewLines(), (Lines{"fixture: onUnload", "fixture: destroyFn", "fixture: object destroyed",
                               "fixture: module closing"}));
  EXPECT_FALSE(IsModuleLoaded(FIXTURE_GOOD));
  EXPECT_TRUE(host_.Plugins().empty());

  kept.setValue(1);  // variables stay with the host, the plugin's hook does not
  // 60 frames at 60 fps are one second, twice the timer's 0.5 s. Had the timer or the hook
  // survived, its line would appear before the unknown-command line expected below.
  for (int i = 0; i < 60; ++i) host_.RunFrame();
  EXPECT_TRUE(host_.LastFrameCanvasCalls().empty());
  host_.Execute("fx_echo gone");
  EXPECT_EQ(NewLines(), Lines{"Unknown command or variable: fx_echo"});
  EXPECT_EQ(kept.getStringValue(), "1");
  EXPECT_EQ(host_.GetCvar("fx_draw").getStringValue(), "x");

  host_.UnloadPlugin(plugin_);  // no longer loaded: nothing happens
  EXPECT_TRUE(NewLines().empty());

  std::string error;
  ASSERT_NE(host_.LoadPlugin(FIXTURE_GOOD, &error), nullptr) << error;
  // No new fx_draw is needed: the variable stayed with the host and still holds x, so the reloaded
  // plugin draws the same 5 calls as before.
  host_.RunFrame();
  EXPECT_EQ(host_.LastFrameCanvasCalls().size(), 5u);
}

// The host program may unload a plugin from its own callbacks (a console sink,
// a hook of its own) while the runtime is partway through a list that holds
// the plugin's callbacks: those must neither run nor outlive the module.
TEST_F(LoaderTest, UnloadingInTheMiddleOfAFrameOrAHookList) {
  const Lines unloadLines{"fixture: onUnload", "fixture: destroyFn", "fixture: object destroyed",
                          "fixture: module closing"};
  // The host writes this line once the exception has left the drawable but while the frame is
  // still being drawn, so the unload changes the list of drawables in the middle of its walk. The
  // unload's own lines come through this sink too and do not match.
  host_.SetConsoleSink([&](const std::string& line) {
    if (line == "Plugin fixture_good threw in its drawable: drawable failed") host_.UnloadPlugin(plugin_);
  });
  host_.Execute("fx_draw throw");
  host_.RunFrame();
  // The second frame would write the failure line again if the drawable were still listed; one
  // such line is expected.
  host_.RunFrame();
  Lines expected{"Plugin fixture_good threw in its drawable: drawable failed"};
  expected.insert(expected.end(), unloadLines.begin(), unloadLines.end());
  EXPECT_EQ(NewLines(), expected);
  EXPECT_FALSE(IsModuleLoaded(FIXTURE_GOOD));

  std::string error;
  plugin_ = host_.LoadPlugin(FIXTURE_GOOD, &error);
  ASSERT_NE(plugin_, nullptr) << error;
  // fx_draw still holds "throw", but no frame runs from here on. With the sink gone, the hook
  // below is what unloads the plugin.
  host_.SetConsoleSink(nullptr);
  host_.Execute("fx_register watched 0");
  CVarWrapper watched = host_.GetCvar("watched");
  // Added before the plugin's hook, so it runs first and unloads the plugin while that hook is
  // still ahead in the same list. The lambda reads plugin_ when it runs, hence the newly loaded
  // one.
  watched.addOnValueChanged([&](std::string, CVarWrapper) { host_.UnloadPlugin(plugin_); });
  host_.Execute("fx_hook watched plugin");
  NewLines();
  watched.setValue(1);
  // Just the unload lines: a line from the plugin's own hook would mean that it ran after its
  // module had been told to go.
  EXPECT_EQ(NewLines(), unloadLines);
  EXPECT_FALSE(IsModuleLoaded(FIXTURE_GOOD));
}

TEST(Loader, UnloadingAPluginWhoseTimerIsDueInTheSameFrame) {
  Lines lines;
  TempFolder dir;
  hostrt::Host host(hostrt::HostOptions{dir.path(), 60});
  std::string error;
  hostrt::LoadedPlugin* first = host.LoadPlugin(FIXTURE_GOOD, &error);
  ASSERT_NE(first, nullptr) << error;
  // A delay of 0 makes the timer due in the next frame. Timer b below gets the same delay, so both
  // are due together, with a set first.
  host.Execute("fx_timeout 0 a");
  // The second module's notifiers replace the first one's names.
  hostrt::LoadedPlugin* second = host.LoadPlugin(FIXTURE_NOWINDOW, &error);
  ASSERT_NE(second, nullptr) << error;
  host.Execute("fx_timeout 0 b");
  host.SetConsoleSink([&](const std::string& line) {
    lines.push_back(line);
    // "timer a" is written from within the first plugin's timer, while b, due in the same frame,
    // has yet to run. Unloading its owner now must cancel b.
    if (line == "timer a") host.UnloadPlugin(second);
  });
  host.RunFrame();
  // A second frame, to catch a timer b that was merely put off rather than cancelled.
  host.RunFrame();
  // The sink refers to `second`, a local declared after the host and so gone before it. The host's
  // destructor still unloads the first plugin and writes lines, which must not reach the sink.
  host.SetConsoleSink(nullptr);
  EXPECT_EQ(lines, (Lines{"timer a", "fixture: onUnload", "fixture: destroyFn", "fixture: object destroyed",
                          "fixture: module closing"}));
  EXPECT_FALSE(IsModuleLoaded(FIXTURE_NOWINDOW));
}

TEST(Loader, TheHostUnloadsWhatIsLeftAndOutlivedHandlesGoInert) {
  // Both locals stand outside the block because they are used after the host is destroyed: the
  // sink appends to `lines` during the host's destructor, and the handle is tried afterwards.
  Lines lines;
  CVarWrapper outlived;
  {
    TempFolder dir;
    hostrt::Host host(hostrt::HostOptions{dir.path(), 60});
    // The host's console lines go away with it, so a sink has to collect what the last unload
    // writes.
    host.SetConsoleSink([&](const std::string& line) { lines.push_back(line); });
    std::string error;
    ASSERT_NE(host.LoadPlugin(FIXTURE_GOOD, &error), nullptr) << error;
    host.Execute("fx_register survivor 3");
    outlived = host.GetCvar("survivor");
    // The handle is live here, which makes its turning false below the effect of the host's end.
    ASSERT_TRUE(outlived);
  }
  EXPECT_EQ(lines, (Lines{"fixture: onLoad", "fixture: onUnload", "fixture: destroyFn",
                          "fixture: object destroyed", "fixture: module closing"}));
  EXPECT_FALSE(IsModuleLoaded(FIXTURE_GOOD));
  EXPECT_FALSE(outlived);
  // Writing through a dead handle does nothing, and reading gives an empty string, neither the old
  // 3 nor the new 4.
  outlived.setValue(4);
  EXPECT_EQ(outlived.getStringValue(), "");
}

#if !defined(_WIN32)
// Loads and unloads in a loop while another thread renames a cut copy and a
// whole copy of the module over its path, as a build or a copy does. The
// file the host checks must be the file the system maps: a cut copy mapped
// past its end dies at the first touch (SIGBUS). In a child process, so
// that a crash is this test's failure rather than the end of the suite.
TEST(Loader, AModuleRenamedOverWhileItLoadsNeverCrashesTheHost) {
  constexpr int kLoads = 600;
  TempFolder dir;
  const std::filesystem::path module = dir.path() / "fixture_good.so";
  const std::string whole = testsupport::ReadBytes(FIXTURE_GOOD);
  testsupport::WriteBytes(dir.path() / "whole", whole);
  // Cut in the middle of its last loadable segment, which the loader maps
  // and writes as it relocates.
  const auto ranges = testsupport::DescribeModule(whole);
  ASSERT_TRUE(ranges.has_value());
  // Each loadable range overwrites the last, so the final one counts: at offset 12000 with size
  // 800 it gives 12400. With no such range the value stays 0 and the assertion below stops the
  // test.
  std::uint64_t cutAt = 0;
  for (const auto& range : *ranges) {
    if (range.kind == testsupport::DescribedRange::Kind::kLoadable) cutAt = range.offset + range.size / 2;
  }
  ASSERT_GT(cutAt, 0u);
  testsupport::WriteBytes(dir.path() / "cut", whole.substr(0, cutAt));
  // The module starts out whole, so the first load finds a file even if the renamer has not run
  // yet.
  testsupport::WriteBytes(module, whole);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // No GoogleTest checks inside the child: a failure recorded there would be lost with the
  // process. The parent judges by the exit status alone.
  if (child == 0) {
    std::atomic<bool> stop{false};
    std::thread renamer([&] {
      // A new name for one of the two files, renamed over the module: as
      // fast as the system renames.
      for (long i = 0; !stop; ++i) {
        const std::filesystem::path next = dir.path() / "next";
        // The error_code overloads keep a failed link or rename from throwing, which would end the
        // child from this thread and look like a crash of the host.
        std::error_code ignored;
        // The two files have to alternate. When both names already refer to the same file, rename
        // does nothing and leaves "next" in place, and the following link would then fail.
        std::filesystem::create_hard_link(dir.path() / (i % 2 == 0 ? "cut" : "whole"), next, ignored);
        // The rename swaps the name in one step, so a load finds one complete file or the other,
        // never a half-written one. A module that is already open keeps its old file.
        std::filesystem::rename(next, module, ignored);
      }
    });
    {
      // In a scope of its own, so the host is destroyed while the renames go on, and before _exit,
      // which runs no destructors.
      hostrt::Host host(hostrt::HostOptions{dir.path() / "data", 60});
      for (int i = 0; i < kLoads; ++i) {
        std::string error;
        // Either result will do: a cut copy is refused, a whole one loads and is unloaded at once
        // so that the next round opens the path afresh.
        if (hostrt::LoadedPlugin* plugin = host.LoadPlugin(module, &error)) host.UnloadPlugin(plugin);
      }
    }
    stop = true;
    renamer.join();
    // Returning instead would let the child carry on with the rest of the suite and destroy its
    // own copy of `dir`, whose folder the parent still uses.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An assertion, since the exit status checked below means something only for a child that was
  // not killed by a signal.
  ASSERT_FALSE(WIFSIGNALED(status)) << "the host died by signal " << WTERMSIG(status) << " ("
                                    << strsignal(WTERMSIG(status)) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

#if !defined(_WIN32)
// The fixture module, whole in length, with its dynamic entries edited:
// `edit` gets them and their count.
using DynamicEdit = void (*)(Elf64_Dyn* entries, std::size_t count);

// Takes the bytes by value, so the caller's copy stays as it was, and edits in place, so the
// length does not change. It expects a complete 64-bit ELF module and follows its offsets as they
// stand.
std::string WithDynamicEdited(std::string bytes, DynamicEdit edit) {
  Elf64_Ehdr header{};
  // Copied out because the bytes of a string need not be aligned for the ELF structures.
  std::memcpy(&header, bytes.data(), sizeof header);
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type != PT_DYNAMIC) continue;
    // The count covers the whole segment, including spare entries after the terminator: 464 bytes
    // at 16 bytes an entry make 29.
    edit(reinterpret_cast<Elf64_Dyn*>(bytes.data() + segment.p_offset), segment.p_filesz / sizeof(Elf64_Dyn));
  }
  return bytes;
}

// The first entry of `tag`.
Elf64_Dyn* Entry(Elf64_Dyn* entries, std::size_t count, Elf64_Sxword tag) {
  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].d_tag == tag) return &entries[i];
  }
  // Records a failure and lets the test go on. The dummy entry below gives the caller's edit
  // somewhere harmless to write, so a missing tag does not become a null dereference.
  ADD_FAILURE() << "the fixture has no dynamic entry " << tag;
  static Elf64_Dyn none{};
  return &none;
}

// An address in no segment of a small module.
constexpr Elf64_Addr kNowhere = 0x7fff0000;

// `what` names the case in the test's name and in failure output; `reason` is the tail of the
// expected refusal. `edit` is a plain function pointer, so the lambdas below cannot capture
// anything.
struct DynamicCase {
  const char* what;
  DynamicEdit edit;
  std::string reason;
};

// GoogleTest finds this by the argument's type; without it a failing case would be printed as raw
// bytes.
void PrintTo(const DynamicCase& c, std::ostream* out) { *out << c.what; }

class BrokenDynamicSection : public ::testing::TestWithParam<DynamicCase> {};

// A module of full length whose dynamic section the system's loader cannot
// use: it used to crash the host inside the loader (SIGSEGV). The check
// refuses it with the refusal line's own form and a reason of its own.
TEST_P(BrokenDynamicSection, IsRefusedBeforeTheLoaderOpensIt) {
  TempFolder dir;
  const std::filesystem::path module = dir.path() / "broken.so";
  // The edited module is as long as the original, so the byte count in the message is the full
  // size and the refusal must come from the dynamic section.
  const std::string bytes = WithDynamicEdited(testsupport::ReadBytes(FIXTURE_GOOD), GetParam().edit);
  testsupport::WriteBytes(module, bytes);
  hostrt::Host host(hostrt::HostOptions{dir.path() / "data", 60});
  std::string error;
  EXPECT_EQ(host.LoadPlugin(module, &error), nullptr);
  EXPECT_EQ(error, "Cannot load module " + module.u8string() + ": the file is cut short or malformed (" +
                       std::to_string(bytes.size()) + " bytes): " + GetParam().reason);
  EXPECT_TRUE(host.Plugins().empty());
  EXPECT_FALSE(IsModuleLoaded(module));
}

// Each case spoils one aspect of a module that otherwise loads. To take an entry away, a case
// retags it as DT_DEBUG instead of DT_NULL, which would end the list there and hide the entries
// after it.
INSTANTIATE_TEST_SUITE_P(
    Edits, BrokenDynamicSection,
    ::testing::Values(
        DynamicCase{"zeroed", [](Elf64_Dyn* e, std::size_t n) { std::memset(e, 0, n * sizeof *e); },
                    "its dynamic section is empty"},
        DynamicCase{"string table outside",
                    [](Elf64_Dyn* e, std::size_t n) { Entry(e, n, DT_STRTAB)->d_un.d_ptr = kNowhere; },
                    "its string table (DT_STRTAB) lies outside its loadable segments"},
        DynamicCase{"symbol table outside",
                    [](Elf64_Dyn* e, std::size_t n) { Entry(e, n, DT_SYMTAB)->d_un.d_ptr = kNowhere; },
                    "its symbol table (DT_SYMTAB) lies outside its loadable segments"},
        DynamicCase{"hash table outside",
                    [](Elf64_Dyn* e, std::size_t n) { Entry(e, n, DT_GNU_HASH)->d_un.d_ptr = kNowhere; },
                    "its symbol hash table (DT_GNU_HASH) lies outside its loadable segments"},
        DynamicCase{"no hash table",
                    [](Elf64_Dyn* e, std::size_t n) { Entry(e, n, DT_GNU_HASH)->d_tag = DT_DEBUG; },
                    "it has no symbol hash table (DT_HASH or DT_GNU_HASH)"},
        DynamicCase{"relocations without their size",
                    [](Elf64_Dyn* e, std::size_t n) { Entry(e, n, DT_RELASZ)->d_tag = DT_DEBUG; },
                    "its relocation table (DT_RELA) has no size (DT_RELASZ)"},
        DynamicCase{"PLT relocations outside",
                    [](Elf64_Dyn* e, std::size_t n) { Entry(e, n, DT_JMPREL)->d_un.d_ptr = kNowhere; },
                    "its PLT relocation table (DT_JMPREL) lies outside its loadable segments"},
        DynamicCase{"initialisers outside",
                    [](Elf64_Dyn* e, std::size_t n) { Entry(e, n, DT_INIT_ARRAY)->d_un.d_ptr = kNowhere; },
                    "its array of initialisers (DT_INIT_ARRAY) lies outside its loadable segments"},
        DynamicCase{"a needed name outside the strings",
                    [](Elf64_Dyn* e, std::size_t n) {
                      // Offsets into a table of N bytes run from 0 to N-1, so an offset equal to
                      // the size is the first one outside: 500 in a table of 500 bytes.
                      Entry(e, n, DT_NEEDED)->d_un.d_val = Entry(e, n, DT_STRSZ)->d_un.d_val;
                    },
                    "a needed library's name (DT_NEEDED) lies outside its string table"},
        DynamicCase{"no end",
                    [](Elf64_Dyn* e, std::size_t n) {
                      // All terminators have to go, not just the first: the segment may hold spare
                      // null entries after it, and any one left would still end the list.
                      for (std::size_t i = 0; i < n; ++i) {
                        if (e[i].d_tag == DT_NULL) e[i].d_tag = DT_DEBUG;
                      }
                    },
                    "its dynamic entries do not end (DT_NULL) inside its dynamic segment"}),
    [](const auto& param) {
      // GoogleTest accepts letters, digits and underscores in a parameter's name, and names must
      // differ: "no hash table" becomes "no_hash_table".
      std::string name = param.param.what;
      // The cast matters because isalnum is undefined for a negative char.
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });
#endif

}  // namespace
