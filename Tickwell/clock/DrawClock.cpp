// The per-frame drawing: reads the six settings by name, every frame, and
// puts the box and the text on the canvas.
#include <imgui.h>

#include "Settings.h"
#include "Tickwell.h"
#include "clock/ClockOverlay.h"
#include "clock/ClockText.h"

namespace tickwell {
namespace {

// The handles after tkw_show, all held until the frame is drawn.
struct ClockCvars {
  CVarWrapper format;
  CVarWrapper location;
  CVarWrapper color;
  CVarWrapper alpha;
  CVarWrapper scale;
};

// Fetches them in this order and stops at the first the host does not have,
// so a missing variable leaves the ones after it unfetched.
bool FetchClockCvars(CVarManagerWrapper& cvars, ClockCvars* held) {
  held->format = cvars.getCvar(kSettings[kFormat].name);
  if (!held->format) {
    return false;
  }
  held->location = cvars.getCvar(kSettings[kLocation].name);
  if (!held->location) {
    return false;
  }
  held->color = cvars.getCvar(kSettings[kColor].name);
  if (!held->color) {
    return false;
  }
  held->alpha = cvars.getCvar(kSettings[kAlpha].name);
  if (!held->alpha) {
    return false;
  }
  held->scale = cvars.getCvar(kSettings[kScale].name);
  return static_cast<bool>(held->scale);
}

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
void DrawClockWith(CanvasWrapper& canvas, const ClockCvars& held) {
  const std::stringstream text = BuildClockText(held.format.getStringValue());
  const float s = held.scale.getFloatValue();
  const Vector2F size = canvas.GetStringSize(text.str(), s, s);
  const float a = held.alpha.getFloatValue();
  const LinearColor c = held.color.getColorValue();
  const std::int32_t corner = kLocations[held.location.getStringValue()];

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ClockLayout layout = ComputeClockLayout(corner, size, Vector2F{display.x, display.y});
  DrawBox(canvas, layout, a);
  DrawClockText(canvas, layout, c, text, s);
}

// Draws nothing while tkw_show is off or any variable is missing; then no
// canvas call is made and neither table is looked up.
void DrawClockOn(CVarManagerWrapper& cvars, CanvasWrapper& canvas) {
  CVarWrapper show = cvars.getCvar(kSettings[kShow].name);
  if (!show || !show.getBoolValue()) {
    return;
  }
  ClockCvars held;
  if (!FetchClockCvars(cvars, &held)) {
    return;
  }
  DrawClockWith(canvas, held);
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
