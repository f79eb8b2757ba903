// A real Dear ImGui context, owned by the test as the host would own it,
// handed to the plugin through the host, and driven with real mouse input.
// Dear ImGui 1.86 has no input-event queue: the mouse is io.MousePos and
// io.MouseDown, held across frames. Widgets are found where they were drawn:
// their label glyphs in the window's draw list (read back through the font
// atlas), so a test clicks what a player would see.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "hostrt/host.h"

namespace testsupport {

// A line of drawn text. Blanks draw no glyph, so they are not in `text`.
struct TextRun {
  std::string text;
  ImRect rect;
};

class UiDriver {
 public:
  UiDriver(hostrt::Host& host, BakkesMod::Plugin::PluginSettingsWindow* window);
  ~UiDriver();
  UiDriver(const UiDriver&) = delete;
  UiDriver& operator=(const UiDriver&) = delete;

  // One frame: Dear ImGui's frame with the settings page (while open) drawn
  // into a window titled as the plugin asks, then the host's frame.
  void Frame();
  void Frames(int count);
  void SetSettingsOpen(bool open) { settingsOpen_ = open; }

  void MoveTo(ImVec2 point);
  // Hover, press and release at the point, one frame each.
  void Click(ImVec2 point);
  void Press();
  void Release();

  ImGuiWindow* SettingsWindow() const;
  // The innermost open popup's window, or nullptr.
  ImGuiWindow* TopPopup() const;
  // The tooltip's text, if a tooltip was shown in the last frame.
  bool TooltipShown(std::string* text) const;

  std::vector<TextRun> Texts(ImGuiWindow* window) const;
  // The run whose text (blanks removed) is `text`; fails the test if absent.
  TextRun FindText(ImGuiWindow* window, const std::string& text) const;
  bool HasText(ImGuiWindow* window, const std::string& text) const;
  // Rectangles filled with the colour of a selected item (ImGuiCol_Header).
  std::vector<ImRect> SelectedRows(ImGuiWindow* window) const;

  // Where items of the settings window start (left edge of its work area).
  float ContentLeft() const;
  ImGuiContext& context() const { return *context_; }
  // The item hovered in the last frame (0 for none).
  ImGuiID HoveredId() const { return context_->HoveredId; }

 private:
  hostrt::Host& host_;
  BakkesMod::Plugin::PluginSettingsWindow* window_;
  ImGuiContext* previous_;
  ImGuiContext* context_;
  std::string title_;
  bool settingsOpen_ = true;
};

std::string WithoutBlanks(const std::string& text);

}  // namespace testsupport
