/*
 * Builds the host's UI with the built-in font over an already loaded host, opens the settings
 * page, and looks up drawn text for the plugin tests.
 */
#include "HostedUi.h"

#include <gtest/gtest.h>

namespace plugintest {
namespace {

hostui::UiOptions TestUiOptions(int width, int height) {
  hostui::UiOptions options;
  options.width = width;
  options.height = height;
  options.builtInFont = true;
  return options;
}

// The first plugin with a settings window wins; with none, the title is empty.
std::string SettingsTitle(hostrt::Host& host) {
  for (hostrt::LoadedPlugin* plugin : host.Plugins()) {
    if (plugin->SettingsWindow() != nullptr) return plugin->SettingsWindow()->GetSettingsTitle();
  }
  return "";
}

}  // namespace

HostUiHolder::HostUiHolder(hostrt::Host& host, int width, int height)
    : hostUi(host, TestUiOptions(width, height)) {}

HostedUi::HostedUi(hostrt::Host& host, int width, int height)
    : HostUiHolder(host, width, height), hostui::UiDriver(hostUi), settingsTitle_(SettingsTitle(host)) {
  hostUi.SetSettingsOpen(true);
}

float HostedUi::ContentLeft() const {
  ImGuiWindow* window = SettingsWindow();
  return window != nullptr ? window->WorkRect.Min.x : 0.0f;
}

// A miss records a non-fatal failure and returns an empty run, so the calling test carries on. A
// null window is reported as "(no window)".
hostui::TextRun HostedUi::FindText(const ImGuiWindow* window, const std::string& text) const {
  if (std::optional<hostui::TextRun> run = Glyphs().Find(window, text)) return *run;
  ADD_FAILURE() << "no text \"" << text << "\" drawn in "
                << (window != nullptr ? window->Name : "(no window)");
  return {};
}

}  // namespace plugintest
