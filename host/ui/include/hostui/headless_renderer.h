// Renders the host's Dear ImGui frames without any display server: Mesa's
// surfaceless EGL platform, a desktop GL context and an offscreen
// framebuffer, drawn by Dear ImGui's OpenGL3 backend. Only in builds with
// TICKWELL_RENDER.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct ImDrawData;

namespace hostui {

// The backdrop that stands for the game under every rendered frame: dark,
// plain, and unlike both the clock's box and its text (RGB from 0 to 1).
inline constexpr float kBackdrop[3] = {46.0f / 255.0f, 52.0f / 255.0f, 64.0f / 255.0f};

// The current GL read buffer, width x height, as an image: top row first,
// RGBA, opaque (the backdrop is; whatever blending left in alpha is not a
// picture's).
std::vector<unsigned char> ReadPixelsTopDown(int width, int height);

class HeadlessRenderer {
 public:
  // Needs the host's Dear ImGui context current; it installs the OpenGL3
  // backend on it. Returns nullptr with one line in *error on failure.
  static std::unique_ptr<HeadlessRenderer> Create(int width, int height, std::string* error);
  ~HeadlessRenderer();
  HeadlessRenderer(const HeadlessRenderer&) = delete;
  HeadlessRenderer& operator=(const HeadlessRenderer&) = delete;

  // The backend's turn before each Dear ImGui NewFrame.
  void NewFrame();
  // Draws a frame over the backdrop and reads it back, top row first, RGBA.
  std::vector<unsigned char> Render(ImDrawData* drawData);

  struct Gl;

 private:
  HeadlessRenderer(int width, int height, std::unique_ptr<Gl> gl);
  int width_;
  int height_;
  std::unique_ptr<Gl> gl_;
};

}  // namespace hostui
