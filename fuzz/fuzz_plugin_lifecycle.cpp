// The plugin's whole life in orders nobody wrote down: a host with the real
// module and two copies of the fixture module, driven by a sequence of host
// operations read from the input. Plugins are loaded, unloaded, reloaded and
// listed by name (a cut copy of the module among them), settings change,
// fixture callbacks (the UI hand-over, the settings page, a change hook, a
// timer, a cfg file) run plugin commands, frames run, and the settings page
// opens and closes.
//
// After each operation, beyond no sanitizer report:
// - the operation ends: one that writes more than kLinesPerOperation console
//   lines is taken for a drain of plugin commands that never ends;
// - once the module's storage has loaded its file, tikka.cfg holds exactly
//   its six lines, each with the host's current value of its variable in the
//   file's sanitised form. No value is checked for range: nothing validates
//   one.
// Each input ends with every plugin unloaded, newest first, as at exit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "fuzz_support.h"
#include "hostui/host_ui.h"

namespace {

// More than any operation here can write while the host behaves: at most
// kOperations hooks and timers exist, a change runs at most 256 hooks and a
// callback at most three commands, so ten frames of every timer and
// drawable come to some thousands of changes of a few hundred lines each.
// A drain of plugin commands that never ends passes it within seconds.
constexpr std::size_t kLinesPerOperation = 2000000;
constexpr int kOperations = 48;
constexpr int kCfgLines = 12;

// The names `plugin` commands use: the module, the fixture twice (two files,
// two instances) and a copy of the module cut short.
const std::vector<const char*> kPluginNames = {"Tickwell", "fixture_good", "fixture_two", "cut_module"};

std::filesystem::path ModuleFolder() { return fuzz::ScratchFolder() / "modules"; }
std::filesystem::path SettingsFile() { return fuzz::ScratchFolder() / "cfg" / "tikka.cfg"; }
std::filesystem::path CommandFile() { return fuzz::ScratchFolder() / "cfg" / "commands.cfg"; }

void LinkModule(const std::filesystem::path& target, const char* name) {
  std::filesystem::create_symlink(target, ModuleFolder() / name);
}

// The modules folder the host's bare names resolve in, made once per run.
void MakeModuleFolder() {
  std::filesystem::create_directories(ModuleFolder());
  LinkModule(testsupport::kModulePath, "Tickwell.so");
  LinkModule(FIXTURE_MODULE_PATH, "fixture_good.so");
  // A file of its own, so the system loads it as a second module.
  const std::filesystem::path two = ModuleFolder() / "fixture_two.so";
  std::filesystem::copy_file(FIXTURE_MODULE_PATH, two);
  fuzz::PinModule(two.c_str());
  const std::string whole = testsupport::ReadBytes(testsupport::kModulePath);
  testsupport::WriteBytes(ModuleFolder() / "cut_module.so", whole.substr(0, whole.size() / 2));
}

std::string AnyPluginCommand(FuzzedDataProvider& input) {
  static const char* const kVerbs[] = {"load", "unload", "reload"};
  if (input.ConsumeIntegralInRange(0, 7) == 0) return "plugin list";
  const char* verb = kVerbs[input.ConsumeIntegralInRange(0, 2)];
  const char* name = kPluginNames[input.ConsumeIntegralInRange<std::size_t>(0, 3)];
  return std::string("plugin ") + verb + " " + name;
}

// Values from the ones the page offers to short arbitrary bytes; a quote,
// a line end or a semicolon included, where the console's own text allows.
std::string AnyValue(FuzzedDataProvider& input) {
  static const char* const kValues[] = {"0",     "1",           "2.5",       "-1",        "top_left",
                                        "date",  "time_12h",    "#FF00FF80", "(1,2,3,4)", "nan",
                                        "1e300", "bottom_left", ""};
  if (input.ConsumeBool())
    return kValues[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kValues) - 1)];
  return input.ConsumeRandomLengthString(12);
}

// A console command that a callback may run: a plugin command most often,
// or a setting change.
std::string AnyCallbackCommand(FuzzedDataProvider& input) {
  if (input.ConsumeIntegralInRange(0, 3) != 0) return AnyPluginCommand(input);
  std::string value;
  for (const char c : AnyValue(input)) {
    // Inside a quoted fixture argument: no quote, no line end.
    if (c != '"' && c != '\r' && c != '\n' && c != ';') value.push_back(c);
  }
  const char* name = testsupport::kSettingNames[input.ConsumeIntegralInRange(0, 5)];
  return std::string(name) + " " + value;
}

std::string AnyCallbackCommands(FuzzedDataProvider& input) {
  std::string commands = AnyCallbackCommand(input);
  for (int n = input.ConsumeIntegralInRange(0, 2); n > 0; --n) commands += "; " + AnyCallbackCommand(input);
  return commands;
}

// One host and its UI for the whole run: making a Dear ImGui context and its
// font atlas for each input would take most of the run. Each input starts as
// a fresh host would (no plugin, no variable, the settings file at its
// defaults); only the frame count and the console history go on.
class Lifecycle {
 public:
  // As tickwell-host starts: the UI before any plugin, so that each load
  // hands the plugin its context (and the fixture's "ui" commands run).
  Lifecycle()
      : host_(hostrt::HostOptions(fuzz::ScratchFolder(), 60, ModuleFolder())), ui_(host_, UiOptions()) {
    host_.SetConsoleSink([this](const std::string& line) { OnLine(line); });
  }

  void Run(FuzzedDataProvider& input) {
    testsupport::WriteBytes(SettingsFile(), testsupport::kDefaultSettingsFile);
    storageLoaded_ = loadedThisOperation_ = lagging_ = false;
    linesThisOperation_ = 0;
    std::string error;
    fuzz::Check(host_.LoadPlugin(ModuleFolder() / "Tickwell.so", &error) != nullptr, "load failed: " + error);
    host_.Execute("plugin load fixture_good");
    for (int n = 0; n < kOperations && input.remaining_bytes() > 0; ++n) {
      linesThisOperation_ = 0;
      Operate(input);
      CheckSettingsFile();
    }
    Close();
  }

 private:
  // As tickwell-host leaves: newest first, whatever the console loaded; then
  // the variables the plugins left behind, so the next input starts bare.
  // The fixture's onUnload commands are cleared first: this host goes on to
  // the next input, so it cannot close as tickwell-host's does, where a
  // command given then is dropped.
  void Close() {
    ui_.SetSettingsOpen(false);
    host_.GetCvar("fx_draw").setValue("");
    linesThisOperation_ = 0;
    int unloads = 0;
    for (auto loaded = host_.Plugins(); !loaded.empty(); loaded = host_.Plugins()) {
      fuzz::Check(++unloads <= kOperations, "the plugins keep loading while the host closes");
      host_.UnloadPlugin(loaded.back());
    }
    for (const char* name : testsupport::kSettingNames) host_.RemoveCvar(name);
    host_.RemoveCvar("fx_draw");
  }

  void Operate(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 9)) {
      case 0:
      case 1:
        host_.Execute(AnyPluginCommand(input));
        return;
      case 2: {
        const char* name = testsupport::kSettingNames[input.ConsumeIntegralInRange(0, 5)];
        if (input.ConsumeBool()) {
          host_.GetCvar(name).setValue(AnyValue(input));
        } else {
          host_.Execute(std::string(name) + " \"" + AnyValue(input) + "\"");
        }
        return;
      }
      // Each input is read in a stated order, so the words are read into
      // names first: the operands of one expression have none.
      case 3: {
        static const char* const kWhen[] = {"ui ", "page ", "run ", "unload "};
        const char* when = kWhen[input.ConsumeIntegralInRange(0, 3)];
        const std::string commands = AnyCallbackCommands(input);
        host_.Execute(std::string("fx_draw \"") + when + commands + "\"");
        return;
      }
      case 4: {
        const char* name = testsupport::kSettingNames[input.ConsumeIntegralInRange(0, 5)];
        const std::string commands = AnyCallbackCommands(input);
        host_.Execute(std::string("fx_hook ") + name + " hook \"" + commands + "\"");
        return;
      }
      case 5: {
        const int frames = input.ConsumeIntegralInRange(0, 10);
        const std::string commands = AnyCallbackCommands(input);
        host_.Execute("fx_timeout " + std::to_string(frames / 60.0) + " timer \"" + commands + "\"");
        return;
      }
      case 6: {
        std::string lines;
        for (int n = input.ConsumeIntegralInRange(1, kCfgLines); n > 0; --n)
          lines += AnyCallbackCommand(input) + "\n";
        testsupport::WriteBytes(CommandFile(), lines);
        host_.Execute("fx_load \"" + CommandFile().u8string() + "\"");
        return;
      }
      case 7:
      case 8:
        for (int n = input.ConsumeIntegralInRange(1, 10); n > 0; --n) ui_.Frame();
        return;
      default:
        // The settings page: each plugin's page runs while it is open.
        ui_.SetSettingsOpen(!ui_.SettingsOpen());
        ui_.Frame();
        return;
    }
  }

  static hostui::UiOptions UiOptions() {
    hostui::UiOptions options;
    options.builtInFont = true;
    return options;
  }

  void OnLine(const std::string& line) {
    // To read what an input does: FUZZ_ECHO_CONSOLE=1 fuzz_plugin_lifecycle FILE
    if (echo_) std::fprintf(stderr, "%s\n", line.c_str());
    if (++linesThisOperation_ > kLinesPerOperation) {
      fuzz::Fail("one operation wrote more than " + std::to_string(kLinesPerOperation) +
                 " console lines: a drain that does not end? last: " + line);
    }
    // Each load of the module starts its storage over.
    if (line == "Tikka Plugin loaded!") storageLoaded_ = false;
    // Past its limits the host runs no hook of a change, the storage's
    // included, and says so: the file may then lag that setting until the
    // module's next load.
    if (line.rfind("Change hooks of tkw_", 0) == 0) storageLoaded_ = false;
    if (line == "PersistentStorage: Loading the persistent storage cfg")
      storageLoaded_ = loadedThisOperation_ = true;
  }

  // The file as the host's values would write it.
  std::string ExpectedFile() {
    std::string expected;
    for (const char* name : testsupport::kSettingNames) {
      const CVarWrapper cvar = host_.GetCvar(name);
      fuzz::Check(static_cast<bool>(cvar), std::string("no variable ") + name);
      expected += std::string(name) + " \"" + fuzz::Sanitised(cvar.getStringValue()) + "\" //" +
                  fuzz::Sanitised(cvar.getDescription()) + "\n";
    }
    return expected;
  }

  // The storage writes nothing for a change made while its file is being
  // loaded (another plugin's hook may make one): the file may lag the host
  // from the operation that loaded it until the next change of a setting,
  // which writes every value.
  void CheckSettingsFile() {
    if (host_.FindPlugin("Tickwell") == nullptr) storageLoaded_ = false;
    if (!storageLoaded_) return;
    const std::string expected = ExpectedFile();
    const std::string actual = testsupport::ReadBytes(SettingsFile());
    const bool loadedNow = loadedThisOperation_;
    loadedThisOperation_ = false;
    const bool changed = expected != lastExpected_;
    lastExpected_ = expected;
    if (loadedNow || (lagging_ && !changed)) {
      lagging_ = actual != expected;
      return;
    }
    lagging_ = false;
    fuzz::Check(actual == expected,
                "tikka.cfg does not hold the host's values:\n" + actual + "---\n" + expected);
  }

  hostrt::Host host_;
  hostui::HostUi ui_;
  std::size_t linesThisOperation_ = 0;
  const bool echo_ = std::getenv("FUZZ_ECHO_CONSOLE") != nullptr;
  bool storageLoaded_ = false;
  bool loadedThisOperation_ = false;
  bool lagging_ = false;      // the file behind the host since the load
  std::string lastExpected_;  // the host's values after the last operation
};

std::optional<Lifecycle> gLifecycle;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PinModule(testsupport::kModulePath);
  fuzz::PinModule(FIXTURE_MODULE_PATH);
  MakeModuleFolder();
  gLifecycle.emplace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  gLifecycle->Run(input);
  return 0;
}
