#include "hostui/host_ui.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "hostcommon/common.h"
#include "hostui/imgui_canvas.h"

namespace hostui {
namespace {

// The canvas's text size at scale 1, in pixels.
constexpr float kCanvasFontSize = 24.0f;
constexpr float kWindowFontSize = 18.0f;

constexpr const char* kFontFileName = "DejaVuSans.ttf";

// The first font of `candidates` that can be read, into *bytes; returns its
// name. Read here rather than by Dear ImGui, which opens files by narrow
// names (the ANSI code page under MinGW) and asserts on a missing one.
std::string ReadFirstFont(const std::vector<std::filesystem::path>& candidates, std::string* bytes) {
  std::string tried;
  for (const std::filesystem::path& candidate : candidates) {
    if (hostcommon::ReadWholeFile(candidate, bytes) && !bytes->empty()) return candidate.u8string();
    tried += (tried.empty() ? "" : ", ") + candidate.u8string();
  }
  throw std::runtime_error("cannot read the font at " + tried + " (install fonts-dejavu-core)");
}

void SetUpIo(ImGuiIO& io, int width, int height, float deltaTime) {
  // Nothing of the host's UI state goes to disk: runs must repeat.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
  io.DeltaTime = deltaTime;
}

// Builds the atlas and makes the windows' font the default. Returns the
// canvas's font, or nullptr when the atlas cannot be built.
ImFont* BuildAtlas(ImGuiIO& io, ImFont* windowFont, ImFont* canvasFont) {
  unsigned char* pixels = nullptr;
  int atlasWidth = 0;
  int atlasHeight = 0;
  // A renderer uploads the atlas later; without one it must still be built.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &atlasWidth, &atlasHeight);
  if (windowFont == nullptr || canvasFont == nullptr || pixels == nullptr) return nullptr;
  io.FontDefault = windowFont;
  return canvasFont;
}

// The windows' font and the canvas's, both from the same bytes, which the
// atlas borrows: they must outlive the context.
ImFont* AddFonts(ImGuiIO& io, std::string& bytes) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  const int size = static_cast<int>(bytes.size());
  ImFont* windowFont = io.Fonts->AddFontFromMemoryTTF(bytes.data(), size, kWindowFontSize, &config);
  ImFont* canvasFont = io.Fonts->AddFontFromMemoryTTF(bytes.data(), size, kCanvasFontSize, &config);
  return BuildAtlas(io, windowFont, canvasFont);
}

// Dear ImGui's built-in font at its own size for the windows, and at the
// canvas's size for the canvas.
ImFont* AddBuiltInFonts(ImGuiIO& io) {
  ImFont* windowFont = io.Fonts->AddFontDefault();
  ImFontConfig config;
  config.SizePixels = kCanvasFontSize;
  ImFont* canvasFont = io.Fonts->AddFontDefault(&config);
  return BuildAtlas(io, windowFont, canvasFont);
}

}  // namespace

std::vector<std::filesystem::path> CanvasFontPaths(const std::filesystem::path& programFolder) {
#ifdef _WIN32
  // The system path is a Linux one; that Wine happens to reach it must not
  // hide a program shipped without its font.
  return {programFolder / kFontFileName};
#else
  return {programFolder / kFontFileName, TICKWELL_CANVAS_FONT};
#endif
}

HostUi::HostUi(hostrt::Host& host, const UiOptions& options)
    : host_(host), width_(options.width), height_(options.height) {
  fontName_ = options.builtInFont ? "(built in)" : ReadFirstFont(options.fontPaths, &fontData_);
  IMGUI_CHECKVERSION();
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  SetUpIo(ImGui::GetIO(), width_, height_, options.deltaTime);
  ImGui::StyleColorsDark();
  ImFont* canvasFont =
      options.builtInFont ? AddBuiltInFonts(ImGui::GetIO()) : AddFonts(ImGui::GetIO(), fontData_);
  if (canvasFont == nullptr) {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous);
    throw std::runtime_error("cannot load the font " + fontName_);
  }
  canvas_ = std::make_unique<ImGuiCanvas>(canvasFont, kCanvasFontSize);
  host_.SetCanvasBackend(canvas_.get());
  host_.SetUiContext(reinterpret_cast<std::uintptr_t>(context_));
}

HostUi::~HostUi() {
  host_.SetUiContext(0);
  host_.SetCanvasBackend(nullptr);
  if (ImGui::GetCurrentContext() == context_) ImGui::SetCurrentContext(nullptr);
  ImGui::DestroyContext(context_);
}

void HostUi::SetDeltaTime(float seconds) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().DeltaTime = seconds;
}

ImDrawData* HostUi::DrawData() const {
  ImGui::SetCurrentContext(context_);
  return ImGui::GetDrawData();
}

void HostUi::Frame() {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(width_), static_cast<float>(height_));
  if (beforeNewFrame_) beforeNewFrame_();
  ImGui::NewFrame();
  // Dear ImGui's log ends at the end of the window it runs in and hands its
  // text to the clipboard: catch it there, and start it again for each of
  // the host's windows.
  const auto savedSet = io.SetClipboardTextFn;
  void* const savedData = io.ClipboardUserData;
  if (recordText_) {
    frameText_.clear();
    io.SetClipboardTextFn = [](void* self, const char* text) {
      static_cast<HostUi*>(self)->frameText_ += text;
    };
    io.ClipboardUserData = this;
    ImGui::LogToClipboard();
  }
  host_.RunFrame();
  if (settingsOpen_) DrawSettingsWindows();
  if (extraUi_) extraUi_();
  if (recordText_) {
    ImGui::LogFinish();
    io.SetClipboardTextFn = savedSet;
    io.ClipboardUserData = savedData;
  }
  ImGui::Render();
}

void HostUi::DrawSettingsWindows() {
  float y = 40.0f;
  // A page may unload or load plugins: a `plugin` command waits until the
  // page's call has returned. So each page is one call, title to panel, and
  // only a plugin still loaded when its turn comes is drawn.
  const std::vector<hostrt::LoadedPlugin*> plugins = host_.Plugins();
  for (hostrt::LoadedPlugin* plugin : plugins) {
    if (!host_.IsLoaded(plugin)) continue;
    BakkesMod::Plugin::PluginSettingsWindow* page = plugin->SettingsWindow();
    if (page == nullptr) continue;
    ImGui::SetNextWindowPos(ImVec2(40.0f, y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(680.0f, 250.0f), ImGuiCond_FirstUseEver);
    y += 290.0f;
    bool open = true;
    bool begun = false;
    // Begin sits inside the call so that nothing runs between the title and
    // the panel; End stays outside, so that a page that throws still closes
    // its window.
    host_.CallPlugin(plugin, [&] {
      const std::string title = page->GetSettingsTitle();
      begun = true;
      if (!ImGui::Begin(title.c_str(), &open)) return;
      if (recordText_) ImGui::LogToClipboard();
      page->DrawSettingsPanel();
    });
    if (begun) ImGui::End();
    if (!open) settingsOpen_ = false;
  }
}

}  // namespace hostui
