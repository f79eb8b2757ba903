#include "module_host.h"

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

hostrt::LoadedPlugin* LoadModule(hostrt::Host& host, const char* modulePath, std::string* error, int frames) {
  hostrt::LoadedPlugin* plugin = host.LoadPlugin(modulePath, error);
  if (plugin == nullptr) return nullptr;
  for (int i = 0; i < frames; ++i) host.RunFrame();
  return plugin;
}

std::unique_ptr<hostrt::Host> StartHost(const std::filesystem::path& dataDir, const char* modulePath,
                                        std::string* error, int frames, int fps) {
  auto host = std::make_unique<hostrt::Host>(hostrt::HostOptions{dataDir, fps});
  if (LoadModule(*host, modulePath, error, frames) == nullptr) return nullptr;
  return host;
}

}  // namespace testsupport
