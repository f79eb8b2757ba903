#include "hostui/ui_driver.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <vector>

namespace hostui {
namespace {

// Frames a drag spends moving, so a slider sees several distinct values.
constexpr int kDragSteps = 4;
// Where Enter goes in the keys-down table of a context without a key map.
constexpr int kEnterKey = 13;

std::vector<ImGuiWindow*> OpenWindowsTopmostFirst() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  std::vector<ImGuiWindow*> windows;
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    ImGuiWindow* window = g.Windows[i];
    if (!window->Active || window->Hidden || (window->Flags & ImGuiWindowFlags_Tooltip) != 0) continue;
    windows.push_back(window);
  }
  return windows;
}

// The IDs a label can stand for in a window: the widget's own, and the
// swatch of a colour editor, which pushes its label and names its button.
std::vector<ImGuiID> CandidateIds(const std::string& label, ImGuiID windowId) {
  const ImGuiID own = ImHashStr(label.c_str(), label.size(), windowId);
  return {own, ImHashStr("##ColorButton", 0, own)};
}

// The topmost open window not searched yet, or nullptr.
ImGuiWindow* NextWindow(const std::vector<ImGuiWindow*>& searched) {
  for (ImGuiWindow* open : OpenWindowsTopmostFirst()) {
    if (std::find(searched.begin(), searched.end(), open) == searched.end()) return open;
  }
  return nullptr;
}

// What Dear ImGui keeps of navigation, which the search borrows.
struct NavState {
  ImGuiWindow* window;
  ImGuiID id;
  ImGuiNavLayer layer;
  bool highlightOff;

  static NavState Save(const ImGuiContext& g) {
    return {g.NavWindow, g.NavId, g.NavLayer, g.NavDisableHighlight};
  }
  void Restore(ImGuiContext& g) const {
    g.NavWindow = window;
    g.NavId = id;
    g.NavLayer = layer;
    g.NavDisableHighlight = highlightOff;
  }
};

// Dear ImGui keeps no table of item rects, but it records the rect of the
// navigation target when that item is submitted: aim navigation at the
// candidate for one frame, with its highlight off, then put it back. The
// item's rect in screen coordinates, or nothing when the window did not
// submit it.
std::optional<ImRect> Probe(HostUi& ui, ImGuiWindow* window, ImGuiID id) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const NavState saved = NavState::Save(g);
  const ImRect sentinel(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  g.NavWindow = window;
  g.NavId = id;
  g.NavLayer = ImGuiNavLayer_Main;
  g.NavDisableHighlight = true;
  // A window that just appeared asks navigation to start on its first item;
  // that pending answer would replace the candidate.
  g.NavInitRequest = false;
  g.NavInitResultId = 0;
  window->NavRectRel[ImGuiNavLayer_Main] = sentinel;
  ui.Frame();
  const bool seen =
      g.NavId == id && g.NavWindow == window && window->NavRectRel[ImGuiNavLayer_Main].Min.x != FLT_MAX;
  const ImRect rect = ImGui::WindowRectRelToAbs(window, window->NavRectRel[ImGuiNavLayer_Main]);
  const bool windowStillOpen = window->Active && !window->Hidden;
  saved.Restore(g);
  if (!seen || !windowStillOpen) return std::nullopt;
  return rect;
}

// The grab is the one shape in the slider's frame drawn in the grab colour;
// pressing anywhere else would first jump the value there. Its centre, or
// nothing when the frame holds no grab (the widget is no slider).
std::optional<ImVec2> SliderGrabCenter(const ScreenRect& slider) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImU32 grabColor = ImGui::GetColorU32(ImGuiCol_SliderGrab);
  ImRect grab(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  const ImRect frame(slider.minX, slider.minY, slider.maxX, slider.maxY);
  for (ImGuiWindow* window : g.Windows) {
    if (!window->Active) continue;
    for (const ImDrawVert& vertex : window->DrawList->VtxBuffer) {
      if (vertex.col == grabColor && frame.Contains(vertex.pos)) grab.Add(vertex.pos);
    }
  }
  if (grab.Min.x > grab.Max.x) return std::nullopt;
  return grab.GetCenter();
}

}  // namespace

std::optional<ScreenRect> UiDriver::Find(const std::string& label) {
  ImGui::SetCurrentContext(ui_.Context());
  const ImRect screen(0.0f, 0.0f, static_cast<float>(ui_.Width()), static_cast<float>(ui_.Height()));
  // A window opened since the last frame (the settings page just opened, a
  // popup just clicked open) exists only once a frame has drawn it, and takes
  // the focus, and so navigation, in that frame: let it appear first.
  Frame();
  std::vector<ImGuiWindow*> searched;
  while (ImGuiWindow* window = NextWindow(searched)) {
    searched.push_back(window);
    for (ImGuiID id : CandidateIds(label, window->ID)) {
      const std::optional<ImRect> found = Probe(ui_, window, id);
      if (!found) continue;
      ImRect visible = *found;
      visible.ClipWithFull(window->ClipRect);
      visible.ClipWithFull(screen);
      if (visible.GetWidth() <= 0.0f || visible.GetHeight() <= 0.0f) return std::nullopt;
      return ScreenRect{visible.Min.x, visible.Min.y, visible.Max.x, visible.Max.y};
    }
  }
  return std::nullopt;
}

bool UiDriver::TooltipShown() const {
  ImGui::SetCurrentContext(ui_.Context());
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (ImGuiWindow* window : g.Windows) {
    if (window->Active && (window->Flags & ImGuiWindowFlags_Tooltip) != 0) return true;
  }
  return false;
}

bool UiDriver::Hover(const std::string& label, std::string* error) {
  const std::optional<ScreenRect> rect = Find(label);
  if (!rect) {
    *error = "no widget \"" + label + "\" on screen";
    return false;
  }
  SetMouse(rect->CenterX(), rect->CenterY());
  Frame();
  Frame();
  return true;
}

bool UiDriver::Click(const std::string& label, std::string* error) {
  const std::optional<ScreenRect> rect = Find(label);
  if (!rect) {
    *error = "no widget \"" + label + "\" on screen";
    return false;
  }
  ClickAt(rect->CenterX(), rect->CenterY());
  return true;
}

bool UiDriver::Drag(const std::string& label, float dx, std::string* error) {
  const std::optional<ScreenRect> rect = Find(label);
  if (!rect) {
    *error = "no widget \"" + label + "\" on screen";
    return false;
  }
  const std::optional<ImVec2> grab = SliderGrabCenter(*rect);
  if (!grab) {
    *error = "widget \"" + label + "\" is not a slider";
    return false;
  }
  const float x = grab->x;
  const float y = grab->y;
  SetMouse(x, y);
  Frame();
  SetButton(true);
  Frame();
  for (int step = 1; step <= kDragSteps; ++step) {
    SetMouse(x + dx * static_cast<float>(step) / kDragSteps, y);
    Frame();
  }
  SetButton(false);
  Frame();
  Frame();
  return true;
}

void UiDriver::ClickAt(float x, float y) {
  SetMouse(x, y);
  Frame();
  SetButton(true);
  Frame();
  SetButton(false);
  Frame();
  Frame();
}

bool UiDriver::TooltipText(std::string* text) const {
  ImGui::SetCurrentContext(ui_.Context());
  ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  if (tooltip == nullptr || !tooltip->Active) return false;
  text->clear();
  for (const TextRun& run : Glyphs().Texts(tooltip)) *text += run.text;
  return true;
}

void UiDriver::HoverAt(float x, float y) {
  SetMouse(x, y);
  Frame();
}

void UiDriver::Press() {
  SetButton(true);
  Frame();
}

void UiDriver::Release() {
  SetButton(false);
  Frame();
}

void UiDriver::Type(const std::string& text) {
  ImGui::SetCurrentContext(ui_.Context());
  ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
  Frame();
}

void UiDriver::PressEnter() {
  ImGui::SetCurrentContext(ui_.Context());
  ImGuiIO& io = ImGui::GetIO();
  // Dear ImGui 1.86 reads keys through the backend's map; a window's
  // backend has mapped Enter already, a headless context has no map.
  if (io.KeyMap[ImGuiKey_Enter] < 0) io.KeyMap[ImGuiKey_Enter] = kEnterKey;
  const int key = io.KeyMap[ImGuiKey_Enter];
  io.KeysDown[key] = true;
  Frame();
  io.KeysDown[key] = false;
  Frame();
}

void UiDriver::Frames(int count) {
  for (int i = 0; i < count; ++i) Frame();
}

ImGuiWindow* UiDriver::Window(const std::string& title) const {
  ImGui::SetCurrentContext(ui_.Context());
  return ImGui::FindWindowByName(title.c_str());
}

ImGuiWindow* UiDriver::TopPopup() const {
  const ImGuiContext& g = *ui_.Context();
  return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
}

ImGuiID UiDriver::HoveredId() const { return ui_.Context()->HoveredId; }

GlyphReader UiDriver::Glyphs() const { return GlyphReader(*ui_.Context()->IO.FontDefault); }

void UiDriver::SetMouse(float x, float y) {
  ImGui::SetCurrentContext(ui_.Context());
  ImGui::GetIO().MousePos = ImVec2(x, y);
}

void UiDriver::SetButton(bool down) {
  ImGui::SetCurrentContext(ui_.Context());
  ImGui::GetIO().MouseDown[0] = down;
}

}  // namespace hostui
