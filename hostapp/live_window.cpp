#include "live_window.h"

#include "build_features.h"

#ifdef TICKWELL_RENDER
#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "hostui/headless_renderer.h"
#endif

namespace hostapp {

#ifdef TICKWELL_RENDER

struct LiveWindow::Sdl {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool platform = false;
  bool renderer = false;
  // The size asked for and the area it must fit in, until the window
  // manager's frame has been fitted too.
  int width = 0;
  int height = 0;
  std::optional<SDL_Rect> usable;
  bool frameFitted = false;
  bool moved = false;
  // What was last presented, and whether anything since asks for a new
  // picture anyway (input, the window shown again or resized).
  std::uint64_t presented = 0;
  bool dirty = true;

  ~Sdl() {
    if (renderer) ImGui_ImplOpenGL3_Shutdown();
    if (platform) ImGui_ImplSDL2_Shutdown();
    if (context != nullptr) SDL_GL_DeleteContext(context);
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

namespace {

// FNV-1a over the draw lists' vertices, indices and commands: frames that
// hash alike draw alike.
std::uint64_t Fingerprint(const ImDrawData* drawData) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](const void* bytes, std::size_t size) {
    const auto* byte = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ byte[i]) * 1099511628211ull;
  };
  if (drawData == nullptr) return hash;
  mix(&drawData->DisplaySize, sizeof drawData->DisplaySize);
  for (int n = 0; n < drawData->CmdListsCount; ++n) {
    const ImDrawList* list = drawData->CmdLists[n];
    mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& command : list->CmdBuffer) {
      mix(&command.ClipRect, sizeof command.ClipRect);
      mix(&command.TextureId, sizeof command.TextureId);
      mix(&command.VtxOffset, sizeof command.VtxOffset);
      mix(&command.IdxOffset, sizeof command.IdxOffset);
      mix(&command.ElemCount, sizeof command.ElemCount);
    }
  }
  return hash;
}

// `width` x `height`, each side cut to `area`'s, centred in `area`.
SDL_Rect CentredInside(int width, int height, const SDL_Rect& area) {
  SDL_Rect place;
  place.w = std::max(1, std::min(width, area.w));
  place.h = std::max(1, std::min(height, area.h));
  place.x = area.x + (area.w - place.w) / 2;
  place.y = area.y + (area.h - place.h) / 2;
  return place;
}

// The part of the primary display that windows may cover (without the
// panels and docks), or none when the system cannot tell.
std::optional<SDL_Rect> UsableArea() {
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return std::nullopt;
  return usable;
}

// A window manager puts its frame around the window some time after it
// shows, and only then says how thick it is. A window as large as the
// usable area would then push its bottom edge, where the console sits, off
// the screen by the frame's height: the first time the frame is known, the
// window is fitted again, frame and all. Returns whether that is done.
bool FitFrameInside(LiveWindow::Sdl& sdl) {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  if (SDL_GetWindowBordersSize(sdl.window, &top, &left, &bottom, &right) != 0) return false;
  if (top == 0 && left == 0 && bottom == 0 && right == 0) return false;
  const SDL_Rect& usable = *sdl.usable;
  const SDL_Rect inner{usable.x + left, usable.y + top, usable.w - left - right, usable.h - top - bottom};
  const SDL_Rect place = CentredInside(sdl.width, sdl.height, inner);
  SDL_SetWindowSize(sdl.window, place.w, place.h);
  SDL_SetWindowPosition(sdl.window, place.x, place.y);
  return true;
}

// Where no display can be opened, SDL falls back to drivers that draw
// nowhere, and a live window would run unseen. They count only when the
// person chose one by name.
bool OnAScreen() {
  if (std::getenv("SDL_VIDEODRIVER") != nullptr) return true;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

}  // namespace

// The window stands for the game's screen, and the clock and the pages are
// placed against it: it opens at the size asked for, each side cut to the
// display's usable area where that is smaller, so that all four corners and
// the console are in view.
std::unique_ptr<hostui::Display> LiveWindow::Create(int width, int height, std::string* error) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    *error = std::string("--window: no display: ") + SDL_GetError();
    return nullptr;
  }
  auto sdl = std::make_unique<Sdl>();
  if (!OnAScreen()) {
    const char* display = std::getenv("DISPLAY");
    *error = std::string("--window: no display: none could be opened (DISPLAY is ") +
             (display != nullptr ? "\"" + std::string(display) + "\"" : std::string("not set")) + ")";
    return nullptr;
  }
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  sdl->width = width;
  sdl->height = height;
  sdl->usable = UsableArea();
  // Without a usable area to fit, all there is to go by is the size asked for.
  sdl->frameFitted = !sdl->usable;
  SDL_Rect place{static_cast<int>(SDL_WINDOWPOS_CENTERED), static_cast<int>(SDL_WINDOWPOS_CENTERED), width,
                 height};
  if (sdl->usable) place = CentredInside(width, height, *sdl->usable);
  sdl->window = SDL_CreateWindow("tickwell-host", place.x, place.y, place.w, place.h,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI);
  if (sdl->window == nullptr) {
    *error = std::string("--window: cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  sdl->context = SDL_GL_CreateContext(sdl->window);
  if (sdl->context == nullptr) {
    *error = std::string("--window: no OpenGL context: ") + SDL_GetError();
    return nullptr;
  }
  SDL_GL_MakeCurrent(sdl->window, sdl->context);
  SDL_GL_SetSwapInterval(1);
  sdl->platform = ImGui_ImplSDL2_InitForOpenGL(sdl->window, sdl->context);
  sdl->renderer = sdl->platform && ImGui_ImplOpenGL3_Init(nullptr);
  if (!sdl->renderer) {
    *error = "--window: Dear ImGui's SDL2/OpenGL3 backends did not start";
    return nullptr;
  }
  return std::unique_ptr<hostui::Display>(new LiveWindow(std::move(sdl)));
}

LiveWindow::LiveWindow(std::unique_ptr<Sdl> sdl) : sdl_(std::move(sdl)) {}
LiveWindow::~LiveWindow() = default;

void LiveWindow::NewFrame() {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
}

bool LiveWindow::PollEvents(hostui::HostUi& ui) {
  bool open = true;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    sdl_->dirty = true;
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_QUIT) open = false;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
    if (event.type == SDL_WINDOWEVENT &&
        (event.window.event == SDL_WINDOWEVENT_MOVED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      sdl_->moved = true;
    }
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_F2 && event.key.repeat == 0) {
      ui.SetSettingsOpen(!ui.SettingsOpen());
    }
  }
  if (!sdl_->frameFitted) sdl_->frameFitted = FitFrameInside(*sdl_);
  return open;
}

void LiveWindow::Draw(ImDrawData* drawData) {
  glViewport(0, 0, Width(), Height());
  glClearColor(hostui::kBackdrop[0], hostui::kBackdrop[1], hostui::kBackdrop[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (drawData != nullptr) ImGui_ImplOpenGL3_RenderDrawData(drawData);
}

// A frame that would draw what the window shows already, with no event
// since, is not drawn again: most frames of a clock that changes once a
// second, which a software renderer would otherwise redraw whole each time.
void LiveWindow::Present(ImDrawData* drawData) {
  const std::uint64_t picture = Fingerprint(drawData);
  if (!sdl_->dirty && picture == sdl_->presented) return;
  sdl_->dirty = false;
  sdl_->presented = picture;
  Draw(drawData);
  SDL_GL_SwapWindow(sdl_->window);
}

std::vector<unsigned char> LiveWindow::ReadPixels(ImDrawData* drawData) {
  Draw(drawData);
  glReadBuffer(GL_BACK);
  return hostui::ReadPixelsTopDown(Width(), Height());
}

int LiveWindow::Width() const {
  int width = 0;
  int height = 0;
  SDL_GL_GetDrawableSize(sdl_->window, &width, &height);
  return width;
}

int LiveWindow::Height() const {
  int width = 0;
  int height = 0;
  SDL_GL_GetDrawableSize(sdl_->window, &width, &height);
  return height;
}

void LiveWindow::MoveTo(const WindowPlace& place) {
  SDL_SetWindowSize(sdl_->window, place.width, place.height);
  SDL_SetWindowPosition(sdl_->window, place.x, place.y);
  sdl_->frameFitted = true;
}

std::optional<WindowPlace> LiveWindow::TakeMoved() {
  if (!sdl_->moved) return std::nullopt;
  sdl_->moved = false;
  WindowPlace place;
  SDL_GetWindowPosition(sdl_->window, &place.x, &place.y);
  SDL_GetWindowSize(sdl_->window, &place.width, &place.height);
  return place;
}

#else

struct LiveWindow::Sdl {};

std::unique_ptr<hostui::Display> LiveWindow::Create(int, int, std::string* error) {
  *error = CannotRender("--window");
  return nullptr;
}
LiveWindow::LiveWindow(std::unique_ptr<Sdl> sdl) : sdl_(std::move(sdl)) {}
LiveWindow::~LiveWindow() = default;
void LiveWindow::NewFrame() {}
bool LiveWindow::PollEvents(hostui::HostUi&) { return false; }
void LiveWindow::Present(ImDrawData*) {}
std::vector<unsigned char> LiveWindow::ReadPixels(ImDrawData*) { return {}; }
int LiveWindow::Width() const { return 0; }
int LiveWindow::Height() const { return 0; }
void LiveWindow::Draw(ImDrawData*) {}
void LiveWindow::MoveTo(const WindowPlace&) {}
std::optional<WindowPlace> LiveWindow::TakeMoved() { return std::nullopt; }

#endif

}  // namespace hostapp
