// The per-frame drawing: reads the six settings by name, every frame, and
// puts the box and the text on the canvas.
#include <imgui.h>

#include "Settings.h"
#include "Tickwell.h"
#include "clock/ClockOverlay.h"
#include "clock/ClockText.h"

namespace tickwell {
namespace {

void DrawBox(CanvasWrapper& canvas, const ClockLayout& layout, float alpha) {
  canvas.SetPosition(layout.boxPosition);
  canvas.SetColor(LinearColor{0, 0, 0, alpha});
  canvas.FillBox(layout.boxSize);
}

void DrawClockText(CanvasWrapper& canvas, const ClockLayout& layout, const LinearColor& color,
                   const std::stringstream& text, float scale) {
  canvas.SetPosition(layout.textPosition);
  canvas.SetColor(color);
  canvas.DrawString(text.str(), scale, scale, false, false);
}

// The values are read in a fixed order: the format (for the text), the
// scale (to measure it), the opacity, the colour, then the corner.
void DrawClockWith(CanvasWrapper& canvas, const CVarWrapper& format, const CVarWrapper& location,
                   const CVarWrapper& color, const CVarWrapper& alpha, const CVarWrapper& scale) {
  const std::stringstream text = BuildClockText(format.getStringValue());
  const float s = scale.getFloatValue();
  const Vector2F size = canvas.GetStringSize(text.str(), s, s);
  const float a = alpha.getFloatValue();
  const LinearColor c = color.getColorValue();
  const std::int32_t corner = kLocations[location.getStringValue()];

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ClockLayout layout = ComputeClockLayout(corner, size, Vector2F{display.x, display.y});
  DrawBox(canvas, layout, a);
  DrawClockText(canvas, layout, c, text, s);
}

// Draws nothing while tkw_show is off or any variable is missing; then no
// canvas call is made and neither table is looked up.
void DrawClockOn(CVarManagerWrapper& cvars, CanvasWrapper& canvas) {
  CVarWrapper show = cvars.getCvar(SettingName(kShow));
  if (!show || !show.getBoolValue()) {
    return;
  }
  // Each fetched only once the one before it exists, and each handle made
  // in its place: this runs every frame.
  CVarWrapper format = cvars.getCvar(SettingName(kFormat));
  if (!format) {
    return;
  }
  CVarWrapper location = cvars.getCvar(SettingName(kLocation));
  if (!location) {
    return;
  }
  CVarWrapper color = cvars.getCvar(SettingName(kColor));
  if (!color) {
    return;
  }
  CVarWrapper alpha = cvars.getCvar(SettingName(kAlpha));
  if (!alpha) {
    return;
  }
  CVarWrapper scale = cvars.getCvar(SettingName(kScale));
  if (!scale) {
    return;
  }
  DrawClockWith(canvas, format, location, color, alpha, scale);
}

}  // namespace
}  // namespace tickwell

void Tickwell::DrawClock(CanvasWrapper canvas) {
  // No context handed over yet means no display size to place against.
  if (ImGui::GetCurrentContext() == nullptr) {
    return;
  }
  tickwell::DrawClockOn(*cvars, canvas);
}
