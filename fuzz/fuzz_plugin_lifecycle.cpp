// The plugin's whole life in orders nobody wrote down: a host with the real
// module and two copies of the fixture module, driven by a sequence of host
// operations read from the input. Plugins are loaded, unloaded, reloaded and
// listed by name (a cut copy of the module among them), settings change,
// fixture callbacks (the UI hand-over, the settings page, a change hook, a
// timer, a cfg file) run plugin commands, frames run, and the settings page
// opens and closes. Every unload closes its module for real: the next load
// maps it again and runs its static set-up again, so a call into an unloaded
// plugin's code, a stale pointer into its static data or a wrong unload order
// of its module-scope handles shows as a sanitizer report.
//
// Beyond no sanitizer report:
// - the operation ends: one that writes more than kLinesPerOperation console
//   lines is taken for a drain of plugin commands that never ends;
// - no module stays in the process after its unload;
// - nothing writes tikka.cfg from the module's load until its saved file has
//   loaded, and an unload in that time writes nothing either;
// - the six values the plugin holds when it unloads, once its file has
//   loaded, are exactly what its unload writes and what its next load reads:
//   the file holds them as the load begins, and after the load, unless
//   something set a setting besides the file's lines, the variables hold them
//   again. A change made while the plugin is unloaded is thereby overwritten;
// - after each operation, once the storage has loaded its file, tikka.cfg
//   holds exactly its six lines, each with the host's current value of its
//   variable in the file's sanitised form. No value is checked for range:
//   nothing validates one.
//
// The file may lag the host after two kinds of operation, until a later one
// sets a setting (any setting: every write takes all six as they are then):
// - one that loaded the file, since the storage writes nothing for a change
//   made while its file loads (another plugin's hook may make one);
// - one that met the host's limits: past eight nested changes of one
//   variable, or 256 hooks for one change, the host runs none of that
//   change's hooks, the storage's included, and says so with a "Change hooks
//   of ..." line; that change is written with the next write, or at the
//   unload.
// Each input ends with every plugin unloaded, newest first, as at exit.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
  std::filesystem::copy_file(FIXTURE_MODULE_PATH, ModuleFolder() / "fixture_two.so");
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

// A file's identity and last change: the storage replaces tikka.cfg through
// a new file renamed over it, so every write gives a new identity, even one
// that writes the same bytes.
struct FileStamp {
  ino_t inode = 0;
  std::int64_t modified = 0;  // nanoseconds
  off_t size = -1;
  bool operator==(const FileStamp& other) const {
    return inode == other.inode && modified == other.modified && size == other.size;
  }
};

FileStamp StampOf(const std::filesystem::path& file) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) return {};
  return {status.st_ino, std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec,
          status.st_size};
}

int SettingIndex(const std::string& name) {
  for (int i = 0; i < 6; ++i) {
    if (name == testsupport::kSettingNames[i]) return i;
  }
  return -1;
}

std::vector<std::string> FileLines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(content.substr(start, end - start));
  if (start < content.size()) lines.push_back(content.substr(start));
  return lines;
}

// The text between the first two quotes of a line of tikka.cfg.
std::string QuotedValue(const std::string& line) {
  const std::size_t open = line.find('"');
  return line.substr(open + 1, line.find('"', open + 1) - open - 1);
}

// One host and its UI for the whole run: making a Dear ImGui context and its
// font atlas for each input would take most of the run. Each input starts as
// a fresh host would (no plugin, no variable, the settings file at its
// defaults); only the frame count and the console history go on.
class Lifecycle final : private hostrt::HostEvents {
 public:
  // As tickwell-host starts: the UI before any plugin, so that each load
  // hands the plugin its context (and the fixture's "ui" commands run).
  Lifecycle()
      : host_(hostrt::HostOptions(fuzz::ScratchFolder(), 60, ModuleFolder())), ui_(host_, UiOptions()) {
    host_.SetConsoleSink([this](const std::string& line) { OnLine(line); });
    host_.SetEvents(this);
  }
  ~Lifecycle() { host_.SetEvents(nullptr); }
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;

  void Run(FuzzedDataProvider& input) {
    testsupport::WriteBytes(SettingsFile(), testsupport::kDefaultSettingsFile);
    const std::vector<std::string> defaults = FileLines(testsupport::kDefaultSettingsFile);
    for (int i = 0; i < 6; ++i) {
      savedLines_[i] = defaults[i];
      savedValues_[i] = QuotedValue(defaults[i]);
    }
    instance_ = 0;
    storageLoaded_ = loadedThisOperation_ = lagging_ = false;
    StartOperation();
    std::string error;
    fuzz::Check(host_.LoadPlugin(ModuleFolder() / "Tickwell.so", &error) != nullptr, "load failed: " + error);
    host_.Execute("plugin load fixture_good");
    for (int n = 0; n < kOperations && input.remaining_bytes() > 0; ++n) {
      StartOperation();
      Operate(input);
      EndOperation();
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
    StartOperation();
    ui_.SetSettingsOpen(false);
    host_.GetCvar("fx_draw").setValue("");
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

  // --- what the host tells, as it happens ---

  void OnLine(const std::string& line) {
    // To read what an input does: FUZZ_ECHO_CONSOLE=1 fuzz_plugin_lifecycle FILE
    if (echo_) std::fprintf(stderr, "%s\n", line.c_str());
    if (++linesThisOperation_ > kLinesPerOperation) {
      fuzz::Fail("one operation wrote more than " + std::to_string(kLinesPerOperation) +
                 " console lines: a drain that does not end? last: " + line);
    }
    fuzz::Check(line.find("stayed in the process after unloading") == std::string::npos, line);
    if (line == "Tikka Plugin loaded!") {
      OnTickwellLoaded();
    } else if (line == "PersistentStorage: Loading the persistent storage cfg") {
      OnStorageLoading();
    } else if (line.rfind("Change hooks of ", 0) == 0) {
      hooksSkipped_ = true;  // the host's limits, at the top
    }
  }

  void PluginOpening(std::uint64_t id, const std::string& name, const std::string& /*path*/) override {
    if (name == "Tickwell") opening_ = id;
  }
  void PluginLoaded(std::uint64_t /*id*/) override {}
  void PluginGone(std::uint64_t id) override {
    if (id == instance_) OnTickwellGone();
  }
  void VariableSet(const std::string& name, const std::string& /*value*/) override {
    const int index = SettingIndex(name);
    if (index < 0) return;
    setThisOperation_ = true;
    // The file's lines set the six settings in its order, which is the
    // names' order; any other set since the load began is another's.
    if (!loadedThisOperation_) return;
    if (loadSets_ < 6 && static_cast<std::size_t>(index) == loadSets_) {
      ++loadSets_;
    } else {
      otherSetSinceLoading_ = true;
    }
  }
  void VariableRemoved(const std::string& /*name*/) override {}

  // onLoad's last line.
  void OnTickwellLoaded() {
    instance_ = opening_;
    storageLoaded_ = false;
    stampAtLoad_ = StampOf(SettingsFile());
  }

  // The storage's delayed load, as it begins: the file it reads is the one
  // the last unload wrote, untouched since.
  void OnStorageLoading() {
    fuzz::Check(StampOf(SettingsFile()) == stampAtLoad_,
                "tikka.cfg was written before the saved file loaded");
    const std::vector<std::string> lines = FileLines(testsupport::ReadBytes(SettingsFile()));
    fuzz::Check(lines.size() == 6, "the saved file does not have six lines");
    for (std::size_t i = 0; i < 6; ++i) {
      fuzz::Check(lines[i] == savedLines_[i],
                  "the load reads " + lines[i] + " where the plugin held " + savedLines_[i]);
    }
    storageLoaded_ = loadedThisOperation_ = true;
    loadSets_ = 0;
    otherSetSinceLoading_ = false;
  }

  // Once its file has loaded, the storage's unload writes what the variables
  // hold; before that it writes nothing.
  void OnTickwellGone() {
    instance_ = 0;
    if (!std::exchange(storageLoaded_, false)) {
      fuzz::Check(StampOf(SettingsFile()) == stampAtLoad_, "an unload before the saved file loaded wrote it");
      return;
    }
    const std::vector<std::string> lines = FileLines(testsupport::ReadBytes(SettingsFile()));
    fuzz::Check(lines.size() == 6, "the unload wrote a file without six lines");
    for (std::size_t i = 0; i < 6; ++i) {
      const CVarWrapper cvar = host_.GetCvar(testsupport::kSettingNames[i]);
      const std::string value = cvar.getStringValue();
      savedLines_[i] = ExpectedLine(cvar);
      fuzz::Check(lines[i] == savedLines_[i],
                  "the unload wrote " + lines[i] + " where the plugin held " + savedLines_[i]);
      // Setting a sanitised text may bound it anew; a text kept whole reads
      // back as it is.
      savedValues_[i] = fuzz::Sanitised(value) == value ? std::optional<std::string>(value) : std::nullopt;
    }
  }

  // --- between operations ---

  void StartOperation() {
    linesThisOperation_ = 0;
    setThisOperation_ = false;
    hooksSkipped_ = false;
  }

  void EndOperation() {
    if (host_.FindPlugin("Tickwell") == nullptr) storageLoaded_ = false;
    CheckValuesAfterLoad();
    CheckSettingsFile();
    loadedThisOperation_ = false;
  }

  static std::string ExpectedLine(const CVarWrapper& cvar) {
    return cvar.getCVarName() + " \"" + fuzz::Sanitised(cvar.getStringValue()) + "\" //" +
           fuzz::Sanitised(cvar.getDescription());
  }

  // The file's six lines as the host's values would write them.
  std::vector<std::string> ExpectedLines() {
    std::vector<std::string> expected;
    for (const char* name : testsupport::kSettingNames) {
      const CVarWrapper cvar = host_.GetCvar(name);
      fuzz::Check(static_cast<bool>(cvar), std::string("no variable ") + name);
      expected.push_back(ExpectedLine(cvar));
    }
    return expected;
  }

  // After the operation that loaded the file, where nothing but its lines
  // set a setting since: each variable holds what the plugin held at its
  // last unload, whatever was set while it was unloaded.
  void CheckValuesAfterLoad() {
    if (!loadedThisOperation_ || !storageLoaded_ || otherSetSinceLoading_) return;
    for (std::size_t i = 0; i < 6; ++i) {
      if (!savedValues_[i]) continue;
      const std::string now = host_.GetCvar(testsupport::kSettingNames[i]).getStringValue();
      fuzz::Check(now == *savedValues_[i], std::string(testsupport::kSettingNames[i]) + " is " + now +
                                               " after the load, where the plugin held " + *savedValues_[i]);
    }
  }

  // See at the top when the file may lag the host, and until when.
  void CheckSettingsFile() {
    if (!storageLoaded_) return;
    const std::vector<std::string> expected = ExpectedLines();
    const std::vector<std::string> actual = FileLines(testsupport::ReadBytes(SettingsFile()));
    if (loadedThisOperation_ || hooksSkipped_ || (lagging_ && !setThisOperation_)) {
      lagging_ = actual != expected;
      return;
    }
    lagging_ = false;
    if (actual == expected) return;
    std::string shown;
    for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
      shown += (i < actual.size() ? actual[i] : "(none)") + "\n  expected " +
               (i < expected.size() ? expected[i] : "(none)") + "\n";
    }
    fuzz::Fail("tikka.cfg does not hold the host's values:\n" + shown);
  }

  hostrt::Host host_;
  hostui::HostUi ui_;
  const bool echo_ = std::getenv("FUZZ_ECHO_CONSOLE") != nullptr;
  std::size_t linesThisOperation_ = 0;
  std::uint64_t opening_ = 0;   // the load id of the last Tickwell opened
  std::uint64_t instance_ = 0;  // the load id of the Tickwell loaded, 0 if none
  FileStamp stampAtLoad_;       // tikka.cfg as that load found it
  bool storageLoaded_ = false;  // its storage has loaded the file
  bool loadedThisOperation_ = false;
  // Since the storage began its load: the settings its file's lines have set
  // so far, and whether anything else set one.
  std::size_t loadSets_ = 0;
  bool otherSetSinceLoading_ = false;
  // What the file holds for the next load, and the values that load gives
  // back; no value where setting the file's sanitised text may bound it
  // anew.
  std::array<std::string, 6> savedLines_;
  std::array<std::optional<std::string>, 6> savedValues_;
  bool setThisOperation_ = false;  // this operation set a setting
  bool hooksSkipped_ = false;      // this operation met the host's limits
  bool lagging_ = false;           // the file behind the host since such an operation
};

std::optional<Lifecycle> gLifecycle;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeModuleFolder();
  gLifecycle.emplace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  gLifecycle->Run(input);
  return 0;
}
