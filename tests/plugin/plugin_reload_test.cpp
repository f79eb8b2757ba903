// The module unloaded, reloaded and loaded again from the host's console, as
// a player does while the game runs: the variables and the saved file carry
// the settings over, nothing of the old instance keeps running, the
// storage's guard against early writes holds for every instance, a command
// in the settings file takes effect at the right moment, and the settings
// page follows the plugin in and out of the host's settings window.
//
// File writes are counted with Linux's inotify on the real data folder.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "HostedUi.h"
#include "files.h"
#include "hostui/console_window.h"
#include "module_host.h"
#include "pluginsdk/pluginsdk.h"

namespace {

using hostrt::CanvasCall;
using testsupport::ModuleHost;

const std::string kLoadTickwell = std::string("plugin load \"") + testsupport::kModulePath + "\"";
const std::string kUnloadTickwell = "plugin unload Tickwell";
const std::string kReloadTickwell = "plugin reload Tickwell";

// Counts how often a file was replaced: the storage writes a temporary file
// and renames it over the old one, and inotify reports each rename into the
// folder (and each direct write) by name.
class ReplaceCounter {
 public:
  explicit ReplaceCounter(const std::filesystem::path& file) : name_(file.filename().string()) {
    std::filesystem::create_directories(file.parent_path());
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0) << "inotify is not available";
    if (fd_ >= 0) {
      EXPECT_GE(inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    }
  }
  ~ReplaceCounter() {
    if (fd_ >= 0) close(fd_);
  }
  ReplaceCounter(const ReplaceCounter&) = delete;
  ReplaceCounter& operator=(const ReplaceCounter&) = delete;

  // The replacements since the last call.
  int Take() {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; fd_ >= 0 && (got = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

std::size_t CountOps(const std::vector<CanvasCall>& calls, CanvasCall::Op op) {
  return static_cast<std::size_t>(
      std::count_if(calls.begin(), calls.end(), [op](const CanvasCall& call) { return call.op == op; }));
}

class PluginReload : public ::testing::Test {
 protected:
  // Loads the module and opens the host's UI with the settings page closed.
  void Start() {
    ASSERT_NE(moduleHost_.Load(), nullptr);
    ui_ = std::make_unique<plugintest::HostedUi>(moduleHost_.host());
    ui_->SetSettingsOpen(false);
  }
  void StartPastDelayedLoad() {
    ASSERT_NO_FATAL_FAILURE(Start());
    PastDelayedLoad();
  }
  void PastDelayedLoad() { ui_->Frames(testsupport::kFramesPastDelayedLoad); }

  void Run(const std::string& line) { moduleHost_.host().Execute(line); }
  CVarWrapper Cvar(const char* name) { return moduleHost_.host().GetCvar(name); }
  void Set(const char* name, const std::string& value) { Cvar(name).setValue(value); }
  std::string Value(const char* name) { return Cvar(name).getStringValue(); }
  std::string LastConsoleLine() {
    const hostrt::ConsoleHistory& lines = moduleHost_.host().ConsoleLines();
    return lines.empty() ? "" : lines.back();
  }
  std::size_t ConsoleCount(const std::string& line) {
    const hostrt::ConsoleHistory& lines = moduleHost_.host().ConsoleLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  const std::vector<CanvasCall>& DrawFrame() {
    ui_->Frame();
    return moduleHost_.host().LastFrameCanvasCalls();
  }
  std::string SavedFile() { return testsupport::ReadBytes(moduleHost_.settingsFile()); }

  ModuleHost moduleHost_;
  std::unique_ptr<plugintest::HostedUi> ui_;
};

// ---- Variables and the saved file carry the settings over ----

TEST_F(PluginReload, NewInstanceSeesTheSettingsOfTheOldOne) {
  ASSERT_NO_FATAL_FAILURE(StartPastDelayedLoad());
  Set("tkw_format", "time_24h");
  Set("tkw_location", "top_left");
  Set("tkw_scale", "2.5");
  Run(kReloadTickwell);
  ASSERT_EQ(LastConsoleLine(), "Plugin Tickwell reloaded");
  ASSERT_NE(moduleHost_.plugin(), nullptr);

  for (int phase = 0; phase < 2; ++phase) {
    SCOPED_TRACE(phase == 0 ? "right after the reload" : "after the new instance's delayed load");
    EXPECT_EQ(Value("tkw_format"), "time_24h");
    EXPECT_EQ(Value("tkw_location"), "top_left");
    EXPECT_EQ(Cvar("tkw_scale").getFloatValue(), 2.5f);
    EXPECT_EQ(Value("tkw_show"), "1");
    PastDelayedLoad();
  }
}

// A change the storage cannot see (no instance, or one whose delayed load is
// still to come) gives way to the saved file 0.1 s after the next load.
struct EarlyChange {
  const char* name;
  std::vector<std::string> before;  // commands before the change
  std::vector<std::string> after;   // and after it
};

void PrintTo(const EarlyChange& row, std::ostream* out) { *out << row.name; }

class ChangeBeforeTheDelayedLoad : public PluginReload, public ::testing::WithParamInterface<EarlyChange> {};

TEST_P(ChangeBeforeTheDelayedLoad, GivesWayToTheSavedFile) {
  ASSERT_NO_FATAL_FAILURE(StartPastDelayedLoad());
  Set("tkw_format", "time_24h");  // saved at once
  for (const std::string& line : GetParam().before) Run(line);
  Set("tkw_format", "date");
  for (const std::string& line : GetParam().after) Run(line);
  ASSERT_NE(moduleHost_.plugin(), nullptr);

  ui_->Frames(2);
  EXPECT_EQ(Value("tkw_format"), "date") << "kept until the delayed load";
  PastDelayedLoad();
  EXPECT_EQ(Value("tkw_format"), "time_24h");
  EXPECT_NE(SavedFile().find("tkw_format \"time_24h\""), std::string::npos) << SavedFile();
}

INSTANTIATE_TEST_SUITE_P(
    Reload, ChangeBeforeTheDelayedLoad,
    ::testing::Values(EarlyChange{"WhileUnloaded", {kUnloadTickwell}, {kLoadTickwell}},
                      EarlyChange{"RightAfterAReload", {kReloadTickwell}, {}},
                      EarlyChange{"RightAfterALoad", {kUnloadTickwell, kLoadTickwell}, {}}),
    [](const ::testing::TestParamInfo<EarlyChange>& row) { return std::string(row.param.name); });

// ---- Nothing of the old instance is left ----

// Two reloads: anything an instance leaves behind would run twice or three
// times, or run code of a closed module.
TEST_F(PluginReload, AfterReloadsOneDrawableOneNotifierOneHookPerVariable) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ReplaceCounter writes(moduleHost_.settingsFile());
  Run(kReloadTickwell);
  PastDelayedLoad();
  Run(kReloadTickwell);
  ASSERT_EQ(LastConsoleLine(), "Plugin Tickwell reloaded");

  Run("writeconfig");
  EXPECT_EQ(ConsoleCount("PersistentStorage: writeconfig skipped, the settings in " +
                         moduleHost_.settingsFile().string() + " are not loaded yet"),
            1u);
  PastDelayedLoad();
  writes.Take();

  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(DrawFrame().size(), 7u) << "frame " << frame;
  Run("writeconfig");
  EXPECT_EQ(writes.Take(), 1) << "writeconfig";
  const struct {
    const char* name;
    const char* value;
  } changes[] = {{"tkw_color", "#00FF00"},      {"tkw_fb_alpha", "80.0"}, {"tkw_format", "date"},
                 {"tkw_location", "top_right"}, {"tkw_scale", "2.0"},     {"tkw_show", "0"}};
  for (const auto& change : changes) {
    Set(change.name, change.value);
    EXPECT_EQ(writes.Take(), 1) << change.name;
  }
}

// ---- The storage's guard holds for every instance ----

TEST_F(PluginReload, UnloadAfterTheDelayedLoadWritesTheCurrentValues) {
  ASSERT_NO_FATAL_FAILURE(StartPastDelayedLoad());
  Set("tkw_scale", "3.0");
  std::filesystem::remove(moduleHost_.settingsFile());
  ReplaceCounter writes(moduleHost_.settingsFile());
  Run(kUnloadTickwell);
  ASSERT_EQ(LastConsoleLine(), "Plugin Tickwell unloaded");
  EXPECT_EQ(writes.Take(), 1);
  EXPECT_NE(SavedFile().find("tkw_scale \"3.0\""), std::string::npos) << SavedFile();

  // Neither the storage's command nor its change hooks outlive it.
  Run("writeconfig");
  Set("tkw_scale", "5.0");
  EXPECT_EQ(writes.Take(), 0) << "written while unloaded";
  Run(kLoadTickwell);
  ui_->Frames(2);
  EXPECT_EQ(Cvar("tkw_scale").getFloatValue(), 5.0f);
  PastDelayedLoad();
  EXPECT_EQ(Cvar("tkw_scale").getFloatValue(), 3.0f) << "loaded 0.1 s after the load";
  EXPECT_EQ(writes.Take(), 0) << "loading the file writes nothing";
}

// Another plugin's hook on a setting unloads Tickwell: the unload runs as
// that hook returns, before Tickwell's own hook of the same change has run.
// The file gets the value the variable holds all the same, and the next load
// gives it back.
TEST_F(PluginReload, AnUnloadQueuedByAnEarlierHookOfAChangeWritesThatChange) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Run(std::string("plugin load \"") + BESIDE_PLUGIN + "\"");
  Run("fx_hook tkw_fb_alpha first \"plugin unload Tickwell\"");
  Run(kReloadTickwell);  // Tickwell's hooks now come after the fixture's
  PastDelayedLoad();
  Set("tkw_fb_alpha", "2");
  ASSERT_EQ(moduleHost_.plugin(), nullptr);
  EXPECT_NE(SavedFile().find("tkw_fb_alpha \"2\""), std::string::npos) << SavedFile();
  Run("cvar_remove fx_draw; plugin unload fixture_good");
  Run(kLoadTickwell);
  Set("tkw_fb_alpha", "90");  // while the saved file is still to load
  PastDelayedLoad();
  EXPECT_EQ(Value("tkw_fb_alpha"), "2");
}

// Within 0.1 s of a load the settings are not loaded yet: an unload (or the
// unload half of a reload) must leave the file exactly as it was.
struct EarlyUnload {
  const char* name;
  bool hasFile;
  const char* command;
};

void PrintTo(const EarlyUnload& row, std::ostream* out) { *out << row.name; }

class UnloadBeforeTheDelayedLoad : public PluginReload, public ::testing::WithParamInterface<EarlyUnload> {};

// Laid out as the storage never writes it, so any rewrite shows.
const char* const kHandWrittenFile = "// mine\ntkw_scale 4\n\ntkw_format time_12h // short\n";

TEST_P(UnloadBeforeTheDelayedLoad, LeavesTheFileAsItWas) {
  const std::filesystem::path file = moduleHost_.settingsFile();
  if (GetParam().hasFile) testsupport::WriteBytes(file, kHandWrittenFile);
  ReplaceCounter writes(file);
  ASSERT_NO_FATAL_FAILURE(Start());
  ui_->Frames(3);
  Set("tkw_scale", "7.0");
  Run(GetParam().command);
  ui_->Frames(3);

  EXPECT_EQ(writes.Take(), 0);
  if (GetParam().hasFile) {
    EXPECT_EQ(SavedFile(), kHandWrittenFile);
  } else {
    EXPECT_FALSE(std::filesystem::exists(file)) << "no file is created";
  }
}

INSTANTIATE_TEST_SUITE_P(Reload, UnloadBeforeTheDelayedLoad,
                         ::testing::Values(EarlyUnload{"UnloadWithFile", true, "plugin unload Tickwell"},
                                           EarlyUnload{"UnloadWithoutFile", false, "plugin unload Tickwell"},
                                           EarlyUnload{"ReloadWithFile", true, "plugin reload Tickwell"},
                                           EarlyUnload{"ReloadWithoutFile", false, "plugin reload Tickwell"}),
                         [](const ::testing::TestParamInfo<EarlyUnload>& row) {
                           return std::string(row.param.name);
                         });

// ---- Plugin commands in the settings file ----

// The unload waits until the storage's timer has returned: the lines after it
// still apply, and the storage, done loading, writes them at its unload.
TEST_F(PluginReload, UnloadInTheSettingsFileRunsRightAfterTheDelayedLoad) {
  testsupport::WriteBytes(moduleHost_.settingsFile(), "plugin unload Tickwell\ntkw_format \"date\"\n");
  ASSERT_NO_FATAL_FAILURE(Start());
  std::size_t lastCalls = 0;
  while (moduleHost_.plugin() != nullptr && moduleHost_.host().FrameNumber() < 20) {
    lastCalls = moduleHost_.host().LastFrameCanvasCalls().size();
    ui_->Frame();
  }
  ASSERT_EQ(moduleHost_.plugin(), nullptr) << "still loaded after 20 frames";
  EXPECT_EQ(moduleHost_.host().FrameNumber(), 6u) << "the frame of the storage's timer";
  EXPECT_EQ(lastCalls, 7u) << "the frame before still drew";
  EXPECT_TRUE(moduleHost_.host().LastFrameCanvasCalls().empty()) << "unloaded before the drawables ran";
  EXPECT_EQ(LastConsoleLine(), "Plugin Tickwell unloaded");
  EXPECT_EQ(Value("tkw_format"), "date");
  EXPECT_NE(SavedFile().find("tkw_format \"date\" //Clock time format"), std::string::npos) << SavedFile();

  ui_->Frames(30);
  EXPECT_EQ(moduleHost_.plugin(), nullptr);
  EXPECT_EQ(ConsoleCount("Tikka Plugin loaded!"), 1u);
}

TEST_F(PluginReload, ReloadInTheSettingsFileIsRefusedOnce) {
  testsupport::WriteBytes(moduleHost_.settingsFile(),
                          std::string(testsupport::kDefaultSettingsFile) + "plugin reload Tickwell\n");
  ASSERT_NO_FATAL_FAILURE(Start());
  ui_->Frames(60);

  ASSERT_NE(moduleHost_.plugin(), nullptr);
  EXPECT_EQ(ConsoleCount(moduleHost_.settingsFile().string() +
                         ":7: plugin: Tickwell cannot reload itself from its own callback"),
            1u);
  EXPECT_EQ(ConsoleCount("Tikka Plugin loaded!"), 1u) << "loaded once, never again";
  EXPECT_EQ(ConsoleCount("PersistentStorage: Loading the persistent storage cfg"), 1u);
  EXPECT_EQ(ConsoleCount("Plugin Tickwell reloaded"), 0u);
  EXPECT_EQ(DrawFrame().size(), 7u);
}

// ---- Two plugins at once ----

struct SecondPlugin {
  const char* unloaded;
  bool tickwellDraws;
};

void PrintTo(const SecondPlugin& row, std::ostream* out) { *out << row.unloaded << " unloaded"; }

class BesideAnotherPlugin : public PluginReload, public ::testing::WithParamInterface<SecondPlugin> {};

// Each draws one string: the clock its time, the fixture the text of fx_draw.
bool FixtureDrew(const std::vector<CanvasCall>& calls) {
  return std::any_of(calls.begin(), calls.end(), [](const CanvasCall& call) {
    return call.op == CanvasCall::Op::DrawString && call.text == "beside";
  });
}

TEST_P(BesideAnotherPlugin, BothDrawAndTheOneLeftGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Run(std::string("plugin load \"") + BESIDE_PLUGIN + "\"");
  ASSERT_EQ(LastConsoleLine(), "Plugin fixture_good loaded");
  Set("fx_draw", "beside");
  const std::vector<CanvasCall>& both = DrawFrame();
  EXPECT_EQ(CountOps(both, CanvasCall::Op::DrawString), 2u);
  EXPECT_TRUE(FixtureDrew(both));

  Run(std::string("plugin unload ") + GetParam().unloaded);
  ASSERT_EQ(LastConsoleLine(), std::string("Plugin ") + GetParam().unloaded + " unloaded");
  for (int frame = 0; frame < 3; ++frame) {
    const std::vector<CanvasCall>& calls = DrawFrame();
    EXPECT_EQ(CountOps(calls, CanvasCall::Op::DrawString), 1u) << "frame " << frame;
    EXPECT_EQ(FixtureDrew(calls), !GetParam().tickwellDraws) << "frame " << frame;
    EXPECT_EQ(calls.size(), GetParam().tickwellDraws ? 7u : 5u) << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(Reload, BesideAnotherPlugin,
                         ::testing::Values(SecondPlugin{"fixture_good", true},
                                           SecondPlugin{"Tickwell", false}),
                         [](const ::testing::TestParamInfo<SecondPlugin>& row) {
                           return std::string(row.param.unloaded) + "Unloaded";
                         });

// A plugin still loaded when the host ends is unloaded by the host itself,
// which traces it into the kept trace: the trace must outlive the host.
// (A trace that ends first is written after it is gone, which
// AddressSanitizer reports.)
TEST(BesideAnotherPluginTraced, APluginLeftLoadedAtTheHostsEndIsTracedSafely) {
  ModuleHost hosted(testsupport::Trace::kKept);
  ASSERT_NE(hosted.Load(), nullptr);
  hosted.host().Execute(std::string("plugin load \"") + BESIDE_PLUGIN + "\"");
  ASSERT_EQ(hosted.host().ConsoleLines().back(), "Plugin fixture_good loaded");
  ASSERT_FALSE(hosted.TakeTrace().empty());
  // A line left in the trace, so that the host's last lines go after it.
  hosted.host().GetCvar("fx_draw").setValue("beside");
  ASSERT_EQ(hosted.TakeCvarWrites().size(), 1u);
  hosted.host().GetCvar("fx_draw").setValue("beside again");
}

// ---- The settings page follows the plugin ----

class SettingsPageAcrossReload : public PluginReload {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartPastDelayedLoad());
    ui_->SetSettingsOpen(true);
    ui_->Frame();
  }
  // Whether the page was drawn in the last frame: Dear ImGui keeps a window
  // it no longer draws, so being found is not enough.
  bool PageShown() {
    const ImGuiWindow* window = ui_->SettingsWindow();
    return window != nullptr && window->Active && ui_->HasText(window, "Show clock");
  }
  // A point on the slider in front of `label`, `fromLeft` pixels into it.
  ImVec2 SliderPoint(const std::string& label, float fromLeft) {
    const hostui::TextRun text = ui_->FindText(ui_->SettingsWindow(), label);
    return ImVec2(ui_->ContentLeft() + fromLeft, text.rect.GetCenter().y);
  }
  // The check box toggles the clock: the page answers input.
  void ExpectPageWorks() {
    ASSERT_TRUE(PageShown());
    const std::string before = Value("tkw_show");
    ui_->ClickAt(ui_->FindText(ui_->SettingsWindow(), "Show clock").rect.GetCenter());
    EXPECT_NE(Value("tkw_show"), before) << "the check box did nothing";
  }
};

TEST_F(SettingsPageAcrossReload, LeavesAtUnloadAndComesBackAtLoad) {
  ASSERT_TRUE(PageShown());
  Run(kUnloadTickwell);
  ui_->Frames(2);
  EXPECT_FALSE(PageShown());

  Run(kLoadTickwell);
  ui_->Frame();
  EXPECT_TRUE(PageShown());
  PastDelayedLoad();
  ExpectPageWorks();

  Run(kReloadTickwell);
  ui_->Frame();
  ASSERT_NO_FATAL_FAILURE(ExpectPageWorks());
}

// A line typed into the live window's console waits until the frame is
// over, where command-line lines run, rather than closing the module in the
// middle of a frame whose settings page it has just drawn.
TEST_F(SettingsPageAcrossReload, AnUnloadTypedInTheConsoleRunsAfterTheFrame) {
  hostui::ConsoleWindow console(moduleHost_.host());
  ui_->SetExtraUi([&console] { console.Draw(); });
  const std::optional<hostui::ScreenRect> field = ui_->Find("##console");
  ASSERT_TRUE(field.has_value()) << "no console field on screen";
  ui_->ClickAt(field->CenterX(), field->CenterY());
  ui_->Type(kUnloadTickwell);
  ui_->PressEnter();
  EXPECT_TRUE(PageShown());
  EXPECT_NE(moduleHost_.host().FindPlugin("Tickwell"), nullptr) << "the typed line ran inside a frame";

  console.RunEntered();
  EXPECT_EQ(moduleHost_.host().FindPlugin("Tickwell"), nullptr);
  EXPECT_EQ(LastConsoleLine(), "Plugin Tickwell unloaded");
  ui_->Frames(2);
  EXPECT_FALSE(PageShown());
  console.RunEntered();  // nothing more was entered
  EXPECT_EQ(LastConsoleLine(), "Plugin Tickwell unloaded");
  ui_->SetExtraUi(nullptr);
}

// The mouse still holds the slider of an instance that is gone: the rest of
// the drag must reach nothing, and the next instance's page starts afresh.
TEST_F(SettingsPageAcrossReload, UnloadHalfwayThroughASliderDrag) {
  const ImVec2 start = SliderPoint("Background opacity", 40);
  ui_->HoverAt(start);
  ui_->Press();
  const std::string pressed = Value("tkw_fb_alpha");
  ui_->SetMouse(start.x + 20, start.y);
  ui_->Frame();
  ASSERT_NE(Value("tkw_fb_alpha"), pressed) << "the drag never reached the slider";

  Run(kUnloadTickwell);
  const std::string atUnload = Value("tkw_fb_alpha");
  for (const float dx : {40.0f, 80.0f, 120.0f}) {
    ui_->SetMouse(start.x + dx, start.y);
    ui_->Frame();
  }
  ui_->Release();
  EXPECT_EQ(Value("tkw_fb_alpha"), atUnload);
  EXPECT_FALSE(PageShown());

  Run(kLoadTickwell);
  PastDelayedLoad();
  EXPECT_EQ(Value("tkw_fb_alpha"), atUnload) << "saved at the unload, loaded again";
  ASSERT_NO_FATAL_FAILURE(ExpectPageWorks());
  const ImVec2 again = SliderPoint("Background opacity", 40);
  ui_->HoverAt(again);
  ui_->Press();
  ui_->SetMouse(again.x + 30, again.y);
  ui_->Frame();
  ui_->Release();
  EXPECT_NE(Value("tkw_fb_alpha"), atUnload) << "the slider works again";
}

// A page drawn before Tickwell's unloads its own plugin: the command waits
// until that page's call has returned, and Tickwell's page is still drawn in
// the same frame (walking the plugins by position skipped it).
TEST_F(SettingsPageAcrossReload, APageThatUnloadsItsPluginLeavesTheNextPageDrawn) {
  Run(std::string("plugin load \"") + BESIDE_PLUGIN + "\"");
  Run(kReloadTickwell);  // Tickwell's page now comes after the fixture's
  PastDelayedLoad();
  ASSERT_TRUE(PageShown());
  Set("fx_draw", "page plugin unload fixture_good");
  ui_->Frame();
  EXPECT_EQ(ConsoleCount("Plugin fixture_good unloaded"), 1u);
  EXPECT_TRUE(PageShown());
  ASSERT_NO_FATAL_FAILURE(ExpectPageWorks());
}

}  // namespace
