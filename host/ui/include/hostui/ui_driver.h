// Drives the host's Dear ImGui context the way a player would: the real
// mouse position and button, across as many frames as Dear ImGui needs to
// see each step (1.86 has no input queue, so each state lasts a frame).
// Widgets are found by label (probing Dear ImGui's item rectangles) or by
// the text a window drew (read back through its glyphs).
#pragma once

#include <optional>
#include <string>

#include "hostui/glyph_reader.h"
#include "hostui/host_ui.h"

namespace hostui {

struct ScreenRect {
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  float CenterX() const { return (minX + maxX) * 0.5f; }
  float CenterY() const { return (minY + maxY) * 0.5f; }
};

class UiDriver {
 public:
  explicit UiDriver(HostUi& ui) : ui_(ui) {}

  // Each finds the widget labelled `label` in the open windows, topmost
  // first (an open popup before the window under it). A label that is not
  // on screen returns false with one line in *error, and the mouse stays.
  bool Hover(const std::string& label, std::string* error);
  // A check box, a combo (opens it), a combo's item in its open popup.
  bool Click(const std::string& label, std::string* error);
  // Presses a slider's grab at its centre, moves dx pixels, releases.
  bool Drag(const std::string& label, float dx, std::string* error);
  // A plain screen point, e.g. inside a colour picker.
  void ClickAt(float x, float y);

  // Where the widget is, without moving the mouse. Runs a frame per window
  // it has to look in.
  std::optional<ScreenRect> Find(const std::string& label);
  // Whether a tooltip showed in the last frame.
  bool TooltipShown() const;
  // The text of the tooltip shown in the last frame, blanks removed.
  bool TooltipText(std::string* text) const;

  // Input at a point found by reading: each step takes one frame.
  void HoverAt(float x, float y);
  void Press();
  void Release();
  // Keyboard input to the field that has the focus (a click gives it):
  // the text in one frame; Enter pressed, then released, a frame each.
  void Type(const std::string& text);
  void PressEnter();
  // Moves the mouse or sets its button without a frame, for a caller that
  // runs the frames itself.
  void SetMouse(float x, float y);
  void SetButton(bool down);
  void Frame() { ui_.Frame(); }
  void Frames(int count);

  // The window titled `title`, and the innermost open popup; nullptr when
  // there is none.
  ImGuiWindow* Window(const std::string& title) const;
  ImGuiWindow* TopPopup() const;
  // The item hovered in the last frame (0 for none).
  ImGuiID HoveredId() const;
  ImGuiContext& Context() const { return *ui_.Context(); }
  // Reads what the windows drew in their own font.
  GlyphReader Glyphs() const;

 private:
  HostUi& ui_;
};

}  // namespace hostui
