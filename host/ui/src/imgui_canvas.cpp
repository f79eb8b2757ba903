#include "hostui/imgui_canvas.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace hostui {
namespace {

unsigned ChannelByte(float value) {
  if (std::isnan(value)) return 0;
  const float clamped = std::clamp(value, 0.0f, 255.0f);
  return static_cast<unsigned>(std::lround(clamped));
}

}  // namespace

ImU32 ToImU32(LinearColor color) {
  return IM_COL32(ChannelByte(color.R), ChannelByte(color.G), ChannelByte(color.B), ChannelByte(color.A));
}

Vector2F ImGuiCanvas::MeasureText(const std::string& text, float xScale, float yScale) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Advances and line height are linear in the size, so each axis is
  // measured at its own scale.
  const ImVec2 wide = font_->CalcTextSizeA(baseSize_ * xScale, FLT_MAX, 0.0f, begin, end);
  const ImVec2 tall = font_->CalcTextSizeA(baseSize_ * yScale, FLT_MAX, 0.0f, begin, end);
  return Vector2F{wide.x, tall.y};
}

void ImGuiCanvas::FillBox(Vector2F position, Vector2 size, LinearColor color) {
  const ImVec2 min(position.X, position.Y);
  const ImVec2 max(position.X + static_cast<float>(size.X), position.Y + static_cast<float>(size.Y));
  ImGui::GetBackgroundDrawList()->AddRectFilled(min, max, ToImU32(color));
}

void ImGuiCanvas::DrawText(Vector2F position, const std::string& text, float xScale, float yScale,
                           LinearColor color, bool dropShadow,
                           bool /*wrap: the canvas has no width to wrap at*/) {
  if (dropShadow) {
    const float offset = std::max(1.0f, yScale);
    LinearColor shadow{0, 0, 0, color.A};
    DrawTextOnce(Vector2F{position.X + offset, position.Y + offset}, text, xScale, yScale, ToImU32(shadow));
  }
  DrawTextOnce(position, text, xScale, yScale, ToImU32(color));
}

void ImGuiCanvas::DrawTextOnce(Vector2F position, const std::string& text, float xScale, float yScale,
                               ImU32 color) {
  const float size = baseSize_ * yScale;
  // Dear ImGui reads a size of 0 as "the default font size"; a zero, negative
  // or non-finite scale has nothing sensible to show.
  if (!(size > 0.0f) || !std::isfinite(size) || !(xScale > 0.0f) || !std::isfinite(xScale)) return;
  ImDrawList* list = ImGui::GetBackgroundDrawList();
  const int firstVertex = list->VtxBuffer.Size;
  list->AddText(font_, size, ImVec2(position.X, position.Y), color, text.data(), text.data() + text.size());
  if (xScale == yScale) return;
  // Fonts scale uniformly: stretch the glyphs' x about the text's left edge.
  const float stretch = xScale / yScale;
  for (int i = firstVertex; i < list->VtxBuffer.Size; ++i) {
    ImDrawVert& vertex = list->VtxBuffer[i];
    vertex.pos.x = position.X + (vertex.pos.x - position.X) * stretch;
  }
}

}  // namespace hostui
