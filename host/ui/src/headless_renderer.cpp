/*
 * Renders Dear ImGui's draw data without a window, into an offscreen framebuffer on a surfaceless
 * EGL context, and hands the pixels back. Create runs its steps in a fixed order, each needing
 * what the one before left current, and Gl owns whatever they made. NewFrame prepares the backend,
 * and ReadPixels clears, draws and copies out the picture. Without TICKWELL_RENDER, Create fails
 * with a message and the rest are stubs.
 */
#include "hostui/headless_renderer.h"

#ifdef TICKWELL_RENDER
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cstring>
#endif

namespace hostui {

#ifdef TICKWELL_RENDER

std::vector<unsigned char> ReadPixelsTopDown(int width, int height) {
  std::vector<unsigned char> bottomUp(static_cast<std::size_t>(width) * height * 4);
  // Rows are packed without padding, as the copy below counts on exactly width * 4 bytes each.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  // GL's rows run bottom up; images run top down.
  std::vector<unsigned char> topDown(bottomUp.size());
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // With a height of 3, image row 0 comes from GL row 2, row 1 from row 1 and row 2 from row 0.
  for (int y = 0; y < height; ++y) {
    std::memcpy(&topDown[static_cast<std::size_t>(y) * row],
                &bottomUp[static_cast<std::size_t>(height - 1 - y) * row], row);
  }
  // Blending also changes the framebuffer's alpha; left in, it would make parts of the saved
  // picture see-through.
  for (std::size_t i = 3; i < topDown.size(); i += 4) topDown[i] = 255;
  return topDown;
}

// Each field keeps its empty value until its step succeeds in making something, so the destructor
// can clean up after a Create that stopped halfway.
struct HeadlessRenderer::Gl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint framebuffer = 0;
  GLuint colorBuffer = 0;
  bool backend = false;

  // Runs in reverse order of creation: the backend and the GL objects need the context still
  // current, and the context needs its display. The backend's shutdown also reads Dear ImGui's
  // current context, which must therefore still exist.
  ~Gl() {
    if (backend) ImGui_ImplOpenGL3_Shutdown();
    if (framebuffer != 0) glDeleteFramebuffers(1, &framebuffer);
    if (colorBuffer != 0) glDeleteRenderbuffers(1, &colorBuffer);
    if (context != EGL_NO_CONTEXT) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
    }
    if (display != EGL_NO_DISPLAY) eglTerminate(display);
  }
};

namespace {

// The steps of Create. Each returns true to go on, or false with one line in
// *error; whatever a step made is released with the Gl that holds it.

bool OpenDisplay(HeadlessRenderer::Gl& gl, std::string* error) {
  gl.display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (gl.display == EGL_NO_DISPLAY || !eglInitialize(gl.display, nullptr, nullptr)) {
    // Keeps the destructor from terminating a display that never initialized.
    gl.display = EGL_NO_DISPLAY;
    *error = "cannot render: no surfaceless EGL display (install Mesa's libegl1-mesa / libgl1-mesa-dri)";
    return false;
  }
  // EGL creates OpenGL ES contexts unless told otherwise, so this must come before
  // eglCreateContext.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    *error = "cannot render: EGL has no desktop OpenGL";
    return false;
  }
  return true;
}

bool MakeContextCurrent(HeadlessRenderer::Gl& gl, std::string* error) {
  const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // No match is not yet a failure: a null config asks for a context without one, which drivers
  // with that extension accept.
  if (!eglChooseConfig(gl.display, configAttributes, &config, 1, &count) || count == 0) config = nullptr;
  gl.context = eglCreateContext(gl.display, config, EGL_NO_CONTEXT, nullptr);
  if (gl.context == EGL_NO_CONTEXT ||
      !eglMakeCurrent(gl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl.context)) {
    *error = "cannot render: no OpenGL context without a surface";
    return false;
  }
  return true;
}

bool MakeFramebuffer(HeadlessRenderer::Gl& gl, int width, int height, std::string* error) {
  glGenRenderbuffers(1, &gl.colorBuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, gl.colorBuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glGenFramebuffers(1, &gl.framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, gl.framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, gl.colorBuffer);
  // Also catches sizes the driver refused above, such as zero or too large a width.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    *error = "cannot render: no " + std::to_string(width) + "x" + std::to_string(height) + " framebuffer";
    return false;
  }
  return true;
}

bool StartBackend(HeadlessRenderer::Gl& gl, std::string* error) {
  if (!ImGui_ImplOpenGL3_Init(nullptr)) {
    *error = "cannot render: Dear ImGui's OpenGL3 backend did not start";
    return false;
  }
  gl.backend = true;
  return true;
}

}  // namespace

std::unique_ptr<Display> HeadlessRenderer::Create(int width, int height, std::string* error) {
  auto gl = std::make_unique<Gl>();
  // The first failing step ends the chain with its own message in *error, and gl releases what the
  // earlier ones made.
  if (!OpenDisplay(*gl, error) || !MakeContextCurrent(*gl, error) ||
      !MakeFramebuffer(*gl, width, height, error) || !StartBackend(*gl, error)) {
    return nullptr;
  }
  return std::unique_ptr<Display>(new HeadlessRenderer(width, height, std::move(gl)));
}

HeadlessRenderer::HeadlessRenderer(int width, int height, std::unique_ptr<Gl> gl)
    : width_(width), height_(height), gl_(std::move(gl)) {}

// Defaulted here, where Gl is complete, because unique_ptr needs the full type to delete it.
HeadlessRenderer::~HeadlessRenderer() = default;

void HeadlessRenderer::NewFrame() { ImGui_ImplOpenGL3_NewFrame(); }

std::vector<unsigned char> HeadlessRenderer::ReadPixels(ImDrawData* drawData) {
  // Other code may have made another context or framebuffer current since the last call, so both
  // are bound anew.
  eglMakeCurrent(gl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, gl_->context);
  glBindFramebuffer(GL_FRAMEBUFFER, gl_->framebuffer);
  glViewport(0, 0, width_, height_);
  glClearColor(kBackdrop[0], kBackdrop[1], kBackdrop[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // Null draw data leaves the plain backdrop.
  if (drawData != nullptr) ImGui_ImplOpenGL3_RenderDrawData(drawData);
  return ReadPixelsTopDown(width_, height_);
}

#else

struct HeadlessRenderer::Gl {};

std::unique_ptr<Display> HeadlessRenderer::Create(int, int, std::string* error) {
  *error = "this build cannot render (built without TICKWELL_RENDER)";
  return nullptr;
}
HeadlessRenderer::HeadlessRenderer(int width, int height, std::unique_ptr<Gl> gl)
    : width_(width), height_(height), gl_(std::move(gl)) {}
HeadlessRenderer::~HeadlessRenderer() = default;
void HeadlessRenderer::NewFrame() {}
// An empty result matches no positive frame size, so WritePng would refuse it.
std::vector<unsigned char> HeadlessRenderer::ReadPixels(ImDrawData*) { return {}; }

#endif

}  // namespace hostui
