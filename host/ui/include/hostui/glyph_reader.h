// Reads back the text a window drew: the glyphs in its draw list, matched to
// the font atlas by their texture corners. A widget is then found where a
// player would see its label, not where Dear ImGui keeps it.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <vector>

namespace hostui {

// A line of drawn text. Blanks draw no glyph, so they are not in `text`.
struct TextRun {
  std::string text;
  ImRect rect;
};

std::string WithoutBlanks(const std::string& text);

class GlyphReader {
 public:
  // Reads the glyphs of `font`, which must live as long as the reader.
  explicit GlyphReader(const ImFont& font) : font_(font) {}

  std::vector<TextRun> Texts(const ImGuiWindow* window) const;
  // The run whose text is `text` with its blanks removed.
  std::optional<TextRun> Find(const ImGuiWindow* window, const std::string& text) const;
  // Rectangles filled with the colour of a selected item (ImGuiCol_Header).
  static std::vector<ImRect> SelectedRows(const ImGuiWindow* window);

 private:
  const ImFont& font_;
};

}  // namespace hostui
