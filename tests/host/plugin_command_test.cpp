// The `plugin` console command and when it runs, through the real runtime
// and the fixture modules: what it writes, what it changes, and that a
// command reached from inside a plugin's code waits until that code returned.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <utility>

#include "host_test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;
using Lines = std::vector<std::string>;

#if defined(_WIN32)
constexpr const char* kExtension = ".dll";
#else
constexpr const char* kExtension = ".so";
#endif

const fs::path& ModuleDir() {
  static const fs::path dir = fs::path(FIXTURE_GOOD).parent_path();
  return dir;
}

// The path a bare NAME resolves to, as the host writes it.
std::string ModuleText(const std::string& name) {
  return fs::absolute(ModuleDir() / (name + kExtension)).u8string();
}

std::string ListLine(const std::string& name, const std::string& path, const char* display) {
  return name + ": " + path + " (" + display + ")";
}
std::string GoodLine() { return ListLine("fixture_good", ModuleText("fixture_good"), "Fixture Plugin"); }
std::string NoWindowLine() {
  return ListLine("fixture_nowindow", ModuleText("fixture_nowindow"), "Fixture Plugin");
}

// What unloading a fixture module writes, the module's own last line included.
Lines UnloadLines() {
  return {"fixture: onUnload", "fixture: destroyFn", "fixture: object destroyed", "fixture: module closing"};
}

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Whether the process has the module NAME mapped (any folder), asked
// without loading it.
bool ModuleMapped(const std::string& name) {
#if defined(_WIN32)
  return GetModuleHandleW(fs::u8path(name + kExtension).c_str()) != nullptr;
#else
  std::ifstream maps("/proc/self/maps");
  const std::string file = "/" + name + kExtension;
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0)
      return true;
  }
  return false;
#endif
}

// A host whose module folder holds the fixtures, with fixture_good loaded by
// a typed `plugin load`; it records the `plugin` trace events.
class PluginCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.SetTraceSink([this](const std::string& json) {
      const std::string prefix = R"j({"event":"plugin","op":")j";
      if (json.rfind(prefix, 0) == 0)
        ops_.push_back(json.substr(prefix.size(), json.find('"', prefix.size()) - prefix.size()));
    });
    ASSERT_EQ(Run("plugin load fixture_good"), (Lines{"fixture: onLoad", "Plugin fixture_good loaded"}));
    ops_.clear();
  }

  // Runs typed console input; the lines it wrote. ran_ says whether the
  // host took the line as run, not failed.
  Lines Run(const std::string& line) {
    const std::uint64_t mark = Mark();
    ran_ = host_.Execute(line);
    return NewSince(mark);
  }
  Lines Frame() {
    const std::uint64_t mark = Mark();
    host_.RunFrame();
    return NewSince(mark);
  }
  std::uint64_t Mark() const { return host_.ConsoleLines().Written(); }
  Lines NewSince(std::uint64_t mark) const { return host_.ConsoleLines().Since(mark); }
  Lines TakeOps() { return std::exchange(ops_, {}); }
  std::string WriteCfg(const std::string& content) {
    const fs::path path = dir_.path() / "commands.cfg";
    std::ofstream(path, std::ios::binary) << content;
    return path.u8string();
  }

  TempFolder dir_;
  bool ran_ = false;
  Lines ops_;  // before the host: its last unloads are traced too
  hostrt::Host host_{hostrt::HostOptions{dir_.path() / "data", 60, ModuleDir()}};
};

// --- what each input writes and changes ---

struct CommandCase {
  std::string input;
  Lines output;
  Lines ops;            // `plugin` trace events, by op
  Lines list;           // `plugin list` afterwards
  bool failed = false;  // what Execute says of the line
};

std::ostream& operator<<(std::ostream& out, const CommandCase& c) { return out << c.input; }

std::vector<CommandCase> CommandCases() {
  const std::string usage =
      "plugin: usage: plugin load PATH|NAME, plugin unload NAME, plugin reload NAME, plugin list, plugin stats "
      "[reset]";
  const Lines good{GoodLine()};
  const Lines none{"No plugins loaded"};
  const std::string already = "plugin: fixture_good is already loaded from " + ModuleText("fixture_good");
  const Lines unloaded = Join({UnloadLines(), {"Plugin fixture_good unloaded"}});
  const std::string folder = fs::absolute(ModuleDir()).u8string();
  const std::string throws = ModuleText("fixture_throws");
  const bool failed = true;
  return {
      {"plugin list", good, {}, good},
      {"plugin unload fixture_good", unloaded, {"unload"}, none},
      {"plugin unload FIXTURE_Good", unloaded, {"unload"}, none},
      {"plugin unload fixture_good; plugin list", Join({unloaded, none}), {"unload"}, none},
      {"plugin reload Fixture_GOOD",
       Join({UnloadLines(), {"fixture: onLoad", "Plugin fixture_good reloaded"}}),
       {"unload", "load"},
       good},
      {"plugin load fixture_nowindow",
       {"fixture: onLoad", "Plugin fixture_nowindow loaded"},
       {"load"},
       {GoodLine(), NoWindowLine()}},
      {"plugin load fixture_good", {already}, {}, good, failed},
      {"plugin load FIXTURE_GOOD", {already}, {}, good, failed},
      {"plugin load \"" + std::string(FIXTURE_GOOD) + "\"", {already}, {}, good, failed},
      {"plugin unload fixture", {"plugin: no plugin named fixture is loaded"}, {}, good, failed},
      {"plugin reload nothing", {"plugin: no plugin named nothing is loaded"}, {}, good, failed},
      {"plugin load fixture_rev94",
       {"Refused " + ModuleText("fixture_rev94") + ": interface revision 94, this host needs 95"},
       {"refuse"},
       good,
       failed},
      // The host's own words for what is not a module file, the path once.
      {"plugin load fixture_missing",
       {"Cannot load module " + ModuleText("fixture_missing") + ": no such file"},
       {"refuse"},
       good,
       failed},
      {"plugin load \"" + folder + "\"",
       {"Cannot load module " + folder + ": not a regular file"},
       {"refuse"},
       good,
       failed},
#if !defined(_WIN32)
      // The system's reason starts with the path, which the line has named.
      {"plugin load fixture_unresolved",
       {"Cannot load module " + ModuleText("fixture_unresolved") +
        ": undefined symbol: tickwell_fixture_defined_nowhere"},
       {"refuse"},
       good,
       failed},
#endif
      // Its onLoad wrote the refusal, with the plugin's own lines after it.
      {"plugin load fixture_throws",
       {"Plugin " + throws + " failed to load: onLoad threw: fixture refuses to load", "fixture: destroyFn",
        "fixture: object destroyed", "fixture: module closing"},
       {"refuse"},
       good,
       failed},
      {"plugin", {usage}, {}, good, failed},
      {"plugin list all", {usage}, {}, good, failed},
      {"plugin load", {usage}, {}, good, failed},
      {"plugin load \"\"", {usage}, {}, good, failed},
      {"plugin unload fixture_good now", {usage}, {}, good, failed},
      {"plugin drop fixture_good", {usage}, {}, good, failed},
      {"plugin list; plugin drop; plugin list", {GoodLine(), usage, GoodLine()}, {}, good, failed},
      // From inside the plugin's own notifier: loading or reloading itself is
      // refused at once, unloading itself waits until the notifier returned.
      // A refusal there is the plugin's line, not the typed one's.
      {"fx_exec \"plugin reload fixture_good; fx_echo after\"",
       {"plugin: fixture_good cannot reload itself from its own callback", "echo:[after]"},
       {},
       good},
      {"fx_exec \"plugin load fixture_good\"",
       {"plugin: fixture_good cannot load itself from its own callback"},
       {},
       good},
      {"fx_exec \"plugin load " + std::string(FIXTURE_GOOD) + "\"",
       {"plugin: fixture_good cannot load itself from its own callback"},
       {},
       good},
      {"fx_exec \"plugin unload fixture_good; plugin list; fx_echo after\"",
       Join({good, {"echo:[after]"}, unloaded}),
       {"unload"},
       none},
  };
}

class PluginCommandTexts : public PluginCommandTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(PluginCommandTexts, WritesItsLinesAndChangesOnlyWhatItSays) {
  const CommandCase& c = GetParam();
  EXPECT_EQ(Run(c.input), c.output);
  EXPECT_EQ(ran_, !c.failed);
  EXPECT_EQ(TakeOps(), c.ops);
  EXPECT_EQ(Run("plugin list"), c.list);
  const bool goodListed = !c.list.empty() && c.list.front() == GoodLine();
  EXPECT_EQ(ModuleMapped("fixture_good"), goodListed);
}

INSTANTIATE_TEST_SUITE_P(Table, PluginCommandTexts, ::testing::ValuesIn(CommandCases()));

TEST_F(PluginCommandTest, AReloadWhoseNewFileIsRefusedLeavesThePluginUnloaded) {
  TempFolder build;
  const fs::path copy = build.path() / (std::string("fixture_good") + kExtension);
  fs::copy_file(FIXTURE_GOOD, copy);
  ASSERT_EQ(Run("plugin unload fixture_good; plugin load \"" + copy.u8string() + "\"").back(),
            "Plugin fixture_good loaded");
  TakeOps();
  // A new file, not new bytes in the mapped one: as a build replaces it.
  fs::remove(copy);
  fs::copy_file(FIXTURE_REV94, copy);
  EXPECT_EQ(
      Run("plugin reload fixture_good"),
      Join({UnloadLines(), {"Refused " + copy.u8string() + ": interface revision 94, this host needs 95"}}));
  EXPECT_EQ(TakeOps(), (Lines{"unload", "refuse"}));
  EXPECT_EQ(Run("plugin list"), Lines{"No plugins loaded"});
}

TEST_F(PluginCommandTest, PathsResolveAgainstTheWorkingFolderAndMayHoldBlanks) {
  const fs::path before = fs::current_path();
  fs::current_path(ModuleDir().parent_path());
  const std::string relative = ModuleDir().filename().u8string() + "/fixture_nowindow" + kExtension;
  const Lines loaded = Run("plugin load " + relative);
  fs::current_path(before);
  ASSERT_EQ(loaded.back(), "Plugin fixture_nowindow loaded");
  const std::string absolute = fs::absolute(ModuleDir().parent_path() / fs::u8path(relative)).u8string();
  EXPECT_EQ(Run("plugin list"),
            (Lines{GoodLine(), ListLine("fixture_nowindow", absolute, "Fixture Plugin")}));

  TempFolder blank("tickwell blank");
  const fs::path copy = blank.path() / (std::string("fixture_nowindow") + kExtension);
  fs::copy_file(FIXTURE_NOWINDOW, copy);
  EXPECT_EQ(Run("plugin unload fixture_nowindow; plugin load \"" + copy.u8string() + "\"").back(),
            "Plugin fixture_nowindow loaded");
  // A reload lists the plugin after those loaded before it.
  Run("plugin reload fixture_good");
  EXPECT_EQ(Run("plugin list"),
            (Lines{ListLine("fixture_nowindow", copy.u8string(), "Fixture Plugin"), GoodLine()}));
  Run("plugin unload fixture_nowindow");
}

// --- a plugin cannot take the host's command names ---

struct ClaimCase {
  std::string claim;  // what the plugin registers
  std::string input;
  Lines output;
};

std::ostream& operator<<(std::ostream& out, const ClaimCase& c) { return out << c.claim << " / " << c.input; }

class HostCommandsFirst : public PluginCommandTest, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(HostCommandsFirst, APluginCannotTakeTheirNames) {
  const ClaimCase& c = GetParam();
  Run(c.claim);
  EXPECT_EQ(Run(c.input), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostCommandsFirst,
    ::testing::Values(ClaimCase{"fx_notifier plugin", "plugin list", {GoodLine()}},
                      ClaimCase{"fx_register plugin 5", "plugin list", {GoodLine()}},
                      ClaimCase{"fx_notifier cvar_remove",
                                "cvar_remove fx_draw; fx_draw",
                                {"Unknown command or variable: fx_draw"}},
                      ClaimCase{"fx_register cvar_remove 1", "cvar_remove", {"Usage: cvar_remove NAME"}}));

// --- commands from inside a plugin's callbacks wait, in order ---

struct QueueCase {
  const char* where;
  // Sets up the callback that runs the commands; `cfg` is a file holding them.
  std::function<std::string(const std::string& commands, const std::string& cfg)> setup;
  const char* trigger;  // typed input that reaches the callback, or "" for one frame
  Lines first;          // what the callback itself writes first
  bool fromCfg = false;
};

std::ostream& operator<<(std::ostream& out, const QueueCase& c) { return out << c.where; }

std::string QueueCaseName(const ::testing::TestParamInfo<QueueCase>& param) { return param.param.where; }

class QueuedCommands : public PluginCommandTest, public ::testing::WithParamInterface<QueueCase> {};

// fixture_good's callback reloads fixture_nowindow (another plugin), unloads
// itself twice and echoes; the echo runs at once, the rest after it returned.
TEST_P(QueuedCommands, RunAfterTheOutermostCallbackReturnedInOrder) {
  const QueueCase& c = GetParam();
  // The later load owns the fx_ notifiers: fixture_good's code runs them.
  ASSERT_EQ(Run("plugin unload fixture_good; plugin load fixture_nowindow; plugin load fixture_good").back(),
            "Plugin fixture_good loaded");
  TakeOps();
  const std::string commands =
      "plugin reload fixture_nowindow; plugin unload fixture_good; plugin unload fixture_good; fx_echo "
      "inside";
  const std::string cfg = WriteCfg(
      "plugin reload fixture_nowindow\nplugin unload fixture_good\nplugin unload fixture_good\nfx_echo "
      "inside\n");
  EXPECT_TRUE(Run(c.setup(commands, cfg)).empty());
  const bool typed = *c.trigger != '\0';
  const Lines lines = typed ? Run(c.trigger) : Frame();
  // The second unload, queued by the typed line, failed before it returned.
  if (typed) {
    EXPECT_FALSE(ran_);
  }
  const std::string again = "plugin: no plugin named fixture_good is loaded";
  EXPECT_EQ(lines, Join({c.first,
                         {"echo:[inside]"},
                         UnloadLines(),
                         {"fixture: onLoad", "Plugin fixture_nowindow reloaded"},
                         UnloadLines(),
                         {"Plugin fixture_good unloaded", c.fromCfg ? cfg + ":3: " + again : again}}));
  EXPECT_EQ(TakeOps(), (Lines{"unload", "load", "unload"}));
  EXPECT_EQ(Run("plugin list"), Lines{NoWindowLine()});
  EXPECT_FALSE(ModuleMapped("fixture_good"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueuedCommands,
    ::testing::Values(QueueCase{"Notifier",
                                [](const std::string&, const std::string&) { return std::string(); },
                                "fx_exec \"plugin reload fixture_nowindow; plugin unload fixture_good; "
                                "plugin unload fixture_good; "
                                "fx_echo inside\"",
                                {}},
                      QueueCase{"Timer",
                                [](const std::string& commands, const std::string&) {
                                  return "fx_timeout 0 t \"" + commands + "\"";
                                },
                                "",
                                {"timer t"}},
                      QueueCase{"ChangeHook",
                                [](const std::string& commands, const std::string&) {
                                  return "fx_register watched 0; fx_hook watched w \"" + commands + "\"";
                                },
                                "watched 1",
                                {"w: watched 0 -> 1"}},
                      QueueCase{"CfgFileFromATimer",
                                [](const std::string&, const std::string& cfg) {
                                  return "fx_timeout 0 t \"fx_load " + cfg + "\"";
                                },
                                "",
                                {"timer t"},
                                true}),
    QueueCaseName);

TEST_F(PluginCommandTest, AnUnloadQueuedByATimerTakesEffectBeforeThatFramesDrawables) {
  Run("fx_draw x; fx_timeout 0.03 t \"plugin unload fixture_good\"");
  EXPECT_TRUE(Frame().empty());
  EXPECT_FALSE(host_.LastFrameCanvasCalls().empty());
  EXPECT_EQ(Frame(), Join({{"timer t"}, UnloadLines(), {"Plugin fixture_good unloaded"}}));
  EXPECT_TRUE(host_.LastFrameCanvasCalls().empty());
}

// The module closes while the host is still walking the frame's drawables.
TEST_F(PluginCommandTest, ADrawableMayUnloadItsOwnPlugin) {
  Run("fx_draw \"run plugin unload fixture_good; fx_echo drawn\"");
  EXPECT_EQ(Frame(), Join({{"echo:[drawn]"}, UnloadLines(), {"Plugin fixture_good unloaded"}}));
  EXPECT_FALSE(ModuleMapped("fixture_good"));
  EXPECT_TRUE(Frame().empty());
  EXPECT_TRUE(host_.LastFrameCanvasCalls().empty());
}

// --- a plugin is loaded at most once by one command ---

constexpr const char* kReloadAgain =
    "plugin: fixture_good cannot reload again: this command has loaded it once already";

// Beside fixture_good, the same module as fixture_two; being loaded later,
// fixture_two's code runs the fx_ notifiers.
class TwoPluginsTest : public PluginCommandTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PluginCommandTest::SetUp());
    fs::copy_file(FIXTURE_GOOD, two_);
    ASSERT_EQ(Run("plugin load \"" + two_.u8string() + "\"").back(), "Plugin fixture_two loaded");
    TakeOps();
  }

  fs::path two_ = dir_.path() / (std::string("fixture_two") + kExtension);
};

struct OnceCase {
  const char* name;
  bool uiContext;      // handed over first: each load hands it over again
  std::string fxDraw;  // then fx_draw holds this
  std::string input;
  Lines output;
  bool failed;  // a queued second load was refused before Execute returned
};

std::ostream& operator<<(std::ostream& out, const OnceCase& c) { return out << c.input; }

std::string OnceCaseName(const ::testing::TestParamInfo<OnceCase>& param) { return param.param.name; }

class OneLoadPerCommand : public TwoPluginsTest, public ::testing::WithParamInterface<OnceCase> {};

TEST_P(OneLoadPerCommand, ASecondLoadOfAPluginIsRefused) {
  const OnceCase& c = GetParam();
  if (c.uiContext) host_.SetUiContext(7);
  host_.GetCvar("fx_draw").setValue(c.fxDraw);
  EXPECT_EQ(Run(c.input), c.output);
  EXPECT_EQ(ran_, !c.failed);
  host_.GetCvar("fx_draw").setValue("");
}

Lines Reloaded(const std::string& name) {
  return Join({UnloadLines(), {"fixture: onLoad", "Plugin " + name + " reloaded"}});
}

INSTANTIATE_TEST_SUITE_P(
    Table, OneLoadPerCommand,
    ::testing::Values(
        // Each load hands the UI context over, and the hand-over reloads both:
        // this kept one drain of the queue going for ever.
        OnceCase{"PluginsThatReloadEachOtherFromTheirLoad", true,
                 "ui plugin reload fixture_good; plugin reload fixture_two", "plugin reload fixture_good",
                 Join({UnloadLines(),
                       {"fixture: onLoad", "fixture: ui context 7",
                        "plugin: fixture_good cannot reload itself from its own callback",
                        "Plugin fixture_good reloaded"},
                       UnloadLines(),
                       {"fixture: onLoad", "fixture: ui context 7",
                        "plugin: fixture_two cannot reload itself from its own callback",
                        "Plugin fixture_two reloaded", kReloadAgain}}),
                 true},
        OnceCase{"TwiceFromOneCallback", false, "",
                 "fx_exec \"plugin reload fixture_good; plugin reload fixture_good\"",
                 Join({Reloaded("fixture_good"), {kReloadAgain}}), true},
        OnceCase{
            "LoadedAgainAfterAnUnload", false, "",
            "fx_exec \"plugin reload fixture_good; plugin unload fixture_good; plugin load fixture_good\"",
            Join({Reloaded("fixture_good"),
                  UnloadLines(),
                  {"Plugin fixture_good unloaded",
                   "plugin: fixture_good cannot load again: this command has loaded it once already"}}),
            true},
        // Typed commands are each a command of their own.
        OnceCase{"TypedTwice", false, "", "plugin reload fixture_good; plugin reload fixture_good",
                 Join({Reloaded("fixture_good"), Reloaded("fixture_good")}), false}),
    OnceCaseName);

// --- the host closing ---

// What a plugin's onUnload asks for while the host closes would run plugin
// code during the exit; a command already waiting is dropped the same way.
TEST_F(PluginCommandTest, OnceTheHostIsClosingPluginCommandsAreDroppedWithALine) {
  const std::uint64_t mark = Mark();
  host_.CallPlugin(host_.Plugins().at(0), [&] {
    host_.Execute("plugin unload fixture_good");
    host_.StartClosing();
  });
  EXPECT_EQ(NewSince(mark), Lines{"plugin: the host is closing; dropped: plugin unload fixture_good"});
  EXPECT_EQ(Run("plugin load fixture_nowindow; plugin list"),
            (Lines{"plugin: the host is closing; dropped: plugin load fixture_nowindow", GoodLine()}));

  host_.GetCvar("fx_draw").setValue("unload plugin load fixture_nowindow");
  const std::uint64_t before = Mark();
  host_.UnloadPlugin(host_.Plugins().at(0));
  EXPECT_EQ(NewSince(before),
            (Lines{"fixture: onUnload", "plugin: the host is closing; dropped: plugin load fixture_nowindow",
                   "fixture: destroyFn", "fixture: object destroyed", "fixture: module closing"}));
  EXPECT_TRUE(host_.Plugins().empty());
  EXPECT_EQ(TakeOps(), Lines{"unload"});
}

// --- variables across a reload ---
// (The default a registration brings is not readable through the SDK, so only
// the value, description and bounds are seen here.)

TEST_F(PluginCommandTest, ANewInstanceTakesOverItsVariablesAnotherPluginDoesNot) {
  Run("fx_register speed 5 0 10 \"old words\"; speed 8; fx_draw abc");
  // The same live plugin registering again changes nothing.
  Run("fx_register speed 3 0 2 again; speed 9");
  CVarWrapper speed = host_.GetCvar("speed");
  EXPECT_EQ(speed.getStringValue(), "9");
  EXPECT_EQ(speed.getDescription(), "old words");

  Run("plugin reload fixture_good; fx_register speed 1 0 20 \"new words\"");
  EXPECT_EQ(speed.getStringValue(), "9");
  EXPECT_EQ(host_.GetCvar("fx_draw").getStringValue(), "abc");
  EXPECT_EQ(speed.getDescription(), "new words");
  Run("speed 50");
  EXPECT_EQ(speed.getStringValue(), "20");

  // fixture_nowindow now owns the fx_ notifiers; fixture_good is still loaded.
  Run("plugin load fixture_nowindow; fx_register speed 2 100 200 other");
  EXPECT_EQ(speed.getDescription(), "new words");
  Run("speed 15");
  EXPECT_EQ(speed.getStringValue(), "15");
  Run("speed -4");
  EXPECT_EQ(speed.getStringValue(), "0");
}

// --- the module really leaves the process ---

// Holds fixture_good's module open, as another part of the process might.
class ModuleHold {
 public:
  ModuleHold() {
#if defined(_WIN32)
    HMODULE module = nullptr;
    if (GetModuleHandleExW(0, L"fixture_good.dll", &module)) handle_ = module;
#else
    handle_ = dlopen(FIXTURE_GOOD, RTLD_NOW | RTLD_NOLOAD);
#endif
  }
  ~ModuleHold() {
#if defined(_WIN32)
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
#else
    if (handle_ != nullptr) dlclose(handle_);
#endif
  }
  ModuleHold(const ModuleHold&) = delete;
  ModuleHold& operator=(const ModuleHold&) = delete;
  bool held() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

TEST_F(PluginCommandTest, AnUnloadedModuleLeavesTheProcessUnlessSomethingHoldsIt) {
  ASSERT_TRUE(ModuleMapped("fixture_good"));
  EXPECT_EQ(Run("plugin unload fixture_good"), Join({UnloadLines(), {"Plugin fixture_good unloaded"}}));
  EXPECT_FALSE(ModuleMapped("fixture_good"));

  Run("plugin load fixture_good");
  {
    ModuleHold hold;
    ASSERT_TRUE(hold.held());
    // Its static destructors wait for the last handle, ours.
    EXPECT_EQ(
        Run("plugin unload fixture_good"),
        (Lines{"fixture: onUnload", "fixture: destroyFn", "fixture: object destroyed",
               "Plugin fixture_good stayed in the process after unloading: a reload would run its old code",
               "Plugin fixture_good unloaded"}));
    EXPECT_TRUE(ModuleMapped("fixture_good"));
  }
  EXPECT_FALSE(ModuleMapped("fixture_good"));
}

// --- a call the host UI makes into a plugin ---

TEST_F(PluginCommandTest, CallPluginLogsItsExceptionAndHoldsCommandsUntilItReturned) {
  hostrt::LoadedPlugin* plugin = host_.Plugins().at(0);
  const std::uint64_t mark = Mark();
  const bool ok = host_.CallPlugin(plugin, [&] {
    host_.Execute("plugin unload fixture_good; plugin list");
    throw std::runtime_error("page failed");
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(NewSince(mark), Join({{GoodLine(), "Plugin fixture_good threw in its settings page: page failed"},
                                  UnloadLines(),
                                  {"Plugin fixture_good unloaded"}}));
  EXPECT_TRUE(host_.Plugins().empty());
}

// The UI context goes to every plugin loaded when it is handed over, also
// when one of them unloads itself from its hand-over: the one after it was
// skipped when the host walked its list by position.
TEST_F(PluginCommandTest, EveryPluginGetsTheUiContextWhenAnEarlierOneUnloadsItself) {
  const fs::path second = dir_.path() / (std::string("fixture_two") + kExtension);
  fs::copy_file(FIXTURE_GOOD, second);
  ASSERT_EQ(Run("plugin load \"" + second.u8string() + "\"").back(), "Plugin fixture_two loaded");
  host_.GetCvar("fx_draw").setValue("ui plugin unload fixture_good");
  const std::uint64_t mark = Mark();
  host_.SetUiContext(7);
  EXPECT_EQ(NewSince(mark), Join({{"fixture: ui context 7"},
                                  UnloadLines(),
                                  {"Plugin fixture_good unloaded", "fixture: ui context 7",
                                   // the second module's hand-over asks for the same unload
                                   "plugin: no plugin named fixture_good is loaded"}}));
  ASSERT_EQ(host_.Plugins().size(), 1u);
  EXPECT_EQ(host_.Plugins()[0]->Name(), "fixture_two");
  host_.GetCvar("fx_draw").setValue("");
}

}  // namespace
