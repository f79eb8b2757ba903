#include "hostui/console_window.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "hostui/console_help.h"

namespace hostui {

void ConsoleWindow::Draw() {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Bottom left, clear of the clock's default corner.
  const ImVec2 size(std::min(700.0f, display.x * 0.45f), std::min(220.0f, display.y * 0.4f));
  ImGui::SetNextWindowPos(ImVec2(10.0f, display.y - size.y - 10.0f), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
  ImGui::Begin("Console (F2: settings)");
  DrawLines();
  DrawInput();
  ImGui::End();
}

// Each line is shown as typed before what it writes, as a game's console
// does, so that its output can be told from the plugins' lines around it.
void ConsoleWindow::RunEntered() {
  for (const std::string& line : std::exchange(entered_, {})) {
    host_.Log(kEchoPrefix + line);
    if (!AsksForHelp(line)) {
      host_.Execute(line);
      continue;
    }
    for (const std::string& help : ConsoleHelpLines()) host_.Log(help);
  }
}

// The console's lines, kept scrolled to the newest while it is; only those
// in view are laid out, as the history holds thousands.
void ConsoleWindow::DrawLines() {
  const float inputHeight = ImGui::GetFrameHeightWithSpacing();
  ImGui::BeginChild("lines", ImVec2(0.0f, -inputHeight));
  const hostrt::ConsoleHistory& lines = host_.ConsoleLines();
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(lines.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const std::string& line = lines[static_cast<std::size_t>(i)];
      ImGui::TextUnformatted(line.data(), line.data() + line.size());
    }
  }
  if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

// A line typed and entered waits for RunEntered. The field has the keys
// from the first frame, so typing needs no click, and takes them back at
// once after each line, since Enter lets go of it: asked for later, they
// would come a frame late and drop what was typed in that frame.
void ConsoleWindow::DrawInput() {
  ImGui::SetNextItemWidth(-1.0f);
  if (ImGui::InputText("##console", input_, sizeof input_, ImGuiInputTextFlags_EnterReturnsTrue)) {
    entered_.emplace_back(input_);
    input_[0] = '\0';
    wantsFocus_ = true;
  }
  if (wantsFocus_) ImGui::SetKeyboardFocusHere(-1);
  wantsFocus_ = false;
}

}  // namespace hostui
