// --window: a real SDL2 window with an OpenGL context, running the plugin
// live at --fps in wall time (App paces it), drawing again only a frame that
// differs from the one shown or follows an event.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostui/display.h"
#include "hostui/host_ui.h"

namespace hostapp {

// Where a window stands on the screen and its size, its frame left out.
struct WindowPlace {
  int x = 0, y = 0, width = 0, height = 0;
};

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
  // Puts the window where a person had put it before (the host started
  // again after a crash); it is not fitted to the screen again.
  void MoveTo(const WindowPlace& place);
  // Where the window is, once each time it has moved or changed its size
  // since the last call; none when it has not.
  std::optional<WindowPlace> TakeMoved();

  struct Sdl;

 private:
  explicit LiveWindow(std::unique_ptr<Sdl> sdl);
  void Draw(ImDrawData* drawData);
  std::unique_ptr<Sdl> sdl_;
};

}  // namespace hostapp
