// Where the host's frames are shown: an offscreen framebuffer (headless) or
// a live window. A program drives either the same way; what tells them apart
// is only whether anything is shown and whether input comes from the user.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct ImDrawData;

namespace hostui {

class HostUi;

class Display {
 public:
  // How each display is made: needs the host's Dear ImGui context current,
  // since it installs its backends there. Returns nullptr with one line in
  // *error on failure.
  using Factory = std::unique_ptr<Display> (*)(int width, int height, std::string* error);

  virtual ~Display() = default;

  // Before each frame, outside Dear ImGui's: hands the user's input to the
  // UI. False once the user has closed the display.
  virtual bool PollEvents(HostUi& ui) = 0;
  // The backends' turn before each Dear ImGui NewFrame.
  virtual void NewFrame() = 0;
  // Shows the frame just drawn, where there is anything to show it on.
  virtual void Present(ImDrawData* drawData) = 0;
  // Draws the frame over the backdrop and reads it back, Width() x
  // Height(), top row first, RGBA.
  virtual std::vector<unsigned char> ReadPixels(ImDrawData* drawData) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
};

}  // namespace hostui
