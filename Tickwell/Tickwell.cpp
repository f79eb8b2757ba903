// Module entry: the description record, the factory and release functions,
// the module-scope state, LogLine's formatting, and the load hook that wires
// the plugin together.
#include "Tickwell.h"

#include <utility>

#include "Settings.h"
#include "clock/ClockOverlay.h"
#include "clock/ClockText.h"
#include "storage/PersistentStorage.h"

// Module-scope state, all defined here on purpose. Objects of one translation
// unit are destroyed in the reverse order of their definition, whatever the
// link order, so at module unload the two tables go first, then the storage
// (whose destructor writes the file through the manager it holds), then the
// console manager, and the plugin object last.
std::shared_ptr<BakkesMod::Plugin::BakkesModPlugin> gPlugin;
std::shared_ptr<CVarManagerWrapper> gCvarManager;
std::shared_ptr<PersistentStorage> gStorage;
tickwell::TimeFormatTable kTimeFormats = tickwell::MakeTimeFormats();
tickwell::LocationTable kLocations = tickwell::MakeLocations();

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
    tickwell::kPluginTypeName,
    "Tikka Plugin",
    TICKWELL_VERSION_TEXT,
    1,
    &getPlugin,
    &deleteMe,
};

}  // extern "C"

namespace tickwell::detail {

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

}  // namespace tickwell::detail

namespace tickwell {
namespace {

// Each variable is registered twice, with the same nine arguments. The
// direct registration makes the variable exist with its default whatever the
// storage does; the second, through the storage, finds it there (the host
// hands back the existing variable and leaves its value alone) and adds it
// to the stored set with its change hook. A storage that cannot keep a
// variable costs the player its persistence, never the setting itself.
void RegisterSettings(CVarManagerWrapper& cvars, PersistentStorage& storage) {
  for (const SettingRow& row : kSettings) {
    cvars.registerCvar(std::string(row.name), row.defaultValue, row.description, row.searchable, row.hasMin,
                       row.min, row.hasMax, row.max, row.saveToCfg);
    storage.RegisterStoredCvar(std::string(row.name), row.defaultValue, row.description, row.searchable,
                               row.hasMin, row.min, row.hasMax, row.max, row.saveToCfg);
  }
}

}  // namespace
}  // namespace tickwell

void Tickwell::onLoad() {
  gCvarManager = cvars;
  gStorage = std::make_shared<PersistentStorage>(this, "tikka", true, true);
  tickwell::RegisterSettings(*cvars, *gStorage);
  RegisterClockDrawable();
  LogLine("Tikka Plugin loaded!");
}

void Tickwell::RegisterClockDrawable() {
  std::weak_ptr<const bool> alive = alive_;
  game->RegisterDrawable([this, alive](CanvasWrapper canvas) {
    if (!alive.expired()) {
      DrawClock(std::move(canvas));
    }
  });
}
