// --window: a real SDL2 window with an OpenGL context, running the plugin
// live at the display's rate with real time between frames.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostui/display.h"
#include "hostui/host_ui.h"

namespace hostapp {

class LiveWindow : public hostui::Display {
 public:
  // Needs the host's Dear ImGui context current: it installs the SDL2 and
  // OpenGL3 backends on it.
  static std::unique_ptr<hostui::Display> Create(int width, int height, std::string* error);
  ~LiveWindow() override;
  LiveWindow(const LiveWindow&) = delete;
  LiveWindow& operator=(const LiveWindow&) = delete;

  void NewFrame() override;
  // Feeds the window's events to Dear ImGui; F2 toggles the settings page.
  // Returns false once the window is closed.
  bool PollEvents(hostui::HostUi& ui) override;
  void Present(ImDrawData* drawData) override;
  // Draws the frame again and reads it back, top row first, RGBA.
  std::vector<unsigned char> ReadPixels(ImDrawData* drawData) override;
  int Width() const override;
  int Height() const override;

  struct Sdl;

 private:
  explicit LiveWindow(std::unique_ptr<Sdl> sdl);
  void Draw(ImDrawData* drawData);
  std::unique_ptr<Sdl> sdl_;
};

}  // namespace hostapp
