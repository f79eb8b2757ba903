// The host's Dear ImGui context and its frame. The runtime knows nothing of
// Dear ImGui: this owns the context, hands it to plugins, draws their canvas
// calls into its background draw list and shows their settings pages.
//
// Names: everything of the UI side is in hostui.
//
// Errors, as in the runtime (hostrt/host.h): a call that can fail returns
// false, or a null pointer where it makes something, with one line saying
// why in *error. Only the HostUi constructor, which has no result to return,
// throws: std::runtime_error with that one line.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostrt/host.h"

struct ImGuiContext;
struct ImDrawData;
struct ImFont;

namespace hostui {

class ImGuiCanvas;

struct UiOptions {
  int width = 1920;
  int height = 1080;
  // Simulated seconds per frame; the frame loop never reads a clock.
  float deltaTime = 1.0f / 60.0f;
  // The first of these that exists is the font of the windows and the
  // canvas; with none the constructor throws, naming them all.
  std::vector<std::filesystem::path> fontPaths = {TICKWELL_CANVAS_FONT};
  // Dear ImGui's own bitmap font for the windows and the canvas instead, and
  // fontPaths unread: for a caller (a test) that needs no TTF.
  bool builtInFont = false;
};

// Where a program looks for its font: the copy the build puts beside it
// (so a Windows build needs nothing installed), then, on Linux, the
// system's.
std::vector<std::filesystem::path> CanvasFontPaths(const std::filesystem::path& programFolder);

class HostUi {
 public:
  // Throws std::runtime_error (one line) when no font can be loaded.
  HostUi(hostrt::Host& host, const UiOptions& options);
  // Takes the context back from the plugins and the canvas from the host.
  ~HostUi();
  HostUi(const HostUi&) = delete;
  HostUi& operator=(const HostUi&) = delete;

  // Runs one frame: Dear ImGui's NewFrame, the host's frame (timers and
  // drawables), the settings pages that are open, `extraUi`, Render.
  // `beforeNewFrame` lets a renderer or platform backend take its turn.
  void Frame();
  void SetDeltaTime(float seconds);
  void SetBeforeNewFrame(std::function<void()> hook) { beforeNewFrame_ = std::move(hook); }
  void SetExtraUi(std::function<void()> draw) { extraUi_ = std::move(draw); }

  // The plugins' settings page, as the real host's settings window shows it.
  void SetSettingsOpen(bool open) { settingsOpen_ = open; }
  bool SettingsOpen() const { return settingsOpen_; }

  // For tests: the text Dear ImGui logged in the last frame (window titles,
  // labels, tooltips). Its log stops at the end of each window, so a page's
  // text is complete up to its first tooltip or popup. The canvas's text is
  // not in it. Recording borrows the clipboard callback during the frame.
  void SetRecordText(bool record) { recordText_ = record; }
  const std::string& FrameText() const { return frameText_; }

  ImGuiContext* Context() const { return context_; }
  // What the last Frame() drew; valid until the next Frame().
  ImDrawData* DrawData() const;
  hostrt::Host& Host() { return host_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  void DrawSettingsWindows();

  hostrt::Host& host_;
  ImGuiContext* context_ = nullptr;
  std::string fontData_;
  std::string fontName_;
  std::unique_ptr<ImGuiCanvas> canvas_;
  std::function<void()> beforeNewFrame_;
  std::function<void()> extraUi_;
  std::string frameText_;
  bool recordText_ = false;
  bool settingsOpen_ = false;
  int width_;
  int height_;
};

}  // namespace hostui
