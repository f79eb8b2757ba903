// The canvas backend that draws into the current Dear ImGui context's
// background draw list, so plugins' drawing lies under every window.
#pragma once

#include <string>

#include "hostrt/host.h"

struct ImFont;
typedef unsigned int ImU32;

namespace hostui {

// Canvas colours arrive on the 0 to 255 scale, unclamped. Drawing needs
// bytes: each channel is clamped here, and a NaN channel counts as 0.
ImU32 ToImU32(LinearColor color);

class ImGuiCanvas : public hostrt::CanvasBackend {
 public:
  // Text is measured and drawn with `font` at `baseSize` pixels times the
  // scales, so what GetStringSize reports is what DrawString covers.
  ImGuiCanvas(ImFont* font, float baseSize) : font_(font), baseSize_(baseSize) {}

  Vector2F MeasureText(const std::string& text, float xScale, float yScale) override;
  void FillBox(Vector2F position, Vector2 size, LinearColor color) override;
  void DrawText(Vector2F position, const std::string& text, float xScale, float yScale, LinearColor color,
                bool dropShadow, bool wrap) override;

 private:
  void DrawTextOnce(Vector2F position, const std::string& text, float xScale, float yScale, ImU32 color);

  ImFont* font_;
  float baseSize_;
};

}  // namespace hostui
