// The Tickwell module loaded into a real host on a data folder: the one way
// the tests, benchmarks and fuzz targets get a loaded module. Free of
// GoogleTest: a refusal is returned (and printed), not asserted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hostrt/host.h"
#include "temp_folder.h"

namespace testsupport {

// At 60 frames per second a 0.1 s timeout set at load fires in frame 6: the
// storage's delayed load is done after this many frames.
constexpr int kFramesPastDelayedLoad = 8;

// The six settings variables, in the file's order.
extern const char* const kSettingNames[6];

// tikka.cfg as the storage writes the six defaults.
extern const char* const kDefaultSettingsFile;

// The built Tickwell module, as the host opens it.
extern const char* const kModulePath;

// Runs `count` frames of `host`.
void RunFrames(hostrt::Host& host, int count);

// Whether the process has a module opened from `path`, asked without loading
// it. On Windows the host runs a private copy of the file, under the same
// file name in another folder: only that name finds it.
bool IsModuleLoaded(const std::filesystem::path& path);

// One setValue as the host traced it: the overload used and the texts.
struct CvarWrite {
  std::string name;
  std::string type;
  std::string oldValue;
  std::string value;
};

// Whether the host's trace is kept for TakeTrace. Off by default: tracing
// costs every change a JSON line.
enum class Trace { kOff, kKept };

class ModuleHost {
 public:
  // A host at `fps` on a fresh temporary data folder, removed at the end.
  explicit ModuleHost(Trace trace = Trace::kOff, int fps = 60);
  // A host at `fps` on `dataDir`, which outlives it (a restart, a child
  // process, a fuzz run's scratch folder).
  explicit ModuleHost(const std::filesystem::path& dataDir, Trace trace = Trace::kOff, int fps = 60);
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  hostrt::Host& host() { return host_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  // Where the storage keeps the settings: cfg/tikka.cfg in the data folder.
  std::filesystem::path settingsFile() const;

  // Loads the module at `modulePath` (Tickwell unless told otherwise).
  // Returns nullptr if the host refuses it, with the reason in error() and
  // on stderr.
  hostrt::LoadedPlugin* Load(const char* modulePath = kModulePath);
  // Load, then RunPastDelayedLoad.
  hostrt::LoadedPlugin* LoadPastDelayedLoad(const char* modulePath = kModulePath);
  // Unloads the module loaded from that path, if it still is.
  void Unload();
  // The plugin loaded from Load's path right now, after any `plugin` command
  // since (a reload gives a new one); nullptr if none is.
  hostrt::LoadedPlugin* plugin() const;
  const std::string& error() const { return error_; }

  void RunFrames(int count);
  // Frames until the storage's delayed load has run.
  void RunPastDelayedLoad() { RunFrames(kFramesPastDelayedLoad); }

  // The trace lines since the last call (none unless the trace is kept).
  std::vector<std::string> TakeTrace();
  // The cvar writes among the trace lines since the last call.
  std::vector<CvarWrite> TakeCvarWrites();

 private:
  ModuleHost(std::optional<std::filesystem::path> dataDir, Trace trace, int fps);

  std::optional<TempFolder> folder_;
  std::filesystem::path dataDir_;
  // Before the host: a plugin still loaded when the host ends traces its
  // unload into it.
  std::vector<std::string> trace_;
  hostrt::Host host_;
  std::string path_;  // of the last module loaded
  std::string error_;
};

}  // namespace testsupport
