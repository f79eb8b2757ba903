// The plugin's six settings variables, each declared once, as data: what the
// host is given when the variable is registered, and what the settings panel
// shows for it. The load hook registers from this table, and the clock
// drawing and the settings panel look the variables up by the names in it.
//
// Plain constant data with nothing to construct or destroy: each source that
// reads a row gets the values folded in, and the module gains no symbol that
// could leave it or keep it loaded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tickwell {

struct SettingRow {
  // The nine arguments of CVarManagerWrapper::registerCvar, in its order.
  // The name's length is part of the constant, so the text handed to the
  // host each frame is copied, never measured.
  std::string_view name;
  const char* defaultValue;
  const char* description;
  bool searchable;
  bool hasMin;
  float min;
  bool hasMax;
  float max;
  bool saveToCfg;
  // The settings panel's widget over the variable: its label, and for a
  // slider the range it offers (both 0 where the widget is no slider).
  const char* label;
  float sliderMin;
  float sliderMax;
};

// Where each variable's row stands. The rows are in registration order.
enum SettingIndex : std::size_t { kShow, kFormat, kLocation, kColor, kAlpha, kScale, kSettingCount };

// Only tkw_show has bounds, so that the host keeps it at 0 or 1. The sliders'
// ranges are what the panel offers, not bounds: a value typed on the console
// stands as it is.
constexpr SettingRow kSettings[kSettingCount] = {
    // name, default, description, searchable, has min, min, has max, max, save to cfg,
    // label, slider min, slider max
    {"tkw_show", "1", "Clock show", true, true, 0.0f, true, 1.0f, true,  //
     "Show clock", 0.0f, 0.0f},
    {"tkw_format", "time_date", "Clock time format", true, false, 0.0f, false, 0.0f, true,  //
     "Clock format", 0.0f, 0.0f},
    {"tkw_location", "bottom_right", "Clock location", true, false, 0.0f, false, 0.0f, true,  //
     "Clock location", 0.0f, 0.0f},
    {"tkw_color", "#FFFF00", "Color of text", true, false, 0.0f, false, 0.0f, true,  //
     "Set clock color", 0.0f, 0.0f},
    {"tkw_fb_alpha", "150.0", "Fillbox alpha value", true, false, 0.0f, false, 0.0f, true,  //
     "Background opacity", 0.0f, 255.0f},
    {"tkw_scale", "1.0", "Clock scale value", true, false, 0.0f, false, 0.0f, true,  //
     "Clock scale (default: 1.0)", 0.0f, 20.0f},
};

// The setting's name as the host takes it: a lookup by name is the only way
// to reach a variable, and the clock makes six of them every frame.
inline std::string SettingName(SettingIndex setting) { return std::string(kSettings[setting].name); }

}  // namespace tickwell
