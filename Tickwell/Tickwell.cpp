// Module entry: the description record, the factory and release functions,
// the module-scope state, and the load hook that wires the plugin together.
#include "Tickwell.h"

#include <utility>

#include "clock/ClockOverlay.h"
#include "clock/ClockText.h"
#include "logging.h"
#include "storage/PersistentStorage.h"

// Module-scope state, all defined here on purpose. Objects of one translation
// unit are destroyed in the reverse order of their definition, whatever the
// link order, so at module unload the two tables go first, then the storage
// (whose destructor writes the file through the manager it holds), then the
// console manager, and the plugin object last.
std::shared_ptr<BakkesMod::Plugin::BakkesModPlugin> gPlugin;
std::shared_ptr<CVarManagerWrapper> gCvarManager;
std::shared_ptr<PersistentStorage> gStorage;
TimeFormatTable kTimeFormats = MakeTimeFormats();
LocationTable kLocations = MakeLocations();

extern "C" {

PLUGIN_EXPORT_SYMBOL BakkesMod::Plugin::PluginHandle* getPlugin() {
  if (!gPlugin) {
    // A Tickwell handle converted to the base view keeps its deleter, which
    // destroys the object as a Tickwell: the base has no virtual destructor.
    gPlugin = std::shared_ptr<Tickwell>(new Tickwell());
  }
  return &gPlugin;
}

PLUGIN_EXPORT_SYMBOL void deleteMe() {
  if (!gPlugin) {
    return;
  }
  gPlugin.reset();
}

PLUGIN_EXPORT_SYMBOL extern const BakkesMod::Plugin::PluginDescription exports;
const BakkesMod::Plugin::PluginDescription exports = {
    PLUGINSDK_INTERFACE_REVISION,
    TICKWELL_SOURCE_PATH,
    kPluginTypeName,
    "Tikka Plugin",
    TICKWELL_VERSION_TEXT,
    1,
    &getPlugin,
    &deleteMe,
};

}  // extern "C"

namespace tickwell_detail {

std::string FormatBraces(std::string_view format, const std::string* args, std::size_t count) {
  std::string out;
  out.reserve(format.size());
  std::size_t next = 0;
  std::size_t pos = 0;
  while (pos < format.size()) {
    if (next < count && format.compare(pos, 2, "{}") == 0) {
      out += args[next++];
      pos += 2;
    } else {
      out += format[pos++];
    }
  }
  return out;
}

}  // namespace tickwell_detail

namespace {

struct SettingRow {
  const char* name;
  const char* defaultValue;
  const char* description;
  bool hasMin;
  float min;
  bool hasMax;
  float max;
};

constexpr SettingRow kSettings[] = {
    {"tkw_show", "1", "Clock show", true, 0.0f, true, 1.0f},
    {"tkw_format", "time_date", "Clock time format", false, 0.0f, false, 0.0f},
    {"tkw_location", "bottom_right", "Clock location", false, 0.0f, false, 0.0f},
    {"tkw_color", "#FFFF00", "Color of text", false, 0.0f, false, 0.0f},
    {"tkw_fb_alpha", "150.0", "Fillbox alpha value", false, 0.0f, false, 0.0f},
    {"tkw_scale", "1.0", "Clock scale value", false, 0.0f, false, 0.0f},
};

constexpr bool kSearchable = true;
constexpr bool kSaveToCfg = true;

}  // namespace

void Tickwell::onLoad() {
  gCvarManager = cvars;
  gStorage = std::make_shared<PersistentStorage>(this, "tikka", true, true);

  for (const SettingRow& row : kSettings) {
    cvars->registerCvar(row.name, row.defaultValue, row.description, kSearchable, row.hasMin, row.min,
                        row.hasMax, row.max, kSaveToCfg);
    gStorage->RegisterStoredCvar(row.name, row.defaultValue, row.description, kSearchable, row.hasMin,
                                 row.min, row.hasMax, row.max, kSaveToCfg);
  }

  std::weak_ptr<const bool> alive = alive_;
  game->RegisterDrawable([this, alive](CanvasWrapper canvas) {
    if (!alive.expired()) {
      DrawClock(std::move(canvas));
    }
  });

  LogLine("Tikka Plugin loaded!");
}
