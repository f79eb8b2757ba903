/*
 * Runs a Dear ImGui context without a renderer, feeds it mouse input and reads the result back
 * from the draw lists. The mouse methods set the input and then call Frame, which draws the
 * settings window and runs one host frame. Queries therefore see what the last Frame drew. Text is
 * recovered by matching vertices with the font's glyphs, which loses blanks, so searches strip
 * them from the wanted text too.
 */
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace testsupport {

namespace {
constexpr float kFrameSeconds = 1.0f / 60.0f;
const ImVec2 kDisplay(1280, 720);
const ImVec2 kSettingsPos(100, 40);
const ImVec2 kSettingsSize(600, 400);
}  // namespace

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

UiDriver::UiDriver(hostrt::Host& host, BakkesMod::Plugin::PluginSettingsWindow* window)
    : host_(host), window_(window), previous_(ImGui::GetCurrentContext()), context_(ImGui::CreateContext()) {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Null file names keep Dear ImGui from writing its settings and log files.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = kDisplay;
  io.DeltaTime = kFrameSeconds;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // Fetching the pixels builds the font atlas, which must exist before NewFrame; the pixels
  // themselves are not used.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  io.MousePos = ImVec2(-1, -1);
  host_.SetUiContext(reinterpret_cast<std::uintptr_t>(context_));
  title_ = window_ != nullptr ? window_->GetSettingsTitle() : "";
}

UiDriver::~UiDriver() {
  // The host is told to drop the context before it is destroyed.
  host_.SetUiContext(0);
  ImGui::DestroyContext(context_);
  if (previous_ != nullptr) ImGui::SetCurrentContext(previous_);
}

void UiDriver::Frame() {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().DeltaTime = kFrameSeconds;
  ImGui::NewFrame();
  if (settingsOpen_ && window_ != nullptr) {
    ImGui::SetNextWindowPos(kSettingsPos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(kSettingsSize, ImGuiCond_Always);
    if (ImGui::Begin(title_.c_str())) window_->DrawSettingsPanel();
    // Dear ImGui requires End even when Begin returns false.
    ImGui::End();
  }
  ImGui::EndFrame();
  ImGui::Render();
  // Runs after the panel is drawn, so what the host changes here shows in the panel only on the
  // next Frame.
  host_.RunFrame();
}

void UiDriver::Frames(int count) {
  for (int i = 0; i < count; ++i) Frame();
}

void UiDriver::MoveTo(ImVec2 point) {
  ImGui::GetIO().MousePos = point;
  Frame();
}

void UiDriver::Press() {
  // Stays down until Release, so frames run in between act as a drag.
  ImGui::GetIO().MouseDown[0] = true;
  Frame();
}

void UiDriver::Release() {
  ImGui::GetIO().MouseDown[0] = false;
  Frame();
}

void UiDriver::Click(ImVec2 point) {
  MoveTo(point);
  Press();
  Release();
}

ImGuiWindow* UiDriver::SettingsWindow() const { return ImGui::FindWindowByName(title_.c_str()); }

ImGuiWindow* UiDriver::TopPopup() const {
  ImGuiContext& g = *context_;
  // The window can be null for a popup that was opened but not yet drawn.
  return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
}

bool UiDriver::TooltipShown(std::string* text) const {
  ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  // A window stays known after it was last drawn, so Active tells a current tooltip from an old
  // one.
  if (tooltip == nullptr || !tooltip->Active) return false;
  std::string all;
  for (const TextRun& run : Texts(tooltip)) all += run.text;
  *text = all;
  return true;
}

std::vector<TextRun> UiDriver::Texts(ImGuiWindow* window) const {
  std::vector<TextRun> runs;
  if (window == nullptr) return runs;
  const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  std::map<std::pair<float, float>, const ImFontGlyph*> byCorner;
  for (const ImFontGlyph& glyph : font->Glyphs) {
    // A glyph is recognised by the corner of its image in the font texture.
    if (glyph.Visible) byCorner[{glyph.U0, glyph.V0}] = &glyph;
  }

  struct Placed {
    char c;
    ImRect rect;
  };
  std::vector<Placed> placed;
  const ImVector<ImDrawVert>& vtx = window->DrawList->VtxBuffer;
  for (int i = 0; i + 3 < vtx.Size; ++i) {
    const auto found = byCorner.find({vtx[i].uv.x, vtx[i].uv.y});
    if (found == byCorner.end()) continue;
    const ImFontGlyph& glyph = *found->second;
    // Vertices i and i + 2 are opposite corners of a quad; both must match the glyph, or the
    // search moves on by one vertex.
    if (vtx[i + 2].uv.x != glyph.U1 || vtx[i + 2].uv.y != glyph.V1) continue;
    placed.push_back({static_cast<char>(glyph.Codepoint), ImRect(vtx[i].pos, vtx[i + 2].pos)});
    i += 3;
  }

  // Glyphs of one line lie within one font height of each other; within a
  // line, a gap wider than the font height starts another run.
  const float size = font->FontSize;
  std::sort(placed.begin(), placed.end(),
            [](const Placed& a, const Placed& b) { return a.rect.GetCenter().y < b.rect.GetCenter().y; });
  std::vector<std::vector<Placed>> lines;
  for (const Placed& p : placed) {
    // Measured from the line's first glyph: at font size 13, a centre 6 lower stays on the line
    // and one 7 lower starts another.
    if (lines.empty() || p.rect.GetCenter().y - lines.back().front().rect.GetCenter().y > size / 2) {
      lines.emplace_back();
    }
    lines.back().push_back(p);
  }
  for (std::vector<Placed>& line : lines) {
    std::sort(line.begin(), line.end(),
              [](const Placed& a, const Placed& b) { return a.rect.Min.x < b.rect.Min.x; });
    bool first = true;
    for (const Placed& p : line) {
      // Without first, a line's leftmost glyph could join the previous line's last run, as the gap
      // to that run's right edge may be negative.
      if (!first && p.rect.Min.x - runs.back().rect.Max.x < size) {
        runs.back().text += p.c;
        runs.back().rect.Add(p.rect);
      } else {
        runs.push_back({std::string(1, p.c), p.rect});
      }
      first = false;
    }
  }
  return runs;
}

TextRun UiDriver::FindText(ImGuiWindow* window, const std::string& text) const {
  const std::string wanted = WithoutBlanks(text);
  for (const TextRun& run : Texts(window)) {
    if (run.text == wanted) return run;
  }
  // Fails the test without stopping it and returns an empty run; use HasText where the text may be
  // absent.
  ADD_FAILURE() << "no text \"" << text << "\" drawn in "
                << (window != nullptr ? window->Name : "(no window)");
  return {};
}

bool UiDriver::HasText(ImGuiWindow* window, const std::string& text) const {
  const std::string wanted = WithoutBlanks(text);
  for (const TextRun& run : Texts(window)) {
    if (run.text == wanted) return true;
  }
  return false;
}

std::vector<ImRect> UiDriver::SelectedRows(ImGuiWindow* window) const {
  std::vector<ImRect> rows;
  if (window == nullptr) return rows;
  const ImU32 header = ImGui::GetColorU32(ImGuiCol_Header);
  const ImVector<ImDrawVert>& vtx = window->DrawList->VtxBuffer;
  for (int i = 0; i + 3 < vtx.Size; ++i) {
    // Selected rows are found by their fill colour alone, tested at two opposite corners.
    if (vtx[i].col == header && vtx[i + 2].col == header) {
      rows.emplace_back(vtx[i].pos, vtx[i + 2].pos);
      i += 3;
    }
  }
  return rows;
}

float UiDriver::ContentLeft() const {
  ImGuiWindow* window = SettingsWindow();
  return window != nullptr ? window->WorkRect.Min.x : 0.0f;
}

}  // namespace testsupport
