#include "live_window.h"

#include "options.h"

#ifdef TICKWELL_RENDER
#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include "hostui/headless_renderer.h"
#endif

namespace hostapp {

#ifdef TICKWELL_RENDER

struct LiveWindow::Sdl {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  bool platform = false;
  bool renderer = false;

  ~Sdl() {
    if (renderer) ImGui_ImplOpenGL3_Shutdown();
    if (platform) ImGui_ImplSDL2_Shutdown();
    if (context != nullptr) SDL_GL_DeleteContext(context);
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

std::unique_ptr<hostui::Display> LiveWindow::Create(int width, int height, std::string* error) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    *error = std::string("--window: no display: ") + SDL_GetError();
    return nullptr;
  }
  auto sdl = std::make_unique<Sdl>();
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  sdl->window = SDL_CreateWindow("tickwell-host", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                 height, SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI);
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
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_QUIT) open = false;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_F2 && event.key.repeat == 0) {
      ui.SetSettingsOpen(!ui.SettingsOpen());
    }
  }
  return open;
}

void LiveWindow::Draw(ImDrawData* drawData) {
  glViewport(0, 0, Width(), Height());
  glClearColor(hostui::kBackdrop[0], hostui::kBackdrop[1], hostui::kBackdrop[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (drawData != nullptr) ImGui_ImplOpenGL3_RenderDrawData(drawData);
}

void LiveWindow::Present(ImDrawData* drawData) {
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

#endif

}  // namespace hostapp
