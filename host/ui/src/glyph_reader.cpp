/*
 * Recovers text and selected rows from the vertices a window has drawn, since a draw list holds
 * shapes and no strings. Texts matches quads to the font's glyphs, sorts them into lines by
 * height, then joins neighbours in a line into runs. Find compares against those runs, while
 * SelectedRows looks at vertex colours alone. The results describe the draw list as it stands, so
 * a frame has to have drawn the window first.
 */
#include "hostui/glyph_reader.h"

#include <algorithm>
#include <map>
#include <utility>

namespace hostui {
namespace {

struct Placed {
  char c;
  ImRect rect;
};

// Each glyph is a quad of four vertices: its first corner's texture
// coordinates name the glyph, its third's confirm it.
std::vector<Placed> PlacedGlyphs(const ImFont& font, const ImGuiWindow& window) {
  std::map<std::pair<float, float>, const ImFontGlyph*> byCorner;
  for (const ImFontGlyph& glyph : font.Glyphs) {
    if (glyph.Visible) byCorner[{glyph.U0, glyph.V0}] = &glyph;
  }
  std::vector<Placed> placed;
  const ImVector<ImDrawVert>& vtx = window.DrawList->VtxBuffer;
  // Other shapes share the buffer and need not come in fours, so a mismatch moves on by one vertex
  // and a match by a whole quad.
  for (int i = 0; i + 3 < vtx.Size; ++i) {
    const auto found = byCorner.find({vtx[i].uv.x, vtx[i].uv.y});
    if (found == byCorner.end()) continue;
    const ImFontGlyph& glyph = *found->second;
    if (vtx[i + 2].uv.x != glyph.U1 || vtx[i + 2].uv.y != glyph.V1) continue;
    placed.push_back({static_cast<char>(glyph.Codepoint), ImRect(vtx[i].pos, vtx[i + 2].pos)});
    i += 3;
  }
  return placed;
}

// Glyphs of one line lie within half a font height of each other.
std::vector<std::vector<Placed>> Lines(std::vector<Placed> placed, float fontSize) {
  std::sort(placed.begin(), placed.end(),
            [](const Placed& a, const Placed& b) { return a.rect.GetCenter().y < b.rect.GetCenter().y; });
  std::vector<std::vector<Placed>> lines;
  for (const Placed& p : placed) {
    // Measured from the line's topmost glyph, not the previous one, so a line cannot creep
    // downwards. At font size 18, centres at 100 and 109 share a line and 110 starts the next.
    if (lines.empty() || p.rect.GetCenter().y - lines.back().front().rect.GetCenter().y > fontSize / 2) {
      lines.emplace_back();
    }
    lines.back().push_back(p);
  }
  return lines;
}

// Within a line, a gap wider than the font height starts another run.
void AddRuns(std::vector<Placed>& line, float fontSize, std::vector<TextRun>* runs) {
  std::sort(line.begin(), line.end(),
            [](const Placed& a, const Placed& b) { return a.rect.Min.x < b.rect.Min.x; });
  bool first = true;
  for (const Placed& p : line) {
    // The runs may already hold earlier lines; without the flag, a line's first glyph could join
    // the last run of the line above.
    if (!first && p.rect.Min.x - runs->back().rect.Max.x < fontSize) {
      runs->back().text += p.c;
      runs->back().rect.Add(p.rect);
    } else {
      runs->push_back({std::string(1, p.c), p.rect});
    }
    first = false;
  }
}

}  // namespace

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

std::vector<TextRun> GlyphReader::Texts(const ImGuiWindow* window) const {
  std::vector<TextRun> runs;
  if (window == nullptr) return runs;
  for (std::vector<Placed>& line : Lines(PlacedGlyphs(font_, *window), font_.FontSize)) {
    AddRuns(line, font_.FontSize, &runs);
  }
  return runs;
}

std::optional<TextRun> GlyphReader::Find(const ImGuiWindow* window, const std::string& text) const {
  // Runs carry no blanks, so the wanted text must lose its own before an exact comparison.
  const std::string wanted = WithoutBlanks(text);
  for (const TextRun& run : Texts(window)) {
    if (run.text == wanted) return run;
  }
  return std::nullopt;
}

std::vector<ImRect> GlyphReader::SelectedRows(const ImGuiWindow* window) {
  std::vector<ImRect> rows;
  if (window == nullptr) return rows;
  // The colour comes from the current context's style, so that must be the context that drew the
  // window.
  const ImU32 header = ImGui::GetColorU32(ImGuiCol_Header);
  const ImVector<ImDrawVert>& vtx = window->DrawList->VtxBuffer;
  for (int i = 0; i + 3 < vtx.Size; ++i) {
    if (vtx[i].col == header && vtx[i + 2].col == header) {
      rows.emplace_back(vtx[i].pos, vtx[i + 2].pos);
      i += 3;
    }
  }
  return rows;
}

}  // namespace hostui
