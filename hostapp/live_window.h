// --window: a real SDL2 window with an OpenGL context, running the plugin
// live at the display's rate with real time between frames.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostui/host_ui.h"

struct ImDrawData;

namespace hostapp {

class LiveWindow {
 public:
  // Needs the host's Dear ImGui context current: it installs the SDL2 and
  // OpenGL3 backends on it.
  static bool Create(int width, int height, std::unique_ptr<LiveWindow>* window, std::string* error);
  ~LiveWindow();
  LiveWindow(const LiveWindow&) = delete;
  LiveWindow& operator=(const LiveWindow&) = delete;

  void BeforeNewFrame();
  // Feeds the window's events to Dear ImGui; F2 toggles the settings page.
  // Returns false once the window is closed.
  bool PollEvents(hostui::HostUi& ui);
  void Present(ImDrawData* drawData);
  // Draws the frame again and reads it back, top row first, RGBA.
  std::vector<unsigned char> ReadPixels(ImDrawData* drawData);
  int Width() const;
  int Height() const;

  struct Sdl;

 private:
  explicit LiveWindow(std::unique_ptr<Sdl> sdl);
  void Draw(ImDrawData* drawData);
  std::unique_ptr<Sdl> sdl_;
};

}  // namespace hostapp
