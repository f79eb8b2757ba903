// The live window's console: the host's console lines and a field to type
// one into. A line entered does not run inside the frame, where it could
// close a module whose page was drawn a moment before and whose draw data
// is still to be shown: it waits until RunEntered, which the program calls
// after the frame, where its command-line lines run too. There it is shown
// on the console, after kEchoPrefix, and then run.
#pragma once

#include <string>
#include <vector>

#include "hostui/host_ui.h"

namespace hostui {

class ConsoleWindow {
 public:
  // Marks a typed line where the console shows it, before its output.
  static constexpr const char* kEchoPrefix = "] ";

  explicit ConsoleWindow(hostrt::Host& host) : host_(host) {}

  // Inside a HostUi frame (its extra UI).
  void Draw();
  // Runs the lines entered since the last call, in order, on the host.
  void RunEntered();

 private:
  void DrawLines();
  void DrawInput();

  hostrt::Host& host_;
  char input_[512] = {};
  std::vector<std::string> entered_;
  bool wantsFocus_ = true;
};

}  // namespace hostui
