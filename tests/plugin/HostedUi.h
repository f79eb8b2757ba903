// The host's UI over a module host, as the plugin tests drive it: the host's
// own Dear ImGui context, handed to the plugin through the host, with Dear
// ImGui's built-in font (these tests need no TTF), the settings page open,
// and the host's driver moving the real mouse on it. Widgets are found where
// they were drawn, by reading their label glyphs back, so a test clicks what
// a player would see.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hostui/glyph_reader.h"
#include "hostui/host_ui.h"
#include "hostui/ui_driver.h"

namespace plugintest {

// Holds the host's UI, so that it is made before the driver that uses it.
struct HostUiHolder {
  HostUiHolder(hostrt::Host& host, int width, int height);
  hostui::HostUi hostUi;
};

class HostedUi : private HostUiHolder, public hostui::UiDriver {
 public:
  // The module must be loaded already: its settings page names the window.
  explicit HostedUi(hostrt::Host& host, int width = 1280, int height = 720);

  void SetSettingsOpen(bool open) { hostUi.SetSettingsOpen(open); }
  void SetExtraUi(std::function<void()> draw) { hostUi.SetExtraUi(std::move(draw)); }
  using hostui::UiDriver::ClickAt;
  using hostui::UiDriver::HoverAt;
  void ClickAt(ImVec2 point) { ClickAt(point.x, point.y); }
  void HoverAt(ImVec2 point) { HoverAt(point.x, point.y); }

  // The module's settings page, or nullptr while it is not drawn.
  ImGuiWindow* SettingsWindow() const { return Window(settingsTitle_); }
  // Where items of the settings page start (left edge of its work area).
  float ContentLeft() const;

  std::vector<hostui::TextRun> Texts(const ImGuiWindow* window) const { return Glyphs().Texts(window); }
  // The run whose text (blanks removed) is `text`; fails the test if absent.
  hostui::TextRun FindText(const ImGuiWindow* window, const std::string& text) const;
  bool HasText(const ImGuiWindow* window, const std::string& text) const {
    return Glyphs().Find(window, text).has_value();
  }

 private:
  std::string settingsTitle_;
};

}  // namespace plugintest
