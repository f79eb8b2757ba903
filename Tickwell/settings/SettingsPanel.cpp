// The plugin's page in the host's settings window: one widget per settings
// variable, each writing its variable through the host the moment it reports
// a change. Nothing is kept between calls.
#include <imgui.h>

#include <string>

#include "Settings.h"
#include "Tickwell.h"
#include "clock/ClockOverlay.h"
#include "clock/ClockText.h"

namespace tickwell {
namespace {

constexpr float kColorScale = 255.0f;

void DrawShowCheckbox(const SettingRow& row, CVarWrapper& cvar) {
  bool shown = cvar.getBoolValue();
  if (ImGui::Checkbox(row.label, &shown)) {
    cvar.setValue(shown ? 1 : 0);
  }
  // Whether or not the box was toggled: the tooltip follows the pointer.
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Toggle visibility of the clock");
  }
}

// The host keeps colours on a 0 to 255 scale, the editor works on 0 to 1.
void DrawColorEdit(const SettingRow& row, CVarWrapper& cvar) {
  const LinearColor stored = cvar.getColorValue();
  float rgba[4] = {stored.R / kColorScale, stored.G / kColorScale, stored.B / kColorScale,
                   stored.A / kColorScale};
  if (ImGui::ColorEdit4(row.label, rgba, ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_NoInputs)) {
    cvar.setValue(LinearColor{rgba[0] * kColorScale, rgba[1] * kColorScale, rgba[2] * kColorScale,
                              rgba[3] * kColorScale});
  }
}

// Flags 0: a linear slider that does not clamp a value typed into it.
void DrawSlider(const SettingRow& row, CVarWrapper& cvar) {
  float value = cvar.getFloatValue();
  if (ImGui::SliderFloat(row.label, &value, row.sliderMin, row.sliderMax, "%.1f", 0)) {
    cvar.setValue(value);
  }
}

// A combo over a table's names. The preview is the variable's text as it is,
// listed or not; every click writes, also on the current item.
template <typename Table>
void DrawNameList(const SettingRow& row, CVarWrapper& cvar, const Table& table) {
  const std::string current = cvar.getStringValue();
  if (!ImGui::BeginCombo(row.label, current.c_str(), 0)) {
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

// Each variable is fetched right before its widget, and a missing one ends
// the panel there: the widgets above it stay drawn for this call.
void DrawPanel(CVarManagerWrapper& cvars) {
  CVarWrapper show = cvars.getCvar(SettingName(kShow));
  if (!show) {
    return;
  }
  DrawShowCheckbox(kSettings[kShow], show);
  CVarWrapper color = cvars.getCvar(SettingName(kColor));
  if (!color) {
    return;
  }
  DrawColorEdit(kSettings[kColor], color);
  CVarWrapper alpha = cvars.getCvar(SettingName(kAlpha));
  if (!alpha) {
    return;
  }
  DrawSlider(kSettings[kAlpha], alpha);
  CVarWrapper scale = cvars.getCvar(SettingName(kScale));
  if (!scale) {
    return;
  }
  DrawSlider(kSettings[kScale], scale);
  CVarWrapper format = cvars.getCvar(SettingName(kFormat));
  if (!format) {
    return;
  }
  DrawNameList(kSettings[kFormat], format, kTimeFormats);
  CVarWrapper location = cvars.getCvar(SettingName(kLocation));
  if (!location) {
    return;
  }
  DrawNameList(kSettings[kLocation], location, kLocations);
}

}  // namespace
}  // namespace tickwell

void Tickwell::DrawSettingsPanel() { tickwell::DrawPanel(*cvars); }
