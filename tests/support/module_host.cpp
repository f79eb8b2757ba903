/*
 * Runs a host on a data folder and tracks the one module last loaded into it. Load remembers the
 * module's path rather than its pointer, and plugin() searches the host's list for that path on
 * each call, so unloading works on whatever is loaded there now. When the trace is kept, the
 * host's lines gather in a buffer that TakeTrace and TakeCvarWrites both empty.
 */
#include "module_host.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdio>
#include <utility>

#include "trace_line.h"

namespace testsupport {

const char* const kSettingNames[6] = {"tkw_color",    "tkw_fb_alpha", "tkw_format",
                                      "tkw_location", "tkw_scale",    "tkw_show"};

const char* const kDefaultSettingsFile =
    "tkw_color \"#FFFF00\" //Color of text\n"
    "tkw_fb_alpha \"150.0\" //Fillbox alpha value\n"
    "tkw_format \"time_date\" //Clock time format\n"
    "tkw_location \"bottom_right\" //Clock location\n"
    "tkw_scale \"1.0\" //Clock scale value\n"
    "tkw_show \"1\" //Clock show\n";

#ifdef TICKWELL_MODULE
const char* const kModulePath = TICKWELL_MODULE;
#else
// A build without the module: loading it is refused like any missing file.
const char* const kModulePath = "";
#endif

void RunFrames(hostrt::Host& host, int count) {
  for (int i = 0; i < count; ++i) host.RunFrame();
}

bool IsModuleLoaded(const std::filesystem::path& path) {
#if defined(_WIN32)
  return GetModuleHandleW(path.filename().c_str()) != nullptr;
#else
  // RTLD_NOLOAD yields a handle only if the module is already open, but that handle adds a
  // reference; without the dlclose below, the question itself would keep the module loaded.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
#endif
}

namespace {

std::filesystem::path FreshOrGiven(std::optional<TempFolder>& folder,
                                   std::optional<std::filesystem::path> given) {
  // With no path given, this fills the caller's `folder` as a side effect. The constructor passes
  // folder_ while initializing dataDir_, so folder_ must stay declared before dataDir_.
  if (given) return std::move(*given);
  folder.emplace();
  return folder->path();
}

}  // namespace

ModuleHost::ModuleHost(Trace trace, int fps) : ModuleHost(std::nullopt, trace, fps) {}

ModuleHost::ModuleHost(const std::filesystem::path& dataDir, Trace trace, int fps)
    : ModuleHost(std::optional<std::filesystem::path>(dataDir), trace, fps) {}

ModuleHost::ModuleHost(std::optional<std::filesystem::path> dataDir, Trace trace, int fps)
    : dataDir_(FreshOrGiven(folder_, std::move(dataDir))), host_(hostrt::HostOptions{dataDir_, fps}) {
  if (trace == Trace::kKept) {
    host_.SetTraceSink([this](const std::string& line) { trace_.push_back(line); });
  }
}

ModuleHost::~ModuleHost() { Unload(); }

std::filesystem::path ModuleHost::settingsFile() const { return dataDir_ / "cfg" / "tikka.cfg"; }

hostrt::LoadedPlugin* ModuleHost::Load(const char* modulePath) {
  error_.clear();
  hostrt::LoadedPlugin* plugin = host_.LoadPlugin(modulePath, &error_);
  if (plugin == nullptr) std::fprintf(stderr, "the host refused %s: %s\n", modulePath, error_.c_str());
  // Taken from the plugin, not from modulePath, because plugin() compares against Path(). After a
  // refused load the earlier path stays, so plugin() can still find the earlier module.
  if (plugin != nullptr) path_ = plugin->Path();
  return plugin;
}

hostrt::LoadedPlugin* ModuleHost::LoadPastDelayedLoad(const char* modulePath) {
  if (Load(modulePath) == nullptr) return nullptr;
  RunPastDelayedLoad();
  // Looked up afresh, since the pointer from Load may not outlast the frames just run.
  return plugin();
}

hostrt::LoadedPlugin* ModuleHost::plugin() const {
  // The console may have unloaded or reloaded it since Load.
  for (hostrt::LoadedPlugin* loaded : host_.Plugins()) {
    if (!path_.empty() && loaded->Path() == path_) return loaded;
  }
  return nullptr;
}

void ModuleHost::Unload() {
  if (hostrt::LoadedPlugin* loaded = plugin()) host_.UnloadPlugin(loaded);
}

void ModuleHost::RunFrames(int count) { testsupport::RunFrames(host_, count); }

std::vector<std::string> ModuleHost::TakeTrace() {
  std::vector<std::string> lines;
  // The swap leaves trace_ empty, so the next call starts with later lines.
  lines.swap(trace_);
  return lines;
}

std::vector<CvarWrite> ModuleHost::TakeCvarWrites() {
  std::vector<CvarWrite> writes;
  // This drains the whole trace: lines for other events are dropped here, and a later TakeTrace
  // won't return them.
  for (const std::string& line : TakeTrace()) {
    TraceEvent event = ParseTraceLine(line);
    if (event["event"] != "cvar") continue;
    writes.push_back({event["name"], event["type"], event["old"], event["value"]});
  }
  return writes;
}

}  // namespace testsupport
