// The plugin's page in the host's settings window: one widget per settings
// variable, each writing its variable through the host the moment it reports
// a change. Nothing is kept between calls.
#include <imgui.h>

#include <string>

#include "Tickwell.h"
#include "clock/ClockOverlay.h"
#include "clock/ClockText.h"

namespace {

constexpr float kColorScale = 255.0f;

// A combo over a table's names. The preview is the variable's text as it is,
// listed or not; every click writes, also on the current item.
template <typename Table>
void DrawNameList(const char* label, CVarWrapper& cvar, const std::string& current, const Table& table) {
  if (!ImGui::BeginCombo(label, current.c_str(), 0)) {
    return;
  }
  for (const auto& entry : table) {
    const bool isCurrent = entry.first == current;
    if (ImGui::Selectable(entry.first.c_str(), isCurrent, 0, ImVec2(0, 0))) {
      cvar.setValue(std::string(entry.first));
    }
    if (isCurrent) {
      ImGui::SetItemDefaultFocus();
    }
  }
  ImGui::EndCombo();
}

}  // namespace

void Tickwell::DrawSettingsPanel() {
  CVarWrapper show = cvars->getCvar("tkw_show");
  if (!show) {
    return;
  }
  bool shown = show.getBoolValue();
  if (ImGui::Checkbox("Show clock", &shown)) {
    show.setValue(shown ? 1 : 0);
  }
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Toggle visibility of the clock");
  }

  CVarWrapper color = cvars->getCvar("tkw_color");
  if (!color) {
    return;
  }
  const LinearColor stored = color.getColorValue();
  float rgba[4] = {stored.R / kColorScale, stored.G / kColorScale, stored.B / kColorScale,
                   stored.A / kColorScale};
  if (ImGui::ColorEdit4("Set clock color", rgba,
                        ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_NoInputs)) {
    color.setValue(LinearColor{rgba[0] * kColorScale, rgba[1] * kColorScale, rgba[2] * kColorScale,
                               rgba[3] * kColorScale});
  }

  // Flags 0: a linear slider that does not clamp a value typed into it.
  CVarWrapper alpha = cvars->getCvar("tkw_fb_alpha");
  if (!alpha) {
    return;
  }
  float opacity = alpha.getFloatValue();
  if (ImGui::SliderFloat("Background opacity", &opacity, 0.0f, 255.0f, "%.1f", 0)) {
    alpha.setValue(opacity);
  }

  CVarWrapper scale = cvars->getCvar("tkw_scale");
  if (!scale) {
    return;
  }
  float factor = scale.getFloatValue();
  if (ImGui::SliderFloat("Clock scale (default: 1.0)", &factor, 0.0f, 20.0f, "%.1f", 0)) {
    scale.setValue(factor);
  }

  CVarWrapper format = cvars->getCvar("tkw_format");
  if (!format) {
    return;
  }
  DrawNameList("Clock format", format, format.getStringValue(), kTimeFormats);

  CVarWrapper location = cvars->getCvar("tkw_location");
  if (!location) {
    return;
  }
  DrawNameList("Clock location", location, location.getStringValue(), kLocations);
}
