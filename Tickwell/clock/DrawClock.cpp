// The per-frame drawing: reads the six settings by name, every frame, and
// puts the box and the text on the canvas.
#include <imgui.h>

#include "Tickwell.h"
#include "clock/ClockOverlay.h"
#include "clock/ClockText.h"

void Tickwell::DrawClock(CanvasWrapper canvas) {
  // No context handed over yet means no display size to place against.
  if (ImGui::GetCurrentContext() == nullptr) {
    return;
  }
  CVarWrapper show = cvars->getCvar("tkw_show");
  if (!show || !show.getBoolValue()) {
    return;
  }
  CVarWrapper format = cvars->getCvar("tkw_format");
  if (!format) {
    return;
  }
  CVarWrapper location = cvars->getCvar("tkw_location");
  if (!location) {
    return;
  }
  CVarWrapper color = cvars->getCvar("tkw_color");
  if (!color) {
    return;
  }
  CVarWrapper alpha = cvars->getCvar("tkw_fb_alpha");
  if (!alpha) {
    return;
  }
  CVarWrapper scale = cvars->getCvar("tkw_scale");
  if (!scale) {
    return;
  }

  const std::stringstream text = BuildClockText(format.getStringValue());
  const float s = scale.getFloatValue();
  const Vector2F size = canvas.GetStringSize(text.str(), s, s);
  const float a = alpha.getFloatValue();
  const LinearColor c = color.getColorValue();
  const std::int32_t corner = kLocations[location.getStringValue()];

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ClockLayout layout = ComputeClockLayout(corner, size, Vector2F{display.x, display.y});

  canvas.SetPosition(layout.boxPosition);
  canvas.SetColor(LinearColor{0, 0, 0, a});
  canvas.FillBox(layout.boxSize);
  canvas.SetPosition(layout.textPosition);
  canvas.SetColor(c);
  canvas.DrawString(text.str(), s, s, false, false);
}
