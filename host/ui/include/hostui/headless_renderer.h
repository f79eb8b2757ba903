// Renders the host's Dear ImGui frames without any display server: Mesa's
// surfaceless EGL platform, a desktop GL context and an offscreen
// framebuffer, drawn by Dear ImGui's OpenGL3 backend. Only in builds with
// TICKWELL_RENDER.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostui/display.h"

namespace hostui {

// The backdrop that stands for the game under every rendered frame: dark,
// plain, and unlike both the clock's box and its text (RGB from 0 to 1).
inline constexpr float kBackdrop[3] = {46.0f / 255.0f, 52.0f / 255.0f, 64.0f / 255.0f};

// The current GL read buffer, width x height, as an image: top row first,
// RGBA, opaque (the backdrop is; whatever blending left in alpha is not a
// picture's).
std::vector<unsigned char> ReadPixelsTopDown(int width, int height);

// Nothing is shown and no one gives input: frames are drawn only when
// their pixels are read.
class HeadlessRenderer : public Display {
 public:
  // Needs the host's Dear ImGui context current; it installs the OpenGL3
  // backend on it. Returns nullptr with one line in *error on failure.
  static std::unique_ptr<Display> Create(int width, int height, std::string* error);
  ~HeadlessRenderer() override;
  HeadlessRenderer(const HeadlessRenderer&) = delete;
  HeadlessRenderer& operator=(const HeadlessRenderer&) = delete;

  bool PollEvents(HostUi& /*ui*/) override { return true; }
  void NewFrame() override;
  void Present(ImDrawData* /*drawData*/) override {}
  std::vector<unsigned char> ReadPixels(ImDrawData* drawData) override;
  int Width() const override { return width_; }
  int Height() const override { return height_; }

  struct Gl;

 private:
  HeadlessRenderer(int width, int height, std::unique_ptr<Gl> gl);
  int width_;
  int height_;
  std::unique_ptr<Gl> gl_;
};

}  // namespace hostui
