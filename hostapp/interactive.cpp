#include "interactive.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string_view>
#include <vector>

#include "hostui/console_help.h"
#include "option_table.h"
#include "platform.h"
#include "terminal_input.h"

namespace hostapp {
namespace {

constexpr const char* kPrompt = "tickwell> ";
// A host command is an action with "." in place of its leading "--".
constexpr const char* kOptionPrefix = "--";
constexpr std::size_t kHelpWidth = 100;
constexpr const char* kHelpHint = " (.help lists the host commands)";
// In the data folder: the lines typed there go with the variables and files
// they were typed against, a throwaway --data-dir leaves a person's history
// alone, and the host needs no home folder.
constexpr const char* kHistoryFile = "console_history";

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The action a host command names, ".frames" for --frames; null for none.
const OptionRow* HostCommand(const std::string& name) {
  const OptionRow* row = FindOption(kOptionPrefix + name.substr(1));
  return row != nullptr && row->IsAction() ? row : nullptr;
}

// ".click Show clock" -> {".click", "Show clock"}: a label may hold blanks,
// so the rest of the line is one value, but for an option of more values the
// others are the line's last words (".drag Show clock 40").
std::vector<std::string> HostCommandWords(const std::string& line, const OptionRow& row) {
  const std::size_t blank = line.find(' ');
  std::vector<std::string> words{line.substr(0, blank)};
  if (blank == std::string::npos) return words;
  std::string rest = Trim(line.substr(blank + 1));
  std::vector<std::string> lastWords;
  for (int more = row.Arity() - 1; more > 0; --more) {
    const std::size_t last = rest.rfind(' ');
    if (last == std::string::npos) break;
    lastWords.insert(lastWords.begin(), rest.substr(last + 1));
    rest = Trim(rest.substr(0, last));
  }
  words.push_back(rest);
  words.insert(words.end(), lastWords.begin(), lastWords.end());
  return words;
}

// ".drag LABEL DX", for each action .help lists, in its place; then .quit.
std::vector<std::string> HelpEntries() {
  std::vector<const OptionRow*> listed;
  for (const OptionRow& row : AllOptions()) {
    if (row.console.place > 0) listed.push_back(&row);
  }
  std::sort(listed.begin(), listed.end(),
            [](const OptionRow* a, const OptionRow* b) { return a->console.place < b->console.place; });
  std::vector<std::string> entries;
  for (const OptionRow* row : listed) {
    std::string entry = "." + std::string(row->name.substr(std::string_view(kOptionPrefix).size()));
    if (!row->console.values.empty()) entry.append(" ").append(row->console.values);
    entries.push_back(entry);
  }
  entries.push_back(".quit");
  return entries;
}

// The entries after the lead, a comma after each but the last; an entry
// that would take its line past kHelpWidth starts the next line.
std::string HelpText() {
  const std::vector<std::string> entries = HelpEntries();
  std::string text = "console lines run on the host; host commands: " + entries.front();
  std::size_t lineStart = 0;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (text.size() - lineStart + 2 + entries[i].size() > kHelpWidth) {
      text += ",\n";
      lineStart = text.size();
    } else {
      text += ", ";
    }
    text += entries[i];
  }
  for (const std::string& line : hostui::ConsoleHelpLines()) text += "\n" + line;
  return text;
}

// `help` at this console: the host's console commands, and where the rest is.
std::string ConsoleHelpText() {
  std::string text;
  for (const std::string& line : hostui::ConsoleHelpLines()) text += line + "\n";
  return text + ".help lists these and this console's host commands";
}

// Runs one line read; false once it asks the console to end. *failed is
// set when the line failed: console input the host reports failed
// (Host::Execute), or a host command it could not read or run.
bool RunLine(const std::string& line, std::ostream& out, hostrt::Host& host, const ActionRunner& run,
             bool canRender, bool* failed) {
  const std::string command = Trim(line);
  if (command.empty()) return true;
  if (hostui::AsksForHelp(command)) {
    out << ConsoleHelpText() << std::endl;
    return true;
  }
  if (command[0] != '.') {
    if (!host.Execute(command)) *failed = true;
    return true;
  }
  if (command == ".quit" || command == ".exit") return false;
  if (command == ".help") {
    out << HelpText() << std::endl;
    return true;
  }
  const std::string name = command.substr(0, command.find(' '));
  // The console's own commands are known by name even with words after
  // them, which they do not take.
  if (name == ".quit" || name == ".exit" || name == ".help") {
    out << ForOutput(name + " takes no value" + kHelpHint) << std::endl;
    *failed = true;
    return true;
  }
  const OptionRow* row = HostCommand(name);
  if (row == nullptr) {
    out << ForOutput("unknown host command " + name + kHelpHint) << std::endl;
    *failed = true;
    return true;
  }
  Action action;
  std::string failure;
  if (!ReadAction(*row, HostCommandWords(command, *row), canRender, &action, &failure)) {
    out << ForOutput(failure + kHelpHint) << std::endl;
    *failed = true;
    return true;
  }
  if (!run(action, &failure)) {
    out << ForOutput(failure) << std::endl;
    *failed = true;
  }
  return true;
}

}  // namespace

void RunConsole(std::istream& in, std::ostream& out, hostrt::Host& host, const ActionRunner& run,
                bool canRender, bool showPrompt, bool* lineFailed) {
  std::string line;
  while (true) {
    if (showPrompt) out << kPrompt << std::flush;
    if (!std::getline(in, line)) break;
    if (!RunLine(line, out, host, run, canRender, lineFailed)) break;
  }
  if (showPrompt) out << std::endl;  // ends the last prompt's line
}

#if !defined(_WIN32)

void RunTerminalConsole(std::ostream& out, hostrt::Host& host, const ActionRunner& run, bool canRender,
                        const std::function<void()>& frame, int fps, const std::filesystem::path& dataDir) {
  TerminalHooks hooks;
  hooks.frame = frame;
  hooks.fps = fps;
  hooks.names = [&host](const std::vector<std::string>& before) {
    std::vector<std::string> names = host.ConsoleNames(before);
    if (before.empty()) {
      for (const std::string& entry : HelpEntries()) names.push_back(entry.substr(0, entry.find(' ')));
    }
    return names;
  };
  TerminalInput input(out, std::move(hooks), dataDir / kHistoryFile);
  // Console lines go above the line being typed while the console runs, and
  // straight out again after it.
  struct SinkScope {
    hostrt::Host& host;
    std::ostream& out;
    ~SinkScope() {
      host.SetConsoleSink([&out = out](const std::string& line) { out << ForOutput(line) << std::endl; });
    }
  } sink{host, out};
  host.SetConsoleSink([&input](const std::string& line) { input.Print(ForOutput(line)); });
  std::string line;
  // A person at a terminal reads each answer as it comes; the exit status
  // is for scripts, so a failed line here does not set it.
  bool failedLine = false;
  while (input.ReadLine(&line)) {
    if (!RunLine(line, out, host, run, canRender, &failedLine)) return;
  }
  out << std::endl;  // ends the last prompt's line
}

#endif

}  // namespace hostapp
