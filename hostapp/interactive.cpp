#include "interactive.h"

#include <istream>
#include <ostream>
#include <vector>

namespace hostapp {
namespace {

constexpr const char* kPrompt = "tickwell> ";

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// ".click Show clock" -> {"--click", "Show clock"}: a label may hold blanks,
// so the rest of the line is one value (for a drag, all but its last word).
std::vector<std::string> HostCommandWords(const std::string& line) {
  const std::size_t blank = line.find(' ');
  std::vector<std::string> words{"--" +
                                 line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1)};
  if (blank == std::string::npos) return words;
  const std::string rest = Trim(line.substr(blank + 1));
  const std::size_t last = rest.rfind(' ');
  if (words[0] == "--drag" && last != std::string::npos) {
    words.push_back(Trim(rest.substr(0, last)));
    words.push_back(rest.substr(last + 1));
  } else {
    words.push_back(rest);
  }
  return words;
}

}  // namespace

bool RunConsole(std::istream& in, std::ostream& out, hostrt::Host& host, const ActionRunner& run,
                bool canRender, bool showPrompt, std::string* /*error*/) {
  std::string line;
  while (true) {
    if (showPrompt) out << kPrompt << std::flush;
    if (!std::getline(in, line)) break;
    const std::string command = Trim(line);
    if (command.empty()) continue;
    if (command[0] != '.') {
      host.Execute(command);
      continue;
    }
    if (command == ".quit" || command == ".exit") break;
    if (command == ".help") {
      out << "console lines run on the host; host commands: .frames N, .screenshot FILE, .set NAME=VALUE,\n"
             ".settings, .settings-close, .hover LABEL, .click LABEL, .drag LABEL DX, .click-at X,Y, .quit"
          << std::endl;
      continue;
    }
    Action action{};
    std::string failure;
    if (!ParseAction(HostCommandWords(command), canRender, &action, &failure)) {
      out << failure << " (.help lists the host commands)" << std::endl;
      continue;
    }
    if (!run(action, &failure)) out << failure << std::endl;
  }
  if (showPrompt) out << std::endl;  // ends the last prompt's line
  return true;
}

}  // namespace hostapp
